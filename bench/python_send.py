#!/usr/bin/env python3
"""python-can on kodr: one-frame sends through the interface's bus beside the floor that
any python binding pays, a plain ctypes loop that calls CanTransmit with arrays made once,
the same frames on the same board of a kodr-sim of its own (instant bus, channel 1
acknowledging), in turns so that both see the same load.

Needs python-can, kodr_can on the import path, libkodr.so where the loader finds it (or
$KODR_LIBRARY) and $KODR_SIM naming the simulator.
"""

import argparse
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import can

from kodr_can import library as kodr
from kodr_can.bus import KodrBus

CONFIG = "[bus main]\ntiming = instant\n[board CAN000]\nchannels = 2\nbus = main\n"
TURNS = 10
GOAL = 0.8


def start_simulator(directory: Path) -> subprocess.Popen:
    config = directory / "sim.conf"
    config.write_text(CONFIG)
    sim = os.environ.get("KODR_SIM")
    if not sim:
        sys.exit("$KODR_SIM must name kodr-sim")
    process = subprocess.Popen(
        [sim, "--config", str(config), "--registry", str(directory / "kodr.reg"),
         "--run-dir", str(directory / "run")],
        stdout=subprocess.PIPE,
        text=True,
    )
    if process.stdout.readline().strip() != "kodr-sim ready":
        process.wait()
        sys.exit("kodr-sim did not start")
    os.environ["KODR_REGISTRY"] = str(directory / "kodr.reg")
    return process


class PlainLoop:
    """CanTransmit through ctypes with the header's prototype, arrays made once."""

    def __init__(self, path: str, device: int):
        self.call = ctypes.CDLL(path).CanTransmit
        u32p = ctypes.POINTER(ctypes.c_uint32)
        self.call.argtypes = (ctypes.c_int16, ctypes.c_uint16, ctypes.c_uint32, u32p, u32p,
                              ctypes.POINTER(ctypes.c_uint16), ctypes.POINTER(ctypes.c_uint8))
        self.call.restype = ctypes.c_uint32
        self.device = device
        self.types = (ctypes.c_uint32 * 1)(kodr.MSG_CAN)
        self.ids = (ctypes.c_uint32 * 1)(0x123)
        self.lengths = (ctypes.c_uint16 * 1)(8)
        self.data = (ctypes.c_uint8 * kodr.DATA_SLOT)(*range(8))

    def send(self, frames: int) -> None:
        call, device = self.call, self.device
        types, ids, lengths, data = self.types, self.ids, self.lengths, self.data
        for _ in range(frames):
            if call(device, 0, 1, types, ids, lengths, data) != 0:
                sys.exit("CanTransmit failed")


def through_bus(bus: can.BusABC, frames: int) -> None:
    message = can.Message(arbitration_id=0x123, is_extended_id=False, data=bytes(range(8)))
    for _ in range(frames):
        bus.send(message)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=10000,
                        help="frames each way sends (default 10000)")
    frames = parser.parse_args().frames
    if frames < TURNS:
        sys.exit(f"--frames wants at least {TURNS}")
    directory = Path(tempfile.mkdtemp(prefix="kodr-bench-"))
    simulator = start_simulator(directory)
    try:
        library = kodr.load()
        bus = KodrBus(channel="CAN000:0")  # both channels keep the same timing
        # The acknowledging channel, connected without anyone reading it: its receive
        # buffer fills and overflows, which costs the sender nothing.
        device = kodr.acquire(library, "CAN000")  # the bus's own open of the board
        device.call("CanBusConnect", 1)
        plain = PlainLoop(library.path, device.id)
        bus.send(can.Message(arbitration_id=1, is_extended_id=False))  # sets the timeout
        plain.send(1)
        spent = {"bus": 0.0, "plain": 0.0}
        for _ in range(TURNS):
            for name, run in (("bus", lambda n: through_bus(bus, n)), ("plain", plain.send)):
                start = time.perf_counter()
                run(frames // TURNS)
                spent[name] += time.perf_counter() - start
        device.call("CanBusDisconnect", 1)
        kodr.release(device)
        bus.shutdown()
        sent = frames // TURNS * TURNS
        rate = {name: sent / seconds for name, seconds in spent.items()}
        ratio = rate["bus"] / rate["plain"]
        load = os.getloadavg()[0]
        print(f"bench_python_send: {sent} frames each way, load average {load:.1f}")
        print(f"{'python-can send, kodr':34} {rate['bus']:9.0f} frames/s | baseline "
              f"{'ctypes CanTransmit loop':24} {rate['plain']:9.0f} frames/s | ratio "
              f"{ratio:.3f} | goal >= {GOAL:.2f}: {'met' if ratio >= GOAL else 'not met'} | "
              f"load average {load:.1f}")
    finally:
        simulator.terminate()
        simulator.wait(timeout=30)
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
