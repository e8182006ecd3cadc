"""Devices that go away in the middle of a session raise python-can's errors."""

import can
import pytest

from kodr_fixtures import WaitingReceive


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
            # A unit reports its lost stream as an error frame before the bus fails.
            for _ in range(10):
                report = bus.recv(30)
                assert report is not None and report.is_error_frame
        with pytest.raises(can.CanOperationError):
            bus.state  # pylint: disable=pointless-statement
        bus.shutdown()
