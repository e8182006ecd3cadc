"""Several buses of one process on one channel, as SocketCAN sockets on one interface: each
sees what the others send, its own messages only when asked, with filters, state and
readiness of its own; the channel stays on the bus until the last of them shuts down."""

import asyncio
import ctypes
import select

import can
import pytest

from kodr_can.acceptance import acceptance_for
from kodr_fixtures import fields, read

SHARED = "CAN000:0"
PARTNER = "CAN001:0"  # another node on the bus: it acknowledges and sends


def received(bus, timeout=0.3):
    messages = []
    while (message := bus.recv(timeout)) is not None:
        messages.append(message)
    return messages


def test_buses_on_one_channel_see_each_other_the_wire_and_their_own_when_asked(open_bus):
    plain = open_bus(SHARED)
    own = open_bus(SHARED, receive_own_messages=True)
    partner = open_bus(PARTNER)

    sent = can.Message(arbitration_id=0x101, data=b"\x01\x02", is_extended_id=False)
    plain.send(sent)
    copy = own.recv(5)
    assert fields(copy) == fields(sent)
    assert (copy.is_rx, copy.channel) == (True, SHARED)
    assert fields(partner.recv(5)) == fields(sent), "the frame went on the bus too"
    assert plain.recv(0.2) is None, "no echo without receive_own_messages"

    own.send(can.Message(arbitration_id=0x1ABCDE, data=b"\x03", is_extended_id=True))
    echo, other = own.recv(5), plain.recv(5)
    assert fields(echo) == fields(other) == fields(partner.recv(5))
    assert (echo.is_rx, echo.channel, other.is_rx) == (False, SHARED, True)
    other.data[0] = 0x7F
    assert echo.data == b"\x03", "each bus gets a message of its own"

    from_wire = can.Message(arbitration_id=0x7FF, is_remote_frame=True, dlc=3, is_extended_id=False)
    partner.send(from_wire)
    for bus in (plain, own):
        message = bus.recv(5)
        assert fields(message) == fields(from_wire)
        assert (message.is_rx, message.channel) == (True, SHARED)
    assert received(plain) == received(own) == received(partner) == []


def test_filters_stay_per_bus_and_the_device_passes_them_all(open_bus):
    standard = [{"can_id": 0x123, "can_mask": 0x7FF, "extended": False}]
    extended = [{"can_id": 0x456, "can_mask": 0x7FF, "extended": True}]
    first = open_bus(SHARED, can_filters=standard)
    second = open_bus(SHARED, can_filters=extended)
    partner = open_bus(PARTNER)
    expected = tuple(acceptance_for(standard + extended))
    assert read(first, "CanGetChannelAcceptance", *[ctypes.c_uint32] * 3) == expected
    traffic = [
        can.Message(arbitration_id=0x123, is_extended_id=False),
        can.Message(arbitration_id=0x456, is_extended_id=True),
        can.Message(arbitration_id=0x123, is_extended_id=True),
    ]
    for message in traffic:
        partner.send(message)
    assert [fields(m) for m in received(first)] == [fields(traffic[0])]
    assert [fields(m) for m in received(second)] == [fields(traffic[1])]
    # A bus without filters opens the device filter for all.
    open_bus(SHARED)
    assert read(first, "CanGetChannelAcceptance", *[ctypes.c_uint32] * 3) == (0, 0, 0)


def test_the_channel_listens_only_when_every_bus_on_it_does(open_bus):
    listener, talker = open_bus(SHARED), open_bus(SHARED)
    partner = open_bus(PARTNER)
    message = can.Message(arbitration_id=0x55, data=b"\x05")
    listener.state = can.BusState.PASSIVE
    assert (listener.state, talker.state) == (can.BusState.PASSIVE, can.BusState.ACTIVE)
    with pytest.raises(can.CanOperationError, match="only listens"):
        listener.send(message)
    partner.send(message, timeout=5)  # the talker still acknowledges
    talker.state = can.BusState.PASSIVE
    with pytest.raises(can.CanTimeoutError):
        partner.send(message, timeout=0.05)
    for bus in (listener, talker):
        assert [fields(m) for m in received(bus)][:2] == [fields(message)] * 2
    # A bus that takes part brings the channel back, until it shuts down.
    newcomer = open_bus(SHARED)
    partner.send(message, timeout=5)
    newcomer.shutdown()
    with pytest.raises(can.CanTimeoutError):
        partner.send(message, timeout=0.05)
    talker.state = can.BusState.ACTIVE
    received(listener)
    talker.send(message, timeout=5)
    assert fields(listener.recv(5)) == fields(message)


@pytest.mark.parametrize("channel", [SHARED, "NET000:0"])
def test_the_channel_stays_on_the_bus_until_its_last_bus_shuts_down(open_bus, channel):
    first, second = open_bus(channel), open_bus(channel)
    partner = open_bus(PARTNER)
    first.shutdown()
    partner.send(can.Message(arbitration_id=0x66), timeout=5)
    assert second.recv(5).arbitration_id == 0x66
    second.shutdown()
    with pytest.raises(can.CanTimeoutError):
        partner.send(can.Message(arbitration_id=0x67), timeout=0.05)


def test_a_second_bus_takes_the_timing_as_it_is(open_bus):
    open_bus(SHARED, bitrate=500000)
    open_bus(SHARED, bitrate=500000)
    open_bus(SHARED, bitrate=None)
    with pytest.raises(can.CanInitializationError, match="open in this process with the bit"):
        open_bus(SHARED, bitrate=250000)
    open_bus(SHARED, bitrate=None, fd=True)  # the data phase as it is
    with pytest.raises(can.CanInitializationError, match="cannot change"):
        open_bus(SHARED, bitrate=None, fd=True, data_bitrate=4000000)


def test_fileno_is_readable_exactly_while_messages_wait(open_bus):
    bus, neighbour = open_bus(SHARED), open_bus(SHARED)
    partner = open_bus(PARTNER)

    def readable(timeout):
        return bool(select.select([bus.fileno()], [], [], timeout)[0])

    assert not readable(0)
    partner.send(can.Message(arbitration_id=0x10))
    assert readable(10)
    assert bus.recv(5).arbitration_id == 0x10
    assert not readable(0)
    # A neighbour's copies are queued before its send returns.
    for n in range(2):
        neighbour.send(can.Message(arbitration_id=0x11 + n))
    for n in range(2):
        assert readable(0)
        assert bus.recv(0).arbitration_id == 0x11 + n
    assert not readable(0)

    async def through_an_asyncio_notifier():
        reader = can.AsyncBufferedReader()
        notifier = can.Notifier(bus, [reader], loop=asyncio.get_running_loop())
        try:
            partner.send(can.Message(arbitration_id=0x20))
            return await asyncio.wait_for(reader.get_message(), 10)
        finally:
            notifier.stop()

    assert asyncio.run(through_an_asyncio_notifier()).arbitration_id == 0x20
    bus.shutdown()
    assert bus.fileno() == -1
