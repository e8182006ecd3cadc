"""Devices that go away in the middle of a session raise python-can's errors; a unit that
comes back serves the same buses again. The tests share one simulator: the last one
leaves it stopped."""

import time

import can
import pytest

from kodr_fixtures import WaitingReceive


def test_a_unit_bus_receives_again_once_its_unit_is_back(sim, open_bus):
    bus = open_bus("NET000:0")
    sim.stop()
    with pytest.raises(can.CanOperationError):
        for _ in range(10):
            report = bus.recv(30)
            assert report is not None and report.is_error_frame
    sim.restart()
    # The library connects the unit's channel again by itself; until then nobody
    # acknowledges the peer's frames, and the bus may still report the outage.
    peer = open_bus("CAN000:0")
    frame = can.Message(arbitration_id=0x321, data=b"back")
    deadline = time.monotonic() + 60
    arrived = None
    while arrived is None and time.monotonic() < deadline:
        try:
            peer.send(frame, timeout=0.5)
            got = bus.recv(5)
            while got is not None and got.is_error_frame:
                got = bus.recv(5)
            arrived = got
        except can.CanError:
            continue
    assert arrived is not None and arrived.arbitration_id == 0x321
    assert bytes(arrived.data) == b"back"
    # Back on the bus it waits for traffic again: the outage is reported, not kept.
    outcomes = []
    for _ in range(10):
        try:
            outcomes.append(bus.recv(0.2))
        except can.CanError as error:
            outcomes.append(error)
        if outcomes[-1] is None:
            break
    assert outcomes[-1] is None, outcomes
    bus.send(can.Message(arbitration_id=0x322, data=b"sent"), timeout=5)
    answer = peer.recv(30)
    assert answer is not None and answer.arbitration_id == 0x322


def test_buses_of_a_vanished_device_raise_can_errors(sim, open_bus):
    buses = [open_bus("CAN000:0"), open_bus("NET000:0")]
    waiter = WaitingReceive(buses[0])
    sim.stop()
    waiter.join(60)
    assert isinstance(waiter.error, can.CanOperationError), "a waiting receive learns of it"
    for bus in buses:
        with pytest.raises(can.CanError):
            bus.send(can.Message(arbitration_id=0x10), timeout=1)
        with pytest.raises(can.CanOperationError):
            # A unit reports its lost stream as an error frame before the bus raises.
            for _ in range(10):
                report = bus.recv(30)
                assert report is not None and report.is_error_frame
        with pytest.raises(can.CanOperationError):
            bus.state  # pylint: disable=pointless-statement
        bus.shutdown()

