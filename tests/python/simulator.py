"""kodr-sim for the ecosystem tests: boards CAN000 and CAN001 and unit NET000, all on one
bus, with a run directory, a registry file and a unit address of their own, so that tests
run in parallel with each other and with every other test of the project."""

import ctypes
import os
import random
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path
from typing import Dict, Optional

CONFIG = """\
[board CAN000]
channels = 2
[board CAN001]
device_id = 2
channels = 2
[unit NET000]
address = {address}
channels = 2
"""

# The loopback addresses 127.0.50.x to 127.0.59.x belong to these tests.
_ADDRESSES = [f"127.0.{a}.{b}" for a in range(50, 60) for b in range(2, 255)]
_ATTEMPTS = 8


_PR_SET_PDEATHSIG = 1


def _end_with_the_test() -> None:
    # A test process that crashes or is killed takes its simulator with it.
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def program(variable: str) -> str:
    path = os.environ.get(variable)
    if not path:
        raise RuntimeError(f"${variable} must name the program the tests run")
    return path


class Simulator:
    """Started by start(), ended by stop(); env() is what a process needs to find it."""

    def __init__(self) -> None:
        self.directory = Path(tempfile.mkdtemp(prefix="kodr-eco-"))
        self.registry = self.directory / "kodr.reg"
        self.process: Optional[subprocess.Popen] = None
        self._log = None

    def start(self) -> "Simulator":
        # Another test may hold an address's ports: try others until one starts.
        errors = []
        for address in random.sample(_ADDRESSES, _ATTEMPTS):
            config = self.directory / "sim.conf"
            config.write_text(CONFIG.format(address=address))
            error = self._launch(config)
            if error is None:
                return self
            errors.append(error)
        raise RuntimeError("kodr-sim did not start: " + " | ".join(errors))

    def restart(self) -> None:
        """Starts the stopped simulator again as it was, as a device plugged back in."""
        if self._log is not None:
            self._log.close()
            self._log = None
        error = self._launch(self.directory / "sim.conf")
        if error is not None:
            raise RuntimeError("kodr-sim did not start again: " + error)

    def _launch(self, config: Path) -> Optional[str]:
        """None once the simulator is ready, else what it said."""
        log = open(self.directory / "sim.err", "w+", encoding="utf-8")
        process = subprocess.Popen(
            [
                program("KODR_SIM"),
                "--config",
                str(config),
                "--registry",
                str(self.registry),
                "--run-dir",
                str(self.directory / "run"),
            ],
            stdout=subprocess.PIPE,
            stderr=log,
            text=True,
            preexec_fn=_end_with_the_test,
        )
        if process.stdout.readline().strip() == "kodr-sim ready":
            self.process, self._log = process, log
            return None
        process.wait()
        log.seek(0)
        said = log.read().strip()
        log.close()
        return said

    def env(self) -> Dict[str, str]:
        return {**os.environ, "KODR_REGISTRY": str(self.registry)}

    def stop(self) -> None:
        """Ends the simulator, as a device that is unplugged; stop again to clean up."""
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=30)

    def remove(self) -> None:
        self.stop()
        if self._log is not None:
            self._log.close()
        shutil.rmtree(self.directory, ignore_errors=True)


def wait_until_listening(process: subprocess.Popen, name: str) -> subprocess.Popen:
    """Reads a tool's standard error until it says it listens; fails the test if the tool
    ends first."""
    said = []
    while True:
        line = process.stderr.readline()
        if not line:
            process.kill()
            raise AssertionError(f"{name} did not start: {said!r} {process.communicate()[1]!r}")
        said.append(line)
        text = line.decode(errors="replace") if isinstance(line, bytes) else line
        if "listening on" in text:
            return process


def finish(process: subprocess.Popen):
    """A tool's standard output once it has ended with success."""
    out, err = process.communicate(timeout=60)
    assert process.returncode == 0, err
    return out
