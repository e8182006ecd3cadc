"""Bit timing for a wanted bit rate and sample point, within a controller's limits.

Pure arithmetic, no device access. A bit is divided into time quanta: the
synchronisation segment (one quantum), then time segment 1 up to the sample point, then
time segment 2. Controllers differ in whether their time segment 1 counts the
synchronisation quantum, in their clock and prescaler, and in the ranges they accept;
`PhaseLimits` describes one phase (nominal or CAN FD data) of one controller.
"""

from dataclasses import dataclass
from typing import Iterator, Optional, Tuple

Span = Tuple[int, int]  # inclusive range

DEFAULT_SAMPLE_POINT = 0.875  # nominal phase
DEFAULT_DATA_SAMPLE_POINT = 0.75  # CAN FD data phase
DEFAULT_TOLERANCE = 0.05  # largest accepted distance from the wanted sample point
_ROUNDING = 1e-9  # a sample point exactly at the tolerance counts as within it


class NoTimingError(ValueError):
    """No timing within the controller's limits gives the wanted bit rate."""


@dataclass(frozen=True)
class PhaseLimits:
    name: str
    bitrate: Span
    tseg1: Span
    tseg2: Span
    sjw: Span
    # None: the controller derives its own prescaler, so every bit rate in range is exact.
    clock_hz: Optional[int] = None
    prescaler: Span = (1, 1)
    # True: time segment 1 counts the synchronisation quantum (a bit is tseg1 + tseg2
    # quanta); False: a bit is 1 + tseg1 + tseg2 quanta.
    sync_in_tseg1: bool = True
    tseg2_within_tseg1: bool = False  # time segment 2 may not exceed time segment 1

    def quanta(self, tseg1: int, tseg2: int) -> int:
        return tseg1 + tseg2 + (0 if self.sync_in_tseg1 else 1)

    def sample_point(self, tseg1: int, tseg2: int) -> float:
        before = tseg1 if self.sync_in_tseg1 else tseg1 + 1
        return before / self.quanta(tseg1, tseg2)


@dataclass(frozen=True)
class Timing:
    bitrate: int
    tseg1: int
    sjw: int
    tseg2: int
    prescaler: Optional[int]  # None where the controller chooses it
    sample_point: float


# The board's CAN FD controller: 40 MHz, whole prescalers, time segment 1 with the
# synchronisation quantum.
BOARD_NOMINAL = PhaseLimits(
    "nominal", (5000, 1000000), (2, 256), (2, 128), (1, 128), 40_000_000, (1, 1024)
)
BOARD_DATA = PhaseLimits(
    "data", (5000, 8000000), (1, 32), (1, 16), (1, 16), 40_000_000, (1, 32)
)
# The network unit's classic controller, as the library checks it: time segment 1 of 2 to
# 16 quanta after the synchronisation quantum, time segment 2 no longer than it.
UNIT_NOMINAL = PhaseLimits(
    "nominal",
    (5000, 1000000),
    (2, 16),
    (1, 8),
    (1, 4),
    sync_in_tseg1=False,
    tseg2_within_tseg1=True,
)


def _inside(value: int, span: Span) -> bool:
    return span[0] <= value <= span[1]


def _segments(limits: PhaseLimits, quanta: int) -> Iterator[Tuple[int, int]]:
    """Every (tseg1, tseg2) that fills `quanta` within the limits."""
    for tseg2 in range(limits.tseg2[0], limits.tseg2[1] + 1):
        tseg1 = quanta - tseg2 - (0 if limits.sync_in_tseg1 else 1)
        if _inside(tseg1, limits.tseg1) and not (limits.tseg2_within_tseg1 and tseg2 > tseg1):
            yield tseg1, tseg2


def _quanta_per_bit(limits: PhaseLimits, bitrate: int) -> Iterator[Tuple[int, Optional[int]]]:
    """(quanta, prescaler) pairs that give exactly `bitrate`."""
    shortest = limits.quanta(limits.tseg1[0], limits.tseg2[0])
    longest = limits.quanta(limits.tseg1[1], limits.tseg2[1])
    if limits.clock_hz is None:
        for quanta in range(shortest, longest + 1):
            yield quanta, None
        return
    for prescaler in range(limits.prescaler[0], limits.prescaler[1] + 1):
        quanta, rest = divmod(limits.clock_hz, bitrate * prescaler)
        if rest == 0 and shortest <= quanta <= longest:
            yield quanta, prescaler


def _describe_clock(limits: PhaseLimits, bitrate: int) -> str:
    shortest = limits.quanta(limits.tseg1[0], limits.tseg2[0])
    longest = limits.quanta(limits.tseg1[1], limits.tseg2[1])
    return (
        f"{limits.clock_hz / 1e6:g} MHz / (prescaler x quanta per bit) is never exactly "
        f"{bitrate} bit/s with a prescaler of {limits.prescaler[0]} to {limits.prescaler[1]} "
        f"and {shortest} to {longest} quanta per bit"
    )


def _check_bitrate(limits: PhaseLimits, bitrate: int) -> None:
    if not _inside(bitrate, limits.bitrate):
        raise NoTimingError(
            f"{limits.name} bit rate {bitrate} bit/s is outside "
            f"{limits.bitrate[0]} to {limits.bitrate[1]} bit/s"
        )


def _choose_sjw(limits: PhaseLimits, tseg2: int, sjw: Optional[int]) -> int:
    widest = min(limits.sjw[1], tseg2)
    if sjw is None:
        return widest
    if not limits.sjw[0] <= sjw <= widest:
        raise NoTimingError(
            f"{limits.name} sync jump width {sjw} is outside {limits.sjw[0]} to {widest} "
            f"(at most time segment 2 = {tseg2})"
        )
    return sjw


def find_timing(
    limits: PhaseLimits,
    bitrate: int,
    sample_point: float = DEFAULT_SAMPLE_POINT,
    sjw: Optional[int] = None,
    tolerance: float = DEFAULT_TOLERANCE,
) -> Timing:
    """The timing that gives exactly `bitrate` with the sample point closest to the wanted
    one, preferring more quanta per bit (finer resolution) among equally close ones. The
    sync jump width is the widest allowed (up to time segment 2) unless given.

    Raises NoTimingError, naming the limit in the way, when the bit rate is out of range,
    cannot be divided exactly from the clock, or no sample point lies within `tolerance`.
    """
    if not 0.0 < sample_point < 1.0:
        raise ValueError(f"sample point {sample_point} must lie between 0 and 1")
    _check_bitrate(limits, bitrate)
    best = None
    for quanta, prescaler in _quanta_per_bit(limits, bitrate):
        for tseg1, tseg2 in _segments(limits, quanta):
            distance = abs(limits.sample_point(tseg1, tseg2) - sample_point)
            key = (distance, -quanta)
            if best is None or key < best[0]:
                best = (key, tseg1, tseg2, prescaler)
    if best is None:
        raise NoTimingError(
            f"no {limits.name} timing gives {bitrate} bit/s: {_describe_clock(limits, bitrate)}"
        )
    (distance, _), tseg1, tseg2, prescaler = best
    reached = limits.sample_point(tseg1, tseg2)
    if distance > tolerance + _ROUNDING:
        raise NoTimingError(
            f"no {limits.name} timing at {bitrate} bit/s has its sample point within "
            f"{tolerance:.1%} of {sample_point:.1%}: the closest is {reached:.1%}"
        )
    return Timing(bitrate, tseg1, _choose_sjw(limits, tseg2, sjw), tseg2, prescaler, reached)


def check_timing(limits: PhaseLimits, bitrate: int, tseg1: int, sjw: int, tseg2: int) -> Timing:
    """An explicitly given timing, checked against the limits (NoTimingError if outside)."""
    _check_bitrate(limits, bitrate)
    for field, value, span in (
        ("time segment 1", tseg1, limits.tseg1),
        ("time segment 2", tseg2, limits.tseg2),
    ):
        if not _inside(value, span):
            raise NoTimingError(f"{limits.name} {field} {value} is outside {span[0]} to {span[1]}")
    if limits.tseg2_within_tseg1 and tseg2 > tseg1:
        raise NoTimingError(
            f"{limits.name} time segment 2 ({tseg2}) exceeds time segment 1 ({tseg1})"
        )
    quanta = limits.quanta(tseg1, tseg2)
    prescalers = [p for q, p in _quanta_per_bit(limits, bitrate) if q == quanta]
    if not prescalers:
        raise NoTimingError(
            f"{limits.name} timing of {quanta} quanta per bit cannot give {bitrate} bit/s: "
            f"{_describe_clock(limits, bitrate)}"
        )
    return Timing(
        bitrate,
        tseg1,
        _choose_sjw(limits, tseg2, sjw),
        tseg2,
        prescalers[0],
        limits.sample_point(tseg1, tseg2),
    )
