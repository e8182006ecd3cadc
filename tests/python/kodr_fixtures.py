"""pytest plugin (-p kodr_fixtures) of the ecosystem tests: one kodr-sim per test process
(the library reads the registry once per process), and buses shut down after each test."""

import ctypes
import os
import threading

import can
import pytest

from kodr_can.bus import parse_channel
from simulator import Simulator


@pytest.fixture(scope="session")
def sim():
    simulator = Simulator().start()
    os.environ["KODR_REGISTRY"] = str(simulator.registry)
    yield simulator
    simulator.remove()


@pytest.fixture
def open_bus(sim):
    """open_bus("CAN000:0", bitrate=...) -> a kodr bus, shut down after the test."""
    buses = []

    def opener(channel, **kwargs):
        kwargs.setdefault("bitrate", 500000)
        if kwargs["bitrate"] is None:  # keep the channel's timing
            del kwargs["bitrate"]
        bus = can.Bus(interface="kodr", channel=channel, **kwargs)
        buses.append(bus)
        return bus

    yield opener
    for bus in buses:
        bus.shutdown()


class WaitingReceive(threading.Thread):
    """A receive without timeout on its own thread; `error` is what ended it."""

    def __init__(self, bus):
        super().__init__()
        self.bus = bus
        self.error = None
        self.start()

    def run(self):
        try:
            self.bus.recv()
        except can.CanError as error:
            self.error = error


def fields(message):
    return (
        message.arbitration_id,
        message.is_extended_id,
        message.is_remote_frame,
        message.is_fd,
        message.bitrate_switch,
        message.dlc,
        bytes(message.data or b""),
    )


def read(bus, call, *types):
    """A setting of the bus's channel, read through the library."""
    values = [t() for t in types]
    device = bus._device  # pylint: disable=protected-access
    _, channel = parse_channel(bus.channel_info.split()[1])
    assert getattr(device.library, call)(device.id, channel, *map(ctypes.byref, values)) == 0
    return tuple(v.value for v in values)
