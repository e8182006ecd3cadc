"""The package's version: the project's, written into the package's metadata when the
build stages the package."""

from importlib import metadata
from typing import Optional

VERSION: Optional[str]
try:
    VERSION = metadata.version("kodr-can")
except metadata.PackageNotFoundError:  # imported from a source tree, not installed
    VERSION = None
