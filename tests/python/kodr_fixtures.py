"""pytest plugin (-p kodr_fixtures) of the ecosystem tests: one kodr-sim per test process
(the library reads the registry once per process), and buses shut down after each test."""

import os
import threading

import can
import pytest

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
