"""python-can interface for kodr CAN and CAN FD boards and network units."""

from kodr_can.bus import KodrBus
from kodr_can.version import VERSION as __version__

__all__ = ["KodrBus", "__version__"]
