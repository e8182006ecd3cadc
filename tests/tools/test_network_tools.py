"""kodr-socketcand, kodr-dump -w, kodr-gen and kodr-stat against kodr-sim: socketcand with
python-can's own socketcand client and with raw connections, captures read by tshark."""

import re
import shutil
import signal
import socket
import subprocess
import time
from xml.etree import ElementTree

import can
import pytest

from simulator import Simulator, program

SOCKETCAND = program("KODR_SOCKETCAND")
GEN = program("KODR_GEN")
STAT = program("KODR_STAT")
DUMP = program("KODR_DUMP")
SEND = program("KODR_SEND")
DEADLINE = 60


class Server:
    """kodr-socketcand on a free loopback port, stopped (and checked) after its test."""

    def __init__(self, tmp_path, *args):
        self.log = tmp_path / "socketcand.err"
        self.process = subprocess.Popen(
            [SOCKETCAND, "-p", "0", *args],
            stdout=subprocess.DEVNULL,
            stderr=open(self.log, "w"),
        )
        match = wait_for(lambda: re.search(r"listening on 127\.0\.0\.1:(\d+) ", self.said()))
        self.port = int(match.group(1))

    def said(self):
        if self.process.poll() is not None and "listening" not in self.log.read_text():
            pytest.fail(f"kodr-socketcand ended: {self.log.read_text()}")
        return self.log.read_text()

    def bus(self, channel):
        return can.Bus(interface="socketcand", host="127.0.0.1", port=self.port, channel=channel)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        assert self.process.wait(timeout=DEADLINE) == 0, self.log.read_text()


@pytest.fixture
def server(sim, tmp_path):
    started = []

    def start(*args):
        started.append(Server(tmp_path, *args))
        return started[-1]

    yield start
    for s in started:
        s.stop()


def wait_for(condition, what="the condition"):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        result = condition()
        if result:
            return result
        time.sleep(0.05)
    pytest.fail(f"timed out waiting for {what}")


class Raw:
    """A socketcand connection spoken by hand."""

    def __init__(self, port, receive_buffer=None):
        self.sock = socket.socket()
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(DEADLINE)
        self.sock.connect(("127.0.0.1", port))
        self.pending = b""
        assert self.next() == "< hi >"

    def send(self, text):
        self.sock.sendall(text.encode("ascii", "replace") if isinstance(text, str) else text)

    def next(self):
        while b">" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.pending += chunk
        end = self.pending.index(b">") + 1
        message, self.pending = self.pending[:end].decode().strip(), self.pending[end:]
        return message

    def open(self, channel, mode="< rawmode >"):
        """The channel opened, in raw mode unless told (the default is the broadcast
        manager's)."""
        self.send(f"< open {channel} >{mode}")
        assert self.next() == "< ok >"
        if mode:
            assert self.next() == "< ok >"
        return self

    def command(self, text):
        """Commands that answer nothing when they succeed, done once the echo is back."""
        self.send(text + "< echo >")
        assert self.next() == "< echo >"

    def frame(self):
        """(identifier, data) of the next message, a frame."""
        words = self.next().split()
        assert words[1] == "frame", words
        return words[2], words[4] if len(words) > 5 else ""

    def data_of_frames(self, count):
        """The data of the next `count` frames, read in large pieces."""
        data = []
        while len(data) < count:
            *complete, self.pending = (self.pending + self.sock.recv(1 << 20)).split(b">")
            for message in complete:
                words = message.split()
                assert words[:2] == [b"<", b"frame"], message
                data.append(bytes.fromhex(words[4].decode()))
        return data

    def closed(self):
        """Messages up to the server's close of the connection."""
        said = []
        while (message := self.next()) is not None:
            said.append(message)
        return said


def send(channel, frame):
    done = subprocess.run([SEND, channel, frame], capture_output=True, text=True, timeout=DEADLINE)
    assert (done.returncode, done.stderr) == (0, ""), (channel, frame)


def fields(m):
    return (m.arbitration_id, bytes(m.data))


def test_two_python_can_clients_share_a_board_channel(server, open_bus):
    srv = server("CAN000:0", "NET000:1")
    a, b = srv.bus("CAN000:0"), srv.bus("CAN000:0")
    unit = srv.bus("NET000:1")
    other = open_bus("CAN001:1", bitrate=None)  # another node on the bus
    try:
        # From a client: onto the bus, and to the channel's other client but not back.
        a.send(can.Message(arbitration_id=0x123, is_extended_id=False, data=b"\x01\x02\x03"))
        got = other.recv(DEADLINE)
        assert (got.arbitration_id, got.is_extended_id, bytes(got.data)) == (
            0x123, False, b"\x01\x02\x03")
        assert fields(b.recv(DEADLINE)) == (0x123, b"\x01\x02\x03")
        assert fields(unit.recv(DEADLINE)) == (0x123, b"\x01\x02\x03")
        # Eight digits make an extended identifier. a's next frame is this one, not its own.
        b.send(can.Message(arbitration_id=0x1ABCDEF0, data=b""))
        got = other.recv(DEADLINE)
        assert (got.arbitration_id, got.is_extended_id, bytes(got.data)) == (0x1ABCDEF0, True, b"")
        assert fields(a.recv(DEADLINE)) == (0x1ABCDEF0, b"")
        assert fields(unit.recv(DEADLINE)) == (0x1ABCDEF0, b"")
        # From the bus: to every client of the channel; b's next frame is this one.
        other.send(can.Message(arbitration_id=0x7FF, is_extended_id=False, data=bytes(range(8))))
        for client in (a, b, unit):
            assert fields(client.recv(DEADLINE)) == (0x7FF, bytes(range(8)))
    finally:
        for client in (a, b, unit):
            client.shutdown()


def test_raw_connection_frames_remote_requests_and_can_fd(server, open_bus):
    srv = server("CAN000:0")
    raw = Raw(srv.port).open("CAN000:0")
    other = open_bus("CAN001:1", bitrate=None, fd=True)
    raw.send("< fdsend 123 1 12 0 1 2 3 4 5 6 7 8 9 a b >< sendrtr 12345678 3 >< echo >")
    got = other.recv(DEADLINE)
    assert (got.arbitration_id, got.is_fd, got.bitrate_switch, bytes(got.data)) == (
        0x123, True, True, bytes(range(12)))
    got = other.recv(DEADLINE)
    assert (got.arbitration_id, got.is_extended_id, got.is_remote_frame, got.dlc) == (
        0x12345678, True, True, 3)
    assert raw.next() == "< echo >"
    other.send(
        can.Message(arbitration_id=0x42, is_extended_id=False, is_fd=True, data=b"\xAA" * 16))
    other.send(can.Message(arbitration_id=0x43, is_extended_id=False, is_remote_frame=True, dlc=2))
    other.send(can.Message(arbitration_id=0x44, is_extended_id=True, data=b""))
    stamp = r"\d{10}\.\d{6}"
    assert re.fullmatch(rf"< fdframe 042 {stamp} 0 {'AA' * 16} >", raw.next())
    assert re.fullmatch(rf"< rtr 043 {stamp} 2 >", raw.next())
    assert re.fullmatch(rf"< frame 00000044 {stamp}  >", raw.next())


def test_python_can_gets_can_fd_frames_only_once_it_sends_one(server, open_bus, caplog):
    srv = server("CAN000:0")
    bus = srv.bus("CAN000:0")
    other = open_bus("CAN001:1", bitrate=None, fd=True)
    try:
        # python-can's client cannot parse a CAN FD frame: it gets none before its own.
        other.send(
            can.Message(arbitration_id=0x10, is_extended_id=False, is_fd=True, data=bytes(12)))
        other.send(can.Message(arbitration_id=0x11, is_extended_id=False, data=b"\x01"))
        assert fields(bus.recv(DEADLINE)) == (0x11, b"\x01")
        # It writes the length in hex: C is 12 bytes, 10 is 16.
        for length in (12, 16):
            bus.send(can.Message(arbitration_id=0x42, is_extended_id=False, is_fd=True,
                                 data=bytes(range(length))))
            got = other.recv(DEADLINE)
            assert (got.arbitration_id, got.is_fd, bytes(got.data)) == (
                0x42, True, bytes(range(length)))
        other.send(
            can.Message(arbitration_id=0x43, is_extended_id=False, is_fd=True, data=b"\xAA" * 64))
        assert fields(bus.recv(DEADLINE)) == (0x43, b"\xAA" * 64)
        assert "Could not parse" not in caplog.text
    finally:
        bus.shutdown()


@pytest.mark.parametrize(
    "said, error",
    [
        ("< open CAN000:0 >< send 123 9 >", "length 9 with 0 data bytes"),
        ("< open CAN000:0 >< send 123 2 11 >", "length 2 with 1 data bytes"),
        ("< open CAN000:0 >< send 20000000 0 >", "'20000000' is no CAN identifier"),
        ("< open CAN000:0 >< fdsend 123 3 0 >", "the only CAN FD flag that can be sent is 1"),
        ("< send 123 0 >", "open a bus first"),
        ("< open CAN009:0 >", "no bus CAN009:0 here"),
        ("< open CAN000:0 >< open CAN000:0 >", "a bus is open already"),
        (b"< \xff\x00 >", "is not understood here"),
        ("< open CAN000:0 >< add 0 999 123 0 >", "a cyclic frame needs an interval of 1 ms"),
        ("< open CAN000:0 >< rawmode >< subscribe 0 0 123 >",
         "the broadcast manager's commands need bcmmode"),
        ("< open CAN000:0 >< delete 123 >", "no cyclic frame 123"),
    ],
)
def test_a_bad_command_gets_an_error_and_the_connection_stays(server, said, error):
    srv = server("CAN000:0")
    client = Raw(srv.port)
    client.send(said)
    client.send("< echo >")
    answers = []
    while (answers[-1:] or [None])[-1] != "< echo >":
        answers.append(client.next())
    assert any(a.startswith("< error ") and error in a for a in answers), answers


@pytest.mark.parametrize(
    "said, error",
    [
        ("hello", "text outside a message"),
        ("< open < CAN000:0 >", "a message inside a message"),
        ("< " + "x" * 1000, "a message is longer than 400 characters"),
    ],
)
def test_a_stream_that_cannot_be_read_is_closed_and_costs_the_others_nothing(
        server, open_bus, said, error):
    srv = server("CAN000:0")
    good = srv.bus("CAN000:0")
    try:
        bad = Raw(srv.port)
        bad.send(said)
        answers = bad.closed()
        assert answers[-1].startswith("< error ") and error in answers[-1], answers
        other = open_bus("CAN001:1", bitrate=None)
        other.send(can.Message(arbitration_id=0x321, is_extended_id=False, data=b"\x01"))
        assert fields(good.recv(DEADLINE)) == (0x321, b"\x01")
    finally:
        good.shutdown()


def test_cyclic_frames_of_the_broadcast_manager(server, open_bus):
    srv = server("CAN000:0")
    other = open_bus("CAN001:1", bitrate=None)
    watcher = Raw(srv.port).open("CAN000:0")
    client = Raw(srv.port).open("CAN000:0", mode="")
    client.command("< add 0 10000 123 2 11 22 >")
    assert [fields(other.recv(DEADLINE)) for _ in range(3)] == [(0x123, b"\x11\x22")] * 3
    # The channel's other clients see them too.
    assert watcher.frame() == ("123", "1122")
    client.command("< update 123 1 33 >")
    while (got := fields(other.recv(DEADLINE))) != (0x123, b"\x33"):
        assert got == (0x123, b"\x11\x22")
    # Once deleted, none comes after the frame sent next; the other cyclic frame goes on.
    client.command("< add 0 10000 124 0 >< delete 123 >< send 456 0 >")
    while (got := fields(other.recv(DEADLINE))) != (0x456, b""):
        assert got[0] in (0x123, 0x124)
    assert [fields(other.recv(DEADLINE)) for _ in range(5)] == [(0x124, b"")] * 5


def test_a_cyclic_frame_the_channel_cannot_send_is_reported_once(server):
    srv = server("NET000:1")
    client = Raw(srv.port).open("NET000:1", mode="")
    client.send("< add 0 1000 123 C 0 0 0 0 0 0 0 0 0 0 0 0 >")
    assert client.next() == (
        "< error CanTransmit on NET000:1: Message type is outside the settable range. (20151) >")
    # Refused every millisecond since, it was not reported again.
    client.command("< delete 123 >")


def test_subscriptions_and_filters_choose_the_frames(server, open_bus):
    srv = server("CAN000:0")
    other = open_bus("CAN001:1", bitrate=None)
    client = Raw(srv.port).open("CAN000:0", mode="< bcmmode >")
    client.command("< subscribe 0 0 321 >< filter 0 0 200 1 F0 >")

    def send(*frames):
        for ident, data in frames:
            other.send(can.Message(arbitration_id=ident, is_extended_id=False, data=data))

    # Frames reach the client in the order of the bus: one that should not pass would
    # come before the next one that should.
    send((0x320, b"\x01"), (0x321, b"\x01"), (0x200, b"\x11"), (0x200, b"\x1F"),
         (0x322, b""), (0x200, b"\x21"), (0x321, b"\x02"))
    assert [client.frame() for _ in range(4)] == [
        ("321", "01"), ("200", "11"), ("200", "21"), ("321", "02")]
    client.command("< unsubscribe 321 >")
    send((0x321, b"\x03"), (0x200, b"\x31"))
    assert client.frame() == ("200", "31")


def said_until_closed(connection):
    connection.settimeout(DEADLINE)
    said = b""
    while chunk := connection.recv(4096):
        said += chunk
    connection.close()
    return said


def test_idle_connections_keep_no_one_out(server):
    srv = server("-i", "1", "CAN000:0")
    idle = [socket.create_connection(("127.0.0.1", srv.port)) for _ in range(70)]
    start = time.monotonic()
    bus = srv.bus("CAN000:0")
    try:
        assert time.monotonic() - start < 1 + 5
        # Each idle one is closed: pushed out at once, or told after the idle limit.
        told = b"< hi >< error no bus opened within 1 s >"
        said = [said_until_closed(connection) for connection in idle]
        assert set(said) <= {b"", b"< hi >", told}, said
        assert said[-1] == told
    finally:
        bus.shutdown()


def test_a_new_client_takes_the_place_of_one_that_opened_no_bus(server):
    srv = server("-c", "2", "-i", "600", "CAN000:0")
    served = Raw(srv.port).open("CAN000:0")
    idle = Raw(srv.port)
    bus = srv.bus("CAN000:0")
    try:
        assert idle.closed() == []
        assert "client 2 made room for a new client: it had opened no bus" in srv.said()
        # Both places are taken by clients with a bus.
        assert said_until_closed(socket.create_connection(("127.0.0.1", srv.port))) == (
            b"< error too many clients >")
        served.command("")
    finally:
        bus.shutdown()


def test_the_discovery_beacon_names_the_server_and_its_buses(server):
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.bind(("127.0.0.1", 0))
    listener.settimeout(DEADLINE)
    srv = server("-b", f"127.0.0.1:{listener.getsockname()[1]}", "CAN000:0", "NET000:1")
    beacon = ElementTree.fromstring(listener.recv(65536))
    assert (beacon.tag, beacon.get("type")) == ("CANBeacon", "adapter")
    assert beacon.find("URL").text == f"can://127.0.0.1:{srv.port}"
    assert [bus.get("name") for bus in beacon.findall("Bus")] == ["CAN000:0", "NET000:1"]
    # And again within socketcand's three seconds.
    start = time.monotonic()
    listener.recv(65536)
    assert time.monotonic() - start < 3


def test_a_refused_transmit_is_reported_and_the_connection_stays(server):
    srv = server("NET000:1")
    raw = Raw(srv.port).open("NET000:1")
    raw.send("< fdsend 123 0 1 55 >< echo >")
    assert raw.next() == (
        "< error CanTransmit on NET000:1: Message type is outside the settable range. (20151) >")
    assert raw.next() == "< echo >"


def test_a_client_that_does_not_read_loses_frames_and_stalls_no_one(server):
    # Far more than the backlog and the socket buffers between the server and the slow
    # client hold.
    srv = server("-q", "1024", "CAN000:0")
    slow = Raw(srv.port, receive_buffer=1024).open("CAN000:0")
    fast = Raw(srv.port).open("CAN000:0")
    count = 10000
    gen = subprocess.Popen(
        [GEN, "-n", str(count), "-g", "0", "-I", "123", "-L", "8", "-D", "i", "CAN001:0"])
    # Each frame's data is its number, least significant byte first.
    numbers = [int.from_bytes(data, "little") for data in fast.data_of_frames(count)]
    assert numbers == list(range(count))
    assert gen.wait(timeout=DEADLINE) == 0
    wait_for(lambda: "reads too slowly: it loses frames" in srv.said(), "the loss to be logged")
    # Until the server says it has caught up, it still holds frames for the slow client,
    # so another one is sure to come. After that, the rest is in the sockets' buffers:
    # the server's stop ends the stream behind it. (No quiet spell can tell that: with so
    # small a receive buffer, TCP may hold back what is left for seconds at a time.)
    received = 0
    while "caught up after losing" not in srv.said():
        assert slow.next() is not None
        received += 1
    srv.stop()
    while slow.next() is not None:
        received += 1
    assert 0 < received < count
    assert re.search(rf"client 1 of CAN000:0 lost {count - received} frames in all", srv.said())


def test_a_vanished_device_ends_the_server_with_its_error(tmp_path):
    own = Simulator().start()
    try:
        log = tmp_path / "socketcand.err"
        process = subprocess.Popen([SOCKETCAND, "-p", "0", "CAN000:0"], env=own.env(),
                                   stderr=open(log, "w"))
        port = int(wait_for(lambda: re.search(r"listening on 127\.0\.0\.1:(\d+) ",
                                              log.read_text())).group(1))
        client = Raw(port).open("CAN000:0")
        own.stop()
        assert process.wait(timeout=DEADLINE) == 1
        assert client.closed() == []
        assert re.search(r"^kodr-socketcand: Can\w+ on CAN000(:0)?: .+ \(\d+\)$",
                         log.read_text(), re.MULTILINE), log.read_text()
    finally:
        own.remove()


def test_captures_read_by_tshark(sim, tmp_path):
    tshark = shutil.which("tshark")
    assert tshark, "tshark is missing (scripts/setup.sh installs it)"
    capture = tmp_path / "capture.pcapng"
    dump = subprocess.Popen(
        [DUMP, "-w", str(capture), "-n", "5", "-T", "30000", "CAN000:1", "NET000:1"],
        stderr=subprocess.PIPE, text=True)
    assert "listening on" in dump.stderr.readline()
    for frame in ("123#DEADBEEF", "12345678#R2", "7FF##1" + bytes(range(20)).hex()):
        send("CAN001:0", frame)
    assert dump.wait(timeout=DEADLINE) == 0, dump.stderr.read()
    fields = ["frame.interface_name", "can.id", "can.flags.xtd", "can.flags.rtr", "can.len",
              "canfd.flags.brs", "data.data"]
    done = subprocess.run(
        [tshark, "-r", str(capture), "-T", "fields", "-E", "separator=|"]
        + [arg for f in fields for arg in ("-e", f)],
        capture_output=True, text=True, timeout=DEADLINE)
    assert done.returncode == 0, done.stderr
    rows = sorted(done.stdout.splitlines())
    assert rows == sorted([
        "CAN000:1|291|0|0|4||deadbeef",
        "NET000:1|291|0|0|4||deadbeef",
        "CAN000:1|305419896|1|1|2||0000",
        "NET000:1|305419896|1|1|2||0000",
        "CAN000:1|2047|0||20|1|" + bytes(range(20)).hex(),
    ])


def gen(*args):
    return subprocess.run([GEN, *args], capture_output=True, text=True, timeout=DEADLINE)


def test_generated_frames_follow_the_modes(open_bus):
    rx = open_bus("CAN000:1", bitrate=None, fd=True)
    done = gen("-n", "3", "-g", "0", "-I", "100", "-D", "i", "-L", "2", "-v", "CAN001:0")
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.split() == ["100#0000", "100#0100", "100#0200"]
    done = gen("-n", "3", "-g", "0", "-I", "i", "-L", "i", "-D", "AABB", "-e", "-b", "CAN001:0")
    assert (done.returncode, done.stderr) == (0, "")
    got = [rx.recv(DEADLINE) for _ in range(6)]
    got = [(m.arbitration_id, m.is_extended_id, m.is_fd, m.bitrate_switch, bytes(m.data))
           for m in got]
    assert got == [
        (0x100, False, False, False, b"\x00\x00"),
        (0x100, False, False, False, b"\x01\x00"),
        (0x100, False, False, False, b"\x02\x00"),
        (0, True, True, True, b""),
        (1, True, True, True, b"\xAA"),
        (2, True, True, True, b"\xAA\xBB"),
    ]


def test_generator_refusals_carry_the_library_text(sim):
    done = gen("-n", "2", "-g", "0", "-L", "9", "CAN001:0")
    assert done.returncode == 1
    lines = done.stderr.splitlines()
    assert len(lines) == 2
    assert all(re.fullmatch(r"kodr-gen: [0-9A-F]{3}#[0-9A-F]{18}: CanTransmit on CAN001:0: "
                            r"Data length is outside the settable range\. \(20160\)", line)
               for line in lines), lines
    done = gen("-n", "1", "-f", "NET000:0")
    assert done.returncode == 1
    assert ("CanTransmit on NET000:0: Message type is outside the settable range. (20151)"
            in done.stderr)


def test_statistics_count_every_frame_and_its_bits(open_bus):
    tx = open_bus("CAN001:0", bitrate=None)
    stat = subprocess.Popen([STAT, "CAN000:1", "NET000:1"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        assert "counting on 2 channels" in stat.stderr.readline()
        count = 50
        for _ in range(count):
            tx.send(can.Message(arbitration_id=0x123, is_extended_id=False, data=bytes(8)),
                    timeout=5)
        line = re.compile(
            r"(\S+)@(\d+)(?:/(\d+))?  frames (\d+)  bits (\d+)  load +([\d.]+)%  "
            r"error-active  tx 0  rx 0  errors 0  lost 0")
        seen = {"CAN000:1": 0, "NET000:1": 0}
        end = time.monotonic() + DEADLINE
        while min(seen.values()) < count and time.monotonic() < end:
            match = line.fullmatch(stat.stdout.readline().rstrip("\n"))
            assert match
            name, rate, data_rate, frames, bits, load = match.groups()
            # A board has a data bit rate, a unit has none.
            assert int(rate) > 0 and (data_rate is not None) == (name == "CAN000:1")
            # 8 data bytes behind a standard identifier: 111 bits, 24 stuff bits at most.
            assert int(bits) == 135 * int(frames)
            assert (float(load) > 0) == (int(frames) > 0)
            seen[name] += int(frames)
        assert seen == {"CAN000:1": count, "NET000:1": count}
    finally:
        stat.send_signal(signal.SIGTERM)
        assert stat.wait(timeout=DEADLINE) == 0


def test_statistics_stop_after_their_count(sim):
    done = subprocess.run(
        [STAT, "-n", "2", "CAN000:1"], capture_output=True, text=True, timeout=DEADLINE)
    assert done.returncode == 0, done.stderr
    assert len(done.stdout.splitlines()) == 2


UNKNOWN = "The devicename which wasn't registered by a device manager was specified. (10000)"


@pytest.mark.parametrize(
    "command, status, message",
    [
        ([SOCKETCAND, "NOPE:0"], 1, f"kodr-socketcand: CanInit on NOPE: {UNKNOWN}"),
        ([SOCKETCAND, "-l", "1.2.3", "CAN000:0"], 2,
         "kodr-socketcand: -l takes an IPv4 address, not '1.2.3'"),
        ([SOCKETCAND, "CAN000:0", "CAN000:0"], 2, "kodr-socketcand: CAN000:0 is given twice"),
        ([SOCKETCAND, "-i", "0", "CAN000:0"], 2,
         "kodr-socketcand: -i takes 1 to 3600 seconds, not '0'"),
        ([GEN, "NOPE:0"], 1, f"kodr-gen: CanInit on NOPE: {UNKNOWN}"),
        ([GEN, "-I", "x", "CAN000:0"], 2,
         "kodr-gen: -I takes r, i or a hex identifier up to 1FFFFFFF, not 'x'"),
        ([GEN, "-R", "-f", "CAN000:0"], 2, "kodr-gen: CAN FD has no remote requests"),
        ([STAT, "NOPE:0"], 1, f"kodr-stat: CanInit on NOPE: {UNKNOWN}"),
        ([DUMP, "-w", "x.pcapng", "-L", "CAN000:0"], 2,
         "kodr-dump: -w writes a capture, not log lines"),
        ([DUMP, "-w", "/nonexistent/x.pcapng", "CAN000:0"], 1,
         "kodr-dump: cannot write the capture file"),
    ],
)
def test_refusals(sim, command, status, message):
    done = subprocess.run(command, capture_output=True, text=True, timeout=DEADLINE)
    assert done.returncode == status
    assert done.stderr.startswith(message), done.stderr


@pytest.mark.parametrize("tool", [SOCKETCAND, GEN, STAT])
def test_help(tool):
    done = subprocess.run([tool, "--help"], capture_output=True, text=True, timeout=DEADLINE)
    assert done.returncode == 0 and done.stderr == ""
    assert done.stdout.startswith(f"usage: {tool.rsplit('/', 1)[-1]} ")
