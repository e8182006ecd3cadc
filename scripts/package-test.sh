#!/usr/bin/env bash
# Builds the Debian packages into build-debs/ and checks them (tests/install/deb_test.sh:
# lintian, install, use against the packaged kodr-sim, purge). Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(kodr VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)
scripts/debs.sh build-debs
tests/install/deb_test.sh build-debs "$version"
