"""The interface's pure parts: bit timing, filters as the device's acceptance filter, channel
names and time stamps; and the installed package itself."""

import os

import can
import pytest

import kodr_can

from kodr_can.acceptance import Acceptance, acceptance_for
from kodr_can.bus import parse_channel
from kodr_can.ticks import TickClock
from kodr_can.timing import (
    BOARD_DATA,
    BOARD_NOMINAL,
    UNIT_NOMINAL,
    NoTimingError,
    check_timing,
    find_timing,
)


@pytest.mark.parametrize(
    "limits, bitrate, sample_point, expected",
    [
        # (bitrate, tseg1, sjw, tseg2, prescaler, sample point); the board's tseg1 counts
        # the synchronisation quantum, the unit's does not.
        (BOARD_NOMINAL, 500000, 0.875, (500000, 70, 10, 10, 1, 0.875)),
        (BOARD_NOMINAL, 125000, 0.875, (125000, 140, 20, 20, 2, 0.875)),
        (BOARD_NOMINAL, 125000, 0.75, (125000, 240, 80, 80, 1, 0.75)),
        (BOARD_NOMINAL, 5000, 0.875, (5000, 175, 25, 25, 40, 0.875)),
        (BOARD_NOMINAL, 1000000, 0.8, (1000000, 32, 8, 8, 1, 0.8)),
        (BOARD_NOMINAL, 800000, 0.875, (800000, 44, 6, 6, 1, 0.88)),
        (BOARD_DATA, 2000000, 0.75, (2000000, 15, 5, 5, 1, 0.75)),
        (BOARD_DATA, 8000000, 0.75, (8000000, 4, 1, 1, 1, 0.8)),
        (UNIT_NOMINAL, 500000, 0.875, (500000, 13, 2, 2, None, 0.875)),
        (UNIT_NOMINAL, 125000, 0.75, (125000, 14, 4, 5, None, 0.75)),
        (UNIT_NOMINAL, 33333, 0.6, (33333, 11, 4, 8, None, 0.6)),
    ],
)
def test_timing_gives_the_bitrate_and_the_closest_sample_point(
    limits, bitrate, sample_point, expected
):
    t = find_timing(limits, bitrate, sample_point)
    assert (t.bitrate, t.tseg1, t.sjw, t.tseg2, t.prescaler) == expected[:5]
    assert t.sample_point == pytest.approx(expected[5])
    if limits.clock_hz:
        assert limits.clock_hz == bitrate * t.prescaler * limits.quanta(t.tseg1, t.tseg2)


@pytest.mark.parametrize(
    "limits, bitrate, sample_point, words",
    [
        (BOARD_NOMINAL, 333333, 0.875, "never exactly 333333 bit/s with a prescaler of 1 to 1024"),
        (BOARD_NOMINAL, 4999, 0.875, "outside 5000 to 1000000"),
        (BOARD_NOMINAL, 2000000, 0.875, "outside 5000 to 1000000"),
        (BOARD_DATA, 3000000, 0.75, "never exactly 3000000 bit/s with a prescaler of 1 to 32"),
        (BOARD_DATA, 9000000, 0.75, "outside 5000 to 8000000"),
        (UNIT_NOMINAL, 1000001, 0.875, "outside 5000 to 1000000"),
        (UNIT_NOMINAL, 500000, 0.3, "closest is 52.9%"),
        (BOARD_DATA, 8000000, 0.95, "within 5.0% of 95.0%: the closest is 80.0%"),
    ],
)
def test_timing_says_which_limit_is_in_the_way(limits, bitrate, sample_point, words):
    with pytest.raises(NoTimingError, match=words):
        find_timing(limits, bitrate, sample_point)


def test_timing_takes_a_given_sync_jump_width_only_within_time_segment_2():
    assert find_timing(BOARD_NOMINAL, 500000, 0.875, sjw=3).sjw == 3
    with pytest.raises(NoTimingError, match="sync jump width 11 is outside 1 to 10"):
        find_timing(BOARD_NOMINAL, 500000, 0.875, sjw=11)
    with pytest.raises(ValueError, match="between 0 and 1"):
        find_timing(BOARD_NOMINAL, 500000, 1.0)


@pytest.mark.parametrize(
    "limits, fields, words",
    [
        (BOARD_NOMINAL, (125000, 240, 80, 80), None),
        (UNIT_NOMINAL, (125000, 11, 1, 4), None),
        (BOARD_NOMINAL, (125000, 241, 80, 80), "321 quanta per bit cannot give 125000 bit/s"),
        (BOARD_NOMINAL, (125000, 257, 1, 63), "time segment 1 257 is outside 2 to 256"),
        (UNIT_NOMINAL, (125000, 4, 1, 5), "time segment 2 \\(5\\) exceeds time segment 1"),
        (UNIT_NOMINAL, (125000, 11, 4, 3), "sync jump width 4 is outside 1 to 3"),
    ],
)
def test_explicit_timings_are_checked(limits, fields, words):
    if words is None:
        assert check_timing(limits, *fields).tseg1 == fields[1]
    else:
        with pytest.raises(NoTimingError, match=words):
            check_timing(limits, *fields)


def flt(can_id, can_mask, extended=None):
    entry = {"can_id": can_id, "can_mask": can_mask}
    if extended is not None:
        entry["extended"] = extended
    return entry


@pytest.mark.parametrize(
    "filters, acceptance",
    [
        (None, Acceptance(0, 0, 0)),
        ([], Acceptance(0, 0, 0)),
        ([flt(0x123, 0x7FF)], Acceptance(0, 0x7FF, 0x123)),
        ([flt(0x123, 0x7FF, False)], Acceptance(0x20, 0x7FF, 0x123)),
        ([flt(0x1234567, 0x1FFFFFFF, True)], Acceptance(0x10, 0x1FFFFFFF, 0x1234567)),
        # Several filters: only the bits they all test and agree on.
        ([flt(0x120, 0x7F0), flt(0x121, 0x7FF)], Acceptance(0, 0x7F0, 0x120)),
        ([flt(0x123, 0x7FF), flt(0x456, 0x7FF)], Acceptance(0, 0x28A, 0x002)),
        ([flt(1, 0xFF, True), flt(1, 0xFF, False)], Acceptance(0, 0xFF, 1)),
        ([flt(1, 0xFF, True), flt(1, 0xFF)], Acceptance(0, 0xFF, 1)),
        # Bits above the 29 identifier bits are for python-can's own check.
        ([flt(0xE0000123, 0xFFFFFFFF)], Acceptance(0, 0x1FFFFFFF, 0x123)),
    ],
)
def test_filters_become_a_device_filter_that_lets_all_of_them_through(filters, acceptance):
    assert acceptance_for(filters) == acceptance
    # Whatever python-can would accept, the device filter accepts too.
    for can_id in (0x120, 0x121, 0x123, 0x456, 0x1234567, 1):
        for extended in (False, True):
            message = can.Message(arbitration_id=can_id, is_extended_id=extended)
            bus_passes = filters is None or not filters or any(
                ("extended" not in f or f["extended"] == extended)
                and (can_id ^ f["can_id"]) & f["can_mask"] == 0
                for f in filters
            )
            kind = 0x20 if extended else 0x10
            device_passes = not acceptance.type_mask & kind and (
                message.arbitration_id & acceptance.id_mask == acceptance.id_code
            )
            assert device_passes or not bus_passes, (hex(can_id), extended)


@pytest.mark.parametrize(
    "channel, parsed",
    [("CAN000:1", ("CAN000", 1)), ("NET000", ("NET000", 0)), ("A:B:12", ("A:B", 12))],
)
def test_channel_names_device_and_channel(channel, parsed):
    assert parse_channel(channel) == parsed


@pytest.mark.parametrize("channel", ["", ":1", "CAN000:", "CAN000:x", "CAN000:-1", 3, None])
def test_bad_channel_names_are_refused(channel):
    with pytest.raises(ValueError, match="DEVICE:CHANNEL"):
        parse_channel(channel)


def test_tick_clock_keeps_the_spacing_of_batches_taken_in_late_and_early():
    clock = TickClock(1e-6)
    # (ticks of one batch, when it was taken in): the second batch is taken in long after
    # its frames, the third at once, the fourth lands after "now" by the device's count.
    batches = [
        ([5_000_000, 5_000_245, 5_000_307], 100.0),
        ([5_010_000, 5_010_340, 5_010_396, 5_010_400], 100.5),
        ([5_520_000, 5_520_062], 100.52),
        ([6_000_000, 6_000_001, 6_000_003, 6_000_010], 100.9),
    ]
    stamps = [(t, now, clock.wall(t, now)) for ticks, now in batches for t in ticks]
    for (t0, now0, w0), (t1, now1, w1) in zip(stamps, stamps[1:]):
        # Exact within a batch; between batches the offset follows the host clock by at
        # most a thousandth of the time between them.
        drift = 1e-3 * (now1 - now0) + 1e-9
        assert w1 - w0 == pytest.approx((t1 - t0) * 1e-6, abs=drift)
    assert len({w for _, _, w in stamps}) == len(stamps)
    assert stamps[0][2] == 100.0


def test_tick_clock_follows_drift_slowly_and_repins_on_reset():
    clock = TickClock(1e-6)
    clock.wall(0, 10.0)
    # The device's clock runs 0.05 % slow: an hour later the offset has followed it.
    assert clock.wall(3_598_200_000, 3610.0) == pytest.approx(3610.0, abs=1e-3)
    assert clock.wall(10, 3611.0) == 3611.0  # tick counter reset


def test_the_installed_package_is_the_interface_kodr_of_the_project_version():
    assert kodr_can.__version__ == os.environ["KODR_VERSION"]
    assert can.interfaces.BACKENDS["kodr"] == ("kodr_can.bus", "KodrBus")
