"""python-can interface for kodr CAN and CAN FD boards and network units."""

from kodr_can.bus import KodrBus

__all__ = ["KodrBus"]
__version__ = "1.6.0"
