"""python-can's own programs on kodr devices: can.logger records what can.player replays."""

import signal
import subprocess
import sys

import can

from kodr_fixtures import fields

LOG = """\
(0.000000) CAN001:0 123#DEADBEEF
(0.001000) CAN001:0 12345678#1122
(0.002000) CAN001:0 456#R
(0.003000) CAN001:0 7FF##10102030405060708090A0B0C
(0.004000) CAN001:0 00000001#
"""


def python_can(program, *args, **kwargs):
    return subprocess.Popen(
        [sys.executable, "-m", f"can.{program}", "-i", "kodr", *args], text=True, **kwargs
    )


def test_logger_records_what_player_replays(sim, tmp_path):
    replayed = tmp_path / "replayed.log"
    replayed.write_text(LOG)
    recorded = tmp_path / "recorded.log"
    # A board belongs to one process at a time: the player uses the second board.
    logger = python_can(
        "logger", "-c", "CAN000:1", "--fd", "-f", str(recorded), stdout=subprocess.PIPE
    )
    try:
        assert logger.stdout.readline().startswith("Connected to KodrBus: kodr CAN000:1")
        player = python_can("player", "-c", "CAN001:0", "--fd", str(replayed))
        assert player.wait(timeout=60) == 0
    finally:
        logger.send_signal(signal.SIGINT)
        logger.communicate(timeout=60)
    assert logger.returncode == 0
    expected = [fields(m) for m in can.LogReader(str(replayed))]
    got = list(can.LogReader(str(recorded)))
    assert [fields(m) for m in got] == expected
    assert {m.channel for m in got} == {"CAN000:1"}
