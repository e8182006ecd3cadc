"""kodr-dump and kodr-send against kodr-sim: with each other, with python-can buses, and
with python-can's log reader."""

import os
import queue
import re
import signal
import socket
import subprocess
import threading

import can
import pytest

from simulator import Simulator, finish, program, wait_until_listening

DUMP = program("KODR_DUMP")
SEND = program("KODR_SEND")
LOG_LINE = re.compile(r"^\((\d{10}\.\d{6})\) (\S+) (\S+)$")


_started = []


@pytest.fixture(autouse=True)
def _no_dump_outlives_its_test():
    yield
    while _started:
        dump = _started.pop()
        if dump.poll() is None:
            dump.kill()
            dump.communicate()


def start_dump(*args, env=None, cwd=None):
    """kodr-dump, once it listens on all its channels."""
    dump = subprocess.Popen(
        [DUMP, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, cwd=cwd
    )
    _started.append(dump)
    return wait_until_listening(dump, "kodr-dump")


def send(channel, frame, env=None):
    done = subprocess.run(
        [SEND, channel, frame], capture_output=True, text=True, env=env, timeout=60
    )
    assert (done.returncode, done.stderr) == (0, ""), (channel, frame)


def fields(m):
    return (
        m.arbitration_id,
        m.is_extended_id,
        m.is_remote_frame,
        m.is_fd,
        m.bitrate_switch,
        bytes(m.data or b""),
    )


def by_channel(lines):
    frames = {}
    for line in lines.splitlines():
        match = LOG_LINE.match(line)
        assert match, line
        frames.setdefault(match.group(2), []).append(match.group(3))
    return frames


def test_sent_frames_are_dumped_as_log_lines(sim):
    dump = start_dump("-L", "-n", "7", "-T", "30000", "CAN000:1", "NET000:1")
    for channel, frame in [
        ("CAN001:0", "123#DEADBEEF"),
        ("CAN001:0", "12345678#R"),
        ("CAN001:0", "7FF##1000102030405060708090A0B"),  # a unit hears no CAN FD
        ("NET000:0", "00000001#11.22"),
    ]:
        send(channel, frame)
    assert by_channel(finish(dump)) == {
        "CAN000:1": [
            "123#DEADBEEF",
            "12345678#R",
            "7FF##1000102030405060708090A0B",
            "00000001#1122",
        ],
        "NET000:1": ["123#DEADBEEF", "12345678#R", "00000001#1122"],
    }


def test_one_dump_takes_every_frame_of_two_boards(open_bus):
    # Each board has a notification thread of its own; neither may miss a wake-up.
    tx = open_bus("NET000:0", bitrate=125000)
    dump = start_dump("-L", "-n", "400", "-T", "30000", "CAN000:1", "CAN001:1")
    lines = queue.Queue()
    reader = threading.Thread(target=lambda: [lines.put(line) for line in dump.stdout])
    reader.start()
    for i in range(200):
        tx.send(can.Message(arbitration_id=i, is_extended_id=False, data=bytes([i])))
        got = by_channel(lines.get(timeout=10) + lines.get(timeout=10))
        assert got == {"CAN000:1": [f"{i:03X}#{i:02X}"], "CAN001:1": [f"{i:03X}#{i:02X}"]}
    reader.join(60)
    assert finish(dump) == ""


def test_log_files_are_read_back_by_python_can(sim, tmp_path):
    path = tmp_path / "dump.log"
    dump = start_dump("-f", str(path), "-n", "4", "-T", "30000", "CAN000:1")
    frames = ["123#DEADBEEF", "1ABCDEF0#R", "456##1" + "11" * 16, "789##0AA"]
    for frame in frames:
        send("CAN001:0", frame)
    assert finish(dump) == "", "with a log file nothing goes to standard output"
    messages = list(can.LogReader(str(path)))
    assert [fields(m) for m in messages] == [
        (0x123, False, False, False, False, bytes.fromhex("DEADBEEF")),
        (0x1ABCDEF0, True, True, False, False, b""),
        (0x456, False, False, True, True, bytes([0x11] * 16)),
        (0x789, False, False, True, False, b"\xAA"),
    ]
    assert {m.channel for m in messages} == {"CAN000:1"}
    # -l picks a dated name in the working directory.
    dump = start_dump("-l", "-n", "1", "-T", "30000", "CAN000:1", cwd=tmp_path)
    send("CAN001:0", "321#01")
    finish(dump)
    (dated,) = tmp_path.glob("kodr-dump-*.log")
    assert LOG_LINE.match(dated.read_text().strip()).group(3) == "321#01"


def test_python_can_buses_and_the_tools_understand_each_other(open_bus):
    bus = open_bus("CAN000:0", bitrate=125000, fd=True)
    sent = [
        can.Message(arbitration_id=0x123, is_extended_id=False, data=b"\x01\x02\x03"),
        can.Message(arbitration_id=0x1234567, is_extended_id=True, is_remote_frame=True),
        can.Message(
            arbitration_id=0x7FF,
            is_extended_id=False,
            is_fd=True,
            bitrate_switch=True,
            data=bytes(range(20)),
        ),
    ]
    dump = start_dump("-L", "-n", "5", "-T", "30000", "CAN001:1", "NET000:1")
    for message in sent:
        bus.send(message, timeout=5)
    assert by_channel(finish(dump)) == {
        "CAN001:1": ["123#010203", "01234567#R", "7FF##1" + bytes(range(20)).hex().upper()],
        "NET000:1": ["123#010203", "01234567#R"],
    }
    send("NET000:0", "0000ABCD#C0FFEE")
    send("CAN001:0", "042##0" + "55" * 12)
    received = [bus.recv(10), bus.recv(10)]
    assert [fields(m) for m in received] == [
        (0xABCD, True, False, False, False, bytes.fromhex("C0FFEE")),
        (0x42, False, False, True, False, b"\x55" * 12),
    ]


def test_filters_and_time_stamps(sim):
    dump = start_dump("-td", "-n", "3", "-T", "30000", "CAN000:1,123:7FF", "NET000:1,123~7FF")
    for frame in ("123#01", "456#02", "124#03"):
        send("CAN001:0", frame)
    lines = finish(dump).splitlines()
    # Without its time stamp a line is the plain one.
    got = sorted(re.sub(r"^ \(\d{3}\.\d{6}\) ", " ", line) for line in lines)
    assert got == [
        "  CAN000:1  123   [1]  01",
        "  NET000:1  124   [1]  03",
        "  NET000:1  456   [1]  02",
    ]
    assert all(re.match(r"^ \(\d{3}\.\d{6}\)  ", line) for line in lines)


UNKNOWN = "The devicename which wasn't registered by a device manager was specified. (10000)"
HELD = "Can not use becouse another process is using the device. (20003)"
LENGTH = "Data length is outside the settable range. (20160)"
NINE_FD_BYTES = "123##1" + "00" * 9  # CAN FD has no 9-byte length


@pytest.mark.parametrize(
    "command, status, message",
    [
        ([SEND, "NOPE:0", "123#00"], 1, f"kodr-send: CanInit on NOPE: {UNKNOWN}"),
        (
            [SEND, "CAN001:5", "123#00"],
            1,
            "kodr-send: CanBusConnect on CAN001:5: "
            "The channel number is out of the settable range. (20101)",
        ),
        (
            [SEND, "NET000:0", "123##1AA"],
            1,
            "kodr-send: CanTransmit on NET000:0: "
            "Message type is outside the settable range. (20151)",
        ),
        (
            [SEND, "CAN001:0", "800#00"],
            1,
            "kodr-send: CanTransmit on CAN001:0: CAN ID is outside the settable range. (20170)",
        ),
        ([SEND, "CAN001:0", NINE_FD_BYTES], 1, f"kodr-send: CanTransmit on CAN001:0: {LENGTH}"),
        ([SEND, "NET000:0", "123#R4"], 1, f"kodr-send: CanTransmit on NET000:0: {LENGTH}"),
        ([SEND, "CAN000:0", "123#00"], 1, f"kodr-send: CanInit on CAN000: {HELD}"),
        ([SEND, "123#00"], 2, "kodr-send: expected DEVICE:CH FRAME"),
        ([SEND, "CAN001:0", "1#00"], 2, "kodr-send: '1#00': the identifier needs 3 (standard)"),
        ([DUMP], 2, "kodr-dump: no channel given"),
        ([DUMP, "-t", "x", "CAN001:0"], 2, "kodr-dump: -t takes a, d, z or A, not 'x'"),
        ([DUMP, "NOPE:1"], 1, f"kodr-dump: CanInit on NOPE: {UNKNOWN}"),
        ([DUMP, "CAN000:0"], 1, f"kodr-dump: CanInit on CAN000: {HELD}"),
        ([DUMP, "CAN001:0", "NET000:1"], 1, f"kodr-dump: CanBusConnect on NET000:1: {HELD}"),
    ],
)
def test_refusals_name_the_call_and_the_library_text(open_bus, command, status, message):
    open_bus("CAN000:1")  # this process holds board CAN000
    open_bus("NET000:1")  # and unit channel NET000:1
    done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    assert done.returncode == status
    assert done.stderr.startswith(message), done.stderr


def test_a_refused_open_says_what_stands_in_the_way(sim, tmp_path):
    missing = tmp_path / "missing.reg"
    system = tmp_path / "system"
    system.mkdir()
    (system / "librnx.so").write_bytes(b"not a library")
    gone = Simulator().start()  # its registry names a board and a unit nobody serves
    gone.stop()
    # A lock directory another user took first (open to all where this is not root), and
    # a fallback in the home that others may write to.
    runtime, home = tmp_path / "runtime", tmp_path / "home"
    (runtime / "kodr").mkdir(parents=True)
    (home / ".kodr-locks").mkdir(parents=True)
    (home / ".kodr-locks").chmod(0o777)
    if os.geteuid() == 0:
        os.chown(runtime / "kodr", 65534, -1)
        taken = re.escape(f"{runtime}/kodr: belongs to ") + r"(user \S+ \(uid 65534\)|uid 65534)"
    else:
        (runtime / "kodr").chmod(0o777)
        taken = re.escape(f"{runtime}/kodr: may be written by others (mode 0777)")
    try:
        cases = [
            (
                {"KODR_REGISTRY": str(missing)},
                "CAN000:0",
                f"the registry file {missing} cannot be read: No such file or directory",
            ),
            (
                gone.env(),
                "CAN000:0",
                f"CAN000: the board's driver at {gone.directory}/run/CAN000.sock does not answer"
                " (is kodr-sim running?)",
            ),
            (
                gone.env(),
                "NET000:0",
                re.compile(r"NET000: the unit at 127\.0\.\d+\.\d+:5000 does not answer \(is kodr-sim"),
            ),
            (
                {**sim.env(), "XDG_RUNTIME_DIR": str(runtime), "HOME": str(home)},
                "CAN000:0",
                re.compile(
                    re.escape("no private directory for the library's locks: ")
                    + taken
                    + re.escape(f"; {home}/.kodr-locks: may be written by others (mode 0777)")
                ),
            ),
            (
                {**sim.env(), "KODR_SYSTEM_DIR": str(system)},
                "NET000:0",
                f"the transport library {system}/librnx.so cannot be loaded: ",
            ),
        ]
        for env, channel, cause in cases:
            done = subprocess.run(
                [SEND, channel, "123#00"],
                env={**os.environ, **env},
                capture_output=True,
                text=True,
                timeout=60,
            )
            lines = done.stderr.splitlines()
            assert done.returncode == 1 and len(lines) == 2, done.stderr
            assert lines[0].startswith(f"kodr-send: CanInit on {channel[:6]}: "), done.stderr
            if isinstance(cause, str):
                assert lines[1].startswith(f"  {cause}"), done.stderr
            else:
                assert cause.match(lines[1].strip()), done.stderr
    finally:
        gone.remove()


@pytest.mark.parametrize("tool", [DUMP, SEND])
def test_help(tool):
    done = subprocess.run([tool, "--help"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0 and done.stderr == ""
    assert done.stdout.startswith(f"usage: {tool.rsplit('/', 1)[-1]} ")


@pytest.mark.parametrize("stop", [signal.SIGTERM, signal.SIGINT])
def test_a_stopped_dump_gives_its_channels_back(sim, stop):
    for _ in range(2):  # a unit channel left claimed could not be connected again
        dump = start_dump("NET000:1", "CAN000:1")
        dump.send_signal(stop)
        assert finish(dump) == ""


CLASS_KEY = (
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
    "{78A1C343-4539-11D3-B88D-00C04FAD5171}"
)


def silent_boards(directory, count=4):
    """A registry of `count` boards whose driver endpoint takes connections and never
    answers, and the environment that uses it: every open of a device waits out each
    board's bound, so a tool stays inside CanInit for many seconds."""
    endpoint = directory / "silent.sock"
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(str(endpoint))
    listener.listen(64)
    lines = ["Windows Registry Editor Version 5.00", ""]
    for i in range(count):
        lines += [
            f"[{CLASS_KEY}\\{i:04d}]",
            '"CategoryType"=dword:0000000d',
            '"DriverDesc"="KODR SILENT"',
            f'"DeviceID"="{i}"',
            '"DeviceType"=dword:00000001',
            f'"DeviceName"="CAN{i:03d}"',
            f'"SymbolicName"="{endpoint}"',
            "",
        ]
    registry = directory / "silent.reg"
    registry.write_text("\r\n".join(lines))
    env = dict(os.environ, KODR_REGISTRY=str(registry), XDG_RUNTIME_DIR=str(directory))
    return listener, env


@pytest.mark.parametrize("stop", [signal.SIGTERM, signal.SIGINT])
@pytest.mark.parametrize("command", [[DUMP, "CAN000:0"], [SEND, "CAN000:0", "123#11"]])
def test_a_tool_waiting_for_a_silent_board_ends_on_a_signal(tmp_path, command, stop):
    listener, env = silent_boards(tmp_path)
    tool = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        listener.settimeout(60)
        listener.accept()  # the tool is inside CanInit, waiting for the board
        tool.send_signal(stop)
        tool.communicate(timeout=60)
        assert tool.returncode == -stop  # ended by the signal, not by its own failure
    finally:
        tool.kill()
        tool.communicate()
        listener.close()


def test_a_vanished_device_ends_the_dump_with_its_error():
    own = Simulator().start()
    try:
        dump = start_dump("CAN000:1", "NET000:1", env=own.env())
        own.stop()
        _, err = dump.communicate(timeout=60)
        assert dump.returncode == 1
        assert re.match(r"kodr-dump: Can\w+ on (CAN000|NET000):1: .+ \(\d+\)$", err.strip()), err
    finally:
        own.remove()
