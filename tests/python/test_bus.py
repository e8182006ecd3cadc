"""python-can's send and receive behaviour on kodr boards and units, against kodr-sim."""

import ctypes
import threading
import time

import can
import pytest

from kodr_can import library
from kodr_fixtures import WaitingReceive, fields, read

# (sender, receiver): board to board on one device and across devices, board to unit,
# unit to board and unit to unit.
PAIRS = [
    ("CAN000:0", "CAN000:1"),
    ("CAN000:0", "NET000:1"),
    ("NET000:0", "CAN001:1"),
    ("NET000:0", "NET000:1"),
]
RECEIVERS = ["CAN001:1", "NET000:1"]


def traffic(count):
    """Standard and extended identifiers, data frames of 0 to 8 bytes, remote frames."""
    messages = []
    for i in range(count):
        extended = i % 2 == 1
        can_id = 0x1FFFF000 + i if extended else 0x7FF - i
        if i % 5 == 4:
            messages.append(
                can.Message(arbitration_id=can_id, is_extended_id=extended, is_remote_frame=True)
            )
        else:
            data = bytes((i + k) & 0xFF for k in range(i % 9))
            messages.append(can.Message(arbitration_id=can_id, is_extended_id=extended, data=data))
    return messages


def receive(bus, count, timeout=10):
    received = []
    for _ in range(count):
        message = bus.recv(timeout)
        assert message is not None, f"{len(received)} of {count} received"
        received.append(message)
    return received


def settle(tx, rx, message):
    """Sends `message` until `rx` receives it. A simulated unit may hand frames of the first
    moments after a channel reconnects to the stream request of its old connection."""
    for _ in range(50):
        tx.send(message)
        if rx.recv(0.5) is not None:
            while rx.recv(0.1) is not None:
                pass
            return
    raise AssertionError(f"{rx.channel_info} receives nothing after reconnecting")


@pytest.fixture(params=PAIRS, ids=lambda p: f"{p[0]}-{p[1]}")
def pair(request, open_bus):
    sender, receiver = request.param
    return open_bus(sender), open_bus(receiver)


def test_frames_arrive_in_order_with_identifiers_data_and_kind(pair):
    tx, rx = pair
    sent = traffic(150)
    for message in sent:
        tx.send(message)
    received = receive(rx, len(sent))
    assert [fields(m) for m in received] == [fields(m) for m in sent]
    assert all(m.channel == rx.channel_info.split()[1] and not m.is_error_frame for m in received)
    stamps = [m.timestamp for m in received]
    assert stamps == sorted(stamps)
    assert abs(stamps[-1] - time.time()) < 60, "time stamps are wall-clock time"
    assert rx.recv(0.05) is None


def test_boards_receive_side_by_side(open_bus):
    # Each board has a notification thread of its own; neither may miss a wake-up.
    boards = [open_bus("CAN000:1"), open_bus("CAN001:1")]
    tx = open_bus("NET000:0")
    for message in traffic(300):
        tx.send(message)
        for rx in boards:
            assert fields(rx.recv(10)) == fields(message)


def test_receive_waits_for_a_message_at_most_its_timeout(pair):
    tx, rx = pair
    started = time.monotonic()
    assert rx.recv(0.2) is None
    assert time.monotonic() - started >= 0.2
    assert rx.recv(0) is None
    later = threading.Timer(0.2, tx.send, args=(can.Message(arbitration_id=0x42, data=b"\x01"),))
    later.start()
    try:
        message = rx.recv(10)
    finally:
        later.join()
    assert fields(message) == fields(can.Message(arbitration_id=0x42, data=b"\x01"))


FILTER_TRAFFIC = [
    can.Message(arbitration_id=0x123, is_extended_id=False, data=b"\x01"),
    can.Message(arbitration_id=0x124, is_extended_id=False, data=b"\x02"),
    can.Message(arbitration_id=0x456, is_extended_id=False, data=b"\x03"),
    can.Message(arbitration_id=0x123, is_extended_id=True, data=b"\x04"),
    can.Message(arbitration_id=0x1AB, is_extended_id=True, data=b"\x05"),
    can.Message(arbitration_id=0x12345678, is_extended_id=True, data=b"\x06"),
    can.Message(arbitration_id=0x123, is_extended_id=False, is_remote_frame=True),
]
# Filters and the indexes of FILTER_TRAFFIC that pass them.
FILTER_CASES = [
    (None, [0, 1, 2, 3, 4, 5, 6]),
    ([{"can_id": 0x123, "can_mask": 0x7FF}], [0, 3, 6]),
    ([{"can_id": 0x123, "can_mask": 0x7FF, "extended": False}], [0, 6]),
    ([{"can_id": 0x100, "can_mask": 0x700, "extended": True}], [3, 4]),
    ([{"can_id": 0x123, "can_mask": 0x7FF}, {"can_id": 0x456, "can_mask": 0x7FF}], [0, 2, 3, 6]),
    (
        [
            {"can_id": 0x12345678, "can_mask": 0x1FFFFFFF, "extended": True},
            {"can_id": 0x124, "can_mask": 0x7FF, "extended": False},
        ],
        [1, 5],
    ),
]


@pytest.mark.parametrize("receiver", RECEIVERS)
@pytest.mark.parametrize("filters, passing", FILTER_CASES)
def test_filters_pass_what_python_can_would(open_bus, receiver, filters, passing):
    tx = open_bus("CAN000:0")
    # Once at the start, once changed on a channel already on the bus.
    for rx in (open_bus(receiver, can_filters=filters), None):
        if rx is None:
            rx = open_bus(receiver.replace(":1", ":0"))
            rx.set_filters(filters)
            settle(tx, rx, FILTER_TRAFFIC[passing[0]])
        for message in FILTER_TRAFFIC:
            tx.send(message)
        received = []
        while (message := rx.recv(0.3)) is not None:
            received.append(fields(message))
        assert received == [fields(FILTER_TRAFFIC[i]) for i in passing]


def test_filters_reach_the_device(open_bus):
    for channel in RECEIVERS:
        standard_123 = [{"can_id": 0x123, "can_mask": 0x7FF, "extended": False}]
        rx = open_bus(channel, can_filters=standard_123)
        assert read(rx, "CanGetChannelAcceptance", *[ctypes.c_uint32] * 3) == (0x20, 0x7FF, 0x123)
        rx.set_filters(None)
        assert read(rx, "CanGetChannelAcceptance", *[ctypes.c_uint32] * 3) == (0, 0, 0)


@pytest.mark.parametrize("channel", ["CAN000:0", "NET000:0"])
def test_unacknowledged_send_times_out_and_the_channel_turns_error_passive(open_bus, channel):
    # Alone on its bit rate: nobody acknowledges.
    bus = open_bus(channel, bitrate=250000)
    assert bus.state == can.BusState.ACTIVE
    for _ in range(20):
        with pytest.raises(can.CanTimeoutError) as raised:
            bus.send(can.Message(arbitration_id=0x10, data=b"\x01"), timeout=0.05)
        if bus.state == can.BusState.PASSIVE:
            break
    assert raised.value.error_code == library.TIMEOUT
    assert "Timeout." in str(raised.value)
    assert bus.state == can.BusState.PASSIVE
    if channel.startswith("NET"):
        # The unit reports the change as an error record: an error frame with its code.
        report = bus.recv(5)
        assert report is not None and report.is_error_frame
        assert report.data == (2).to_bytes(4, "big")


@pytest.mark.parametrize("receiver", RECEIVERS)
def test_passive_state_listens_without_acknowledging(open_bus, receiver):
    tx = open_bus("CAN000:0")
    rx = open_bus(receiver)
    rx.state = can.BusState.PASSIVE
    message = can.Message(arbitration_id=0x77, data=b"\x07")
    with pytest.raises(can.CanTimeoutError):
        tx.send(message, timeout=0.05)
    assert fields(rx.recv(5)) == fields(message)
    rx.state = can.BusState.ACTIVE
    while rx.recv(0.1) is not None:  # the repeated attempts of the unacknowledged send
        pass
    tx.send(message, timeout=5)
    assert fields(rx.recv(5)) == fields(message)
    with pytest.raises(ValueError):
        rx.state = can.BusState.ERROR


@pytest.mark.parametrize("channel", ["CAN000:1", "NET000:1"])
def test_shutdown_ends_the_bus_and_frees_the_channel(open_bus, channel):
    bus = open_bus(channel)
    waiter = WaitingReceive(bus)
    bus.shutdown()
    waiter.join(30)
    assert isinstance(waiter.error, can.CanOperationError), "a waiting receive is woken"
    with pytest.raises(can.CanOperationError, match="shut down"):
        bus.send(can.Message(arbitration_id=1))
    with pytest.raises(can.CanOperationError, match="shut down"):
        bus.recv(0)
    bus.shutdown()
    settle(open_bus("CAN001:0"), open_bus(channel), can.Message(arbitration_id=0x55))


def test_a_device_stays_open_while_another_channel_uses_it(open_bus):
    first, second = open_bus("CAN000:0"), open_bus("CAN000:1")
    tx = open_bus("NET000:0")
    first.shutdown()
    tx.send(can.Message(arbitration_id=0x66))
    assert second.recv(5).arbitration_id == 0x66


def test_can_fd_on_boards(open_bus):
    tx = open_bus("CAN000:0", fd=True, data_bitrate=2000000)
    rx = open_bus("CAN001:1", fd=True, data_bitrate=2000000)
    sent = [
        can.Message(
            arbitration_id=0x100 + n,
            is_extended_id=n > 12,
            is_fd=True,
            bitrate_switch=n % 2 == 0,
            data=bytes(range(n)),
        )
        for n in (0, 8, 12, 16, 48, 64)
    ]
    for message in sent:
        tx.send(message)
    assert [fields(m) for m in receive(rx, len(sent))] == [fields(m) for m in sent]
    with pytest.raises(can.CanOperationError) as raised:
        tx.send(can.Message(arbitration_id=1, is_fd=True, data=bytes(9)))
    assert raised.value.error_code == 20160
    assert "Data length is outside the settable range." in str(raised.value)
    classic = open_bus("CAN000:1")
    with pytest.raises(can.CanOperationError, match="fd=True"):
        classic.send(can.Message(arbitration_id=1, is_fd=True, data=b"\x01"))


def test_can_fd_is_refused_on_units(open_bus):
    with pytest.raises(can.CanInitializationError, match="CAN FD is not supported by NET000"):
        open_bus("NET000:0", fd=True, data_bitrate=2000000)
    open_bus("NET000:0")  # the refused bus gave the channel back


@pytest.mark.parametrize(
    "channel, options, words",
    [
        ("CAN000:0", {"bitrate": 333333}, "never exactly 333333 bit/s"),
        ("NET000:0", {"bitrate": 2000000}, "outside 5000 to 1000000"),
        ("NET000:0", {"bitrate": 500000, "sample_point": 0.3}, "closest is 52.9%"),
        ("CAN000:0", {"fd": True, "data_bitrate": 3000000}, "never exactly 3000000 bit/s"),
        ("CAN000:7", {}, "CAN000 has channels 0 to 1"),
        ("NOPE:0", {}, "CanInit on NOPE: The devicename which wasn't registered"),
    ],
)
def test_impossible_settings_are_refused_clearly(open_bus, channel, options, words):
    with pytest.raises(can.CanInitializationError, match=words):
        open_bus(channel, **options)
    if not channel.startswith("NOPE"):
        open_bus(channel.replace(":7", ":0"))


def timed(tseg1, tseg2, sjw):
    return {"timing": can.BitTiming(500000, tseg1=tseg1, tseg2=tseg2, sjw=sjw)}


@pytest.mark.parametrize(
    "channel, timing, expected",
    [
        ("CAN000:0", {"bitrate": 250000}, (250000, 140, 20, 20)),
        ("NET000:0", {"bitrate": 250000}, (250000, 13, 2, 2)),
        # python-can's time segment 1 leaves the synchronisation quantum out.
        ("CAN000:0", timed(59, 20, 4), (500000, 60, 4, 20)),
        ("NET000:0", timed(11, 4, 1), (500000, 11, 1, 4)),
    ],
)
def test_timing_reaches_the_device(open_bus, channel, timing, expected):
    bus = open_bus(channel, **timing)
    assert read(bus, "CanGetCanTiming", ctypes.c_uint32, *[ctypes.c_uint16] * 3) == expected


def test_can_fd_timing_keeps_what_is_not_asked_for(open_bus):
    bus = open_bus("CAN000:0", bitrate=None, fd=True, data_bitrate=2000000)
    phase = (ctypes.c_uint32, ctypes.c_uint16, ctypes.c_uint16, ctypes.c_uint16)
    # The nominal phase stays at the board's power-up timing.
    expected = (125000, 240, 80, 80, 2000000, 15, 5, 5)
    assert read(bus, "CanGetCanFdTiming", *phase * 2) == expected


def test_available_channels_are_detected(sim):
    channels = {c["channel"] for c in can.detect_available_configs("kodr")}
    assert channels == {"CAN000:0", "CAN000:1", "CAN001:0", "CAN001:1", "NET000:0", "NET000:1"}
