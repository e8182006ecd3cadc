"""Bit rates set by the tools, kodr-link, kodr-play and kodr-dump's capture on standard
output, against kodr-sim."""

import re
import shutil
import subprocess
import time

import pytest

from kodr_can.timing import BOARD_NOMINAL, UNIT_NOMINAL, NoTimingError, find_timing
from simulator import finish, program, wait_until_listening

DUMP = program("KODR_DUMP")
SEND = program("KODR_SEND")
LINK = program("KODR_LINK")
PLAY = program("KODR_PLAY")
LOG_LINE = re.compile(r"^\((\d+)\.(\d{6})\) (\S+) (\S+)$")


def run(*command, timeout=60):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout)


def start_dump(*args):
    return wait_until_listening(
        subprocess.Popen([DUMP, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE), "kodr-dump"
    )


def link_timing(channel, *settings):
    """kodr-link's nominal bitrate, tseg1, sjw and tseg2 of the channel."""
    done = run(LINK, channel, *settings)
    assert done.returncode == 0, done.stderr
    rate = re.search(r"^    bitrate (\d+) sample-point", done.stdout, re.M)
    segments = re.search(r"^    tseg1 (\d+) sjw (\d+) tseg2 (\d+)$", done.stdout, re.M)
    return (int(rate.group(1)), *map(int, segments.groups())), done


@pytest.fixture
def unit_rates_back(sim):
    """A unit keeps the timing kodr-link writes: give the next test the power-on rate."""
    yield
    for channel in ("NET000:0", "NET000:1"):
        run(LINK, channel, "bitrate", "125000")


def test_the_tools_compute_the_timing_the_python_package_does(sim, unit_rates_back):
    for channel, limits in (("NET000:0", UNIT_NOMINAL), ("CAN000:0", BOARD_NOMINAL)):
        for rate in (10000, 20000, 33333, 50000, 83333, 100000, 125000, 250000, 500000,
                     800000, 1000000):
            try:
                wanted = find_timing(limits, rate)
            except NoTimingError:
                done = run(LINK, channel, "bitrate", str(rate))
                assert done.returncode == 1 and "nearest nominal rates" in done.stderr
                continue
            shown, _ = link_timing(channel, "bitrate", str(rate))
            assert shown == (rate, wanted.tseg1, wanted.sjw, wanted.tseg2), (channel, rate)


def test_a_rate_the_device_cannot_do_is_refused_with_the_nearest_ones(sim):
    done = run(LINK, "CAN000:1", "bitrate", "123457")
    assert done.returncode == 1
    assert "123457 bit/s" in done.stderr
    assert "the nearest nominal rates CAN000 can do: 100000 or 125000 bit/s" in done.stderr
    done = run(LINK, "NET000:1", "dbitrate", "2000000")
    assert done.returncode == 1 and "no CAN FD data phase" in done.stderr


def test_kodr_link_shows_what_it_set(sim, unit_rates_back):
    shown, done = link_timing("NET000:1", "bitrate", "250000")
    assert shown[0] == 250000
    assert "state ERROR-ACTIVE (berr-counter tx 0 rx 0)" in done.stdout
    # The unit keeps it: a later kodr-link finds it there.
    assert link_timing("NET000:1")[0] == shown
    _, done = link_timing("CAN000:1", "bitrate", "500000", "dbitrate", "2000000")
    assert re.search(r"^    bitrate 500000 sample-point 0\.875$", done.stdout, re.M)
    assert re.search(r"^    dbitrate 2000000 dsample-point 0\.750$", done.stdout, re.M)
    assert "keeps these settings only while a program has it open" in done.stderr


def test_a_frame_crosses_at_one_rate_and_a_hint_comes_at_two(sim, unit_rates_back):
    dump = start_dump("--bitrate", "500000", "-L", "-n", "1", "-T", "30000", "CAN000:0")
    missed = run(SEND, "-t", "200", "--bitrate", "250000", "NET000:0", "123#11")
    assert missed.returncode == 1
    assert "Timeout. (20250)" in missed.stderr
    assert (
        "no other node acknowledged the frame on NET000:0 (250000 bit/s): is another node "
        "connected at the same bit rate?" in missed.stderr
    )
    sent = run(SEND, "--bitrate", "500000", "NET000:0", "123#22")
    assert (sent.returncode, sent.stderr) == (0, "")
    assert finish(dump).decode().split()[-2:] == ["CAN000:0", "123#22"]


def test_kodr_play_replays_a_log_of_kodr_dump_at_its_gaps(sim, tmp_path):
    log = tmp_path / "recorded.log"
    dump = start_dump("-f", str(log), "-n", "6", "-T", "30000", "CAN000:1")
    for i, pause in enumerate((0.0, 0.25, 0.1, 0.4, 0.05, 0.3)):
        time.sleep(pause)
        done = run(SEND, "CAN001:0", f"{0x100 + i:03X}#{i:02X}")
        assert done.returncode == 0, done.stderr
    finish(dump)
    recorded = [LOG_LINE.match(line) for line in log.read_text().splitlines()]

    replayed = tmp_path / "replayed.log"
    dump = start_dump("-f", str(replayed), "-n", "6", "-T", "30000", "CAN001:1")
    done = run(PLAY, "-I", str(log), "CAN000:0=CAN000:1")
    assert (done.returncode, done.stderr) == (0, "")
    finish(dump)
    received = [LOG_LINE.match(line) for line in replayed.read_text().splitlines()]
    assert [m.group(4) for m in received] == [m.group(4) for m in recorded]

    def offsets(matches):
        stamps = [int(m.group(1)) * 1_000_000 + int(m.group(2)) for m in matches]
        return [s - stamps[0] for s in stamps]

    # Deadlines from one start: each frame goes at its offset from the first, however late
    # the one before it went; a busy machine may delay a frame, never send it early.
    for want, got in zip(offsets(recorded), offsets(received)):
        assert want - 50_000 <= got <= 1.1 * want + 500_000, (want, got)


def test_kodr_play_reports_what_it_cannot_send_with_its_line(sim, tmp_path):
    log = tmp_path / "mixed.log"
    log.write_text(
        "(1700000000.000000) can0 123#11\n"
        "garbage\n"
        "(1700000000.000100) can0 20000080#0000000000000000\n"
        "(1700000000.000200) can1 456#22\n"
        "(1700000000.000300) can0 7FF##1" + "00" * 12 + "\n"
    )
    dump = start_dump("-L", "-n", "2", "-T", "30000", "CAN000:1")
    done = run(PLAY, "-I", str(log), "-v", "NET000:0=can0")
    assert done.returncode == 1
    assert "line 2: not a log line" in done.stderr
    assert "line 3: an error frame is not sent" in done.stderr
    assert re.search(r"line 5: CanTransmit on NET000:0: .*\(20\d\d\d\)", done.stderr)
    assert done.stdout.splitlines() == ["NET000:0 123#11"]
    out = finish_or_kill(dump)
    assert "456#22" not in out, "an interface without an assignment is left out"


def finish_or_kill(dump):
    """What a dump that may wait for a frame that never comes printed so far."""
    try:
        out, _ = dump.communicate(timeout=2)
    except subprocess.TimeoutExpired:
        dump.kill()
        out, _ = dump.communicate()
    return out.decode()


@pytest.mark.skipif(shutil.which("tshark") is None, reason="tshark is not installed")
def test_a_capture_streams_to_tshark(sim):
    dump = subprocess.Popen(
        [DUMP, "-w", "-", "-n", "2", "-T", "30000", "CAN000:1"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    tshark = subprocess.Popen(
        ["tshark", "-r", "-"], stdin=dump.stdout, stdout=subprocess.PIPE, stderr=subprocess.PIPE
    )
    dump.stdout.close()
    while b"listening on" not in dump.stderr.readline():
        assert dump.poll() is None, "kodr-dump ended before it listened"
    for frame in ("321#AB", "12345678#0102"):
        assert run(SEND, "CAN001:0", frame).returncode == 0
    out, err = tshark.communicate(timeout=60)
    assert dump.wait(timeout=60) == 0
    lines = out.decode().splitlines()
    assert len(lines) == 2, (out, err)
    assert "0x321" in lines[0] and "0x12345678" in lines[1]


def test_a_device_in_use_points_at_kodr_socketcand(sim):
    dump = start_dump("-n", "1", "-T", "30000", "CAN000:0")
    try:
        done = run(SEND, "CAN000:1", "123#11")
        assert done.returncode == 1
        assert "(20003)" in done.stderr
        assert "to share it, run kodr-socketcand on it" in done.stderr
    finally:
        dump.kill()
        dump.communicate()
