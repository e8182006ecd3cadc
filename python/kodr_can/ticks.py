"""Device tick counts as wall-clock time stamps.

A device counts ticks from its own start (or its last tick reset). The first tick seen is
pinned to the time it was received, and from then on ticks map to wall-clock time with a
steady offset, so that frames keep the spacing the device gave them however late a batch
of them is taken in. The offset follows the drift between the device's clock and the
host's slowly: each reception moves it toward the one that would put the tick at that
reception, by at most DRIFT_PER_SECOND of the host time passed since the one before, so
frames taken in together keep their spacing exactly and frames taken in apart keep it
within that fraction; it never moves a stamp before the one of an earlier tick, so stamps
stay in the device's order. It is pinned again only when the count goes backwards (a tick
reset).
"""

from typing import Optional

BOARD_TICK_SECONDS = 1e-6  # boards count microseconds
UNIT_TICK_SECONDS = 1e-9  # units report milliseconds, scaled to nanoseconds by the library

# Far beyond the drift of a real oscillator, far below the spacing of a burst of frames.
DRIFT_PER_SECOND = 1e-3


class TickClock:
    def __init__(self, seconds_per_tick: float):
        self._seconds_per_tick = seconds_per_tick
        self._origin: Optional[float] = None
        self._last_tick = 0
        self._last_now = 0.0

    def wall(self, tick: int, now: float) -> float:
        """The wall-clock time of `tick`, given that it was received by `now`."""
        offset = tick * self._seconds_per_tick
        if self._origin is None or tick < self._last_tick:
            self._origin = now - offset
        else:
            step = DRIFT_PER_SECOND * max(0.0, now - self._last_now)
            back = min(step, (tick - self._last_tick) * self._seconds_per_tick)
            error = now - offset - self._origin
            self._origin += max(-back, min(step, error))
        self._last_tick = tick
        self._last_now = now
        return self._origin + offset
