"""Device tick counts as wall-clock time stamps.

A device counts ticks from its own start (or its last tick reset); the first tick seen is
pinned to the time it was received, and later ticks keep their spacing from it. The pin
moves when the count goes backwards (a reset) or would run ahead of the host clock.
"""

from typing import Optional

BOARD_TICK_SECONDS = 1e-6  # boards count microseconds
UNIT_TICK_SECONDS = 1e-9  # units report milliseconds, scaled to nanoseconds by the library


class TickClock:
    def __init__(self, seconds_per_tick: float):
        self._seconds_per_tick = seconds_per_tick
        self._origin: Optional[float] = None
        self._last_tick = 0

    def wall(self, tick: int, now: float) -> float:
        """The wall-clock time of `tick`, given that it was received by `now`."""
        offset = tick * self._seconds_per_tick
        if self._origin is None or tick < self._last_tick or self._origin + offset > now:
            self._origin = now - offset
        self._last_tick = tick
        return self._origin + offset
