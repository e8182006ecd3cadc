"""A device channel shared by the buses of this process that are open on it.

The channel goes on the bus with its first bus and off with its last. What it receives,
every bus gets a copy of; a frame one bus sends reaches the channel's other buses (and
the sender itself when it asks for its own messages) once the device has sent it, as
SocketCAN's local loopback does. Acceptance filter and monitor mode are one per channel:
the filter lets through what any bus wants, and the channel listens only while all its
buses do.
"""

import ctypes
import threading
import time
from typing import Callable, Dict, List, Optional, Sequence, Tuple

from can import Message
from can.exceptions import CanError, CanOperationError, CanTimeoutError
from can.typechecking import CanFilters

from kodr_can import library as kodr
from kodr_can.acceptance import Acceptance, acceptance_for
from kodr_can.inbox import Inbox
from kodr_can.ticks import TickClock

# Error frames carry the device's error code: bus error class, code in 4 data bytes.
ERROR_FRAME_ID = 0x80


def error_frame(code: int, timestamp: float, channel: str) -> Message:
    return Message(
        timestamp=timestamp,
        arbitration_id=ERROR_FRAME_ID,
        is_extended_id=False,
        is_error_frame=True,
        data=code.to_bytes(4, "big"),
        channel=channel,
    )


def duplicate(message: Message, is_rx: bool = True) -> Message:
    """A message of its own, data included, for one more receiver."""
    return Message(
        timestamp=message.timestamp,
        arbitration_id=message.arbitration_id,
        is_extended_id=message.is_extended_id,
        is_remote_frame=message.is_remote_frame,
        is_error_frame=message.is_error_frame,
        channel=message.channel,
        dlc=message.dlc,
        data=bytes(message.data),
        is_fd=message.is_fd,
        is_rx=is_rx,
        bitrate_switch=message.bitrate_switch,
        error_state_indicator=message.error_state_indicator,
    )


def raise_for(code: int, call: str, where: str, library: kodr.Library) -> None:
    if code == kodr.SUCCESS:
        return
    text = f"{call} on {where}: {library.text(code)}"
    if code in (kodr.TIMEOUT, kodr.TRANSPORT_TIMEOUT):
        raise CanTimeoutError(text, code)
    raise CanOperationError(text, code)


class _ReceiveArrays:
    def __init__(self) -> None:
        n = kodr.MAX_RECEIVE
        self.count = ctypes.c_uint32()
        self.types = (ctypes.c_uint32 * n)()
        self.ids = (ctypes.c_uint32 * n)()
        self.lengths = (ctypes.c_uint16 * n)()
        self.data = (ctypes.c_uint8 * (n * kodr.DATA_SLOT))()
        self.errors = (ctypes.c_uint32 * n)()
        self.ticks = (ctypes.c_uint64 * n)()
        self._bytes = memoryview(self.data).cast("B")

    def arguments(self) -> tuple:
        return (
            ctypes.byref(self.count),
            self.types,
            self.ids,
            self.lengths,
            self.data,
            self.errors,
            self.ticks,
        )

    def payload(self, k: int, length: int) -> bytes:
        start = k * kodr.DATA_SLOT
        return self._bytes[start : start + min(length, kodr.DATA_SLOT)].tobytes()


class _TransmitArrays:
    """The arrays of a one-message CanTransmit, made once per thread rather than per call."""

    def __init__(self) -> None:
        self.types = (ctypes.c_uint32 * 1)()
        self.ids = (ctypes.c_uint32 * 1)()
        self.lengths = (ctypes.c_uint16 * 1)()
        self.data = (ctypes.c_uint8 * kodr.DATA_SLOT)()
        self.slot = memoryview(self.data).cast("B")

    def fill(self, kind: int, message: Message, length: int) -> None:
        self.types[0] = kind
        self.ids[0] = message.arbitration_id
        self.lengths[0] = length
        if not message.is_remote_frame:
            self.slot[:length] = message.data


class Channel:
    """Opened by `join()`: the first bus sets the timing and calls `start()`; every bus
    `attach()`es its inbox and ends with `leave()`."""

    def __init__(self, device: kodr.Device, number: int, seconds_per_tick: float):
        self.device = device
        self.number = number
        self.where = f"{device.name}:{number}"
        self.lock = threading.RLock()  # connection, settings and status queries
        self.users = 0
        self._receive_lock = threading.Lock()  # one CanReceive sequence at a time
        self._inboxes: Tuple[Inbox, ...] = ()  # replaced whole, read without a lock
        self._filters: Dict[Inbox, Optional[CanFilters]] = {}
        self._listening: Dict[Inbox, bool] = {}
        self._acceptance: Optional[Acceptance] = None
        self._monitor: Optional[bool] = None
        self._clock = TickClock(seconds_per_tick)
        self._arrays = _ReceiveArrays()
        self._transmit_arrays = threading.local()
        self._receiving = self._notifying = self._connected = self._closed = False

    @property
    def started(self) -> bool:
        return self._receiving

    # --- device calls ---

    def call(self, name: str, *args) -> None:
        """Raises KodrResult."""
        self.device.call(name, self.number, *args, where=self.where)

    def reconfigure(self, change: Callable[[], None]) -> None:
        """Runs `change` with the channel off the bus, as the device requires; raises
        KodrResult, or CanOperationError when the channel cannot get back on the bus."""
        with self.lock:
            left = False
            try:
                if self._connected:
                    self._disconnect()
                    left = True
                change()
            finally:
                if left:
                    self._connect_again()

    def _connect(self) -> None:
        self.call("CanBusConnect")
        self._connected = True

    def _disconnect(self) -> None:
        self.drain()  # a unit drops what it holds when its channel leaves the bus
        self.call("CanBusDisconnect")
        self._connected = False

    def _connect_again(self) -> None:
        try:
            self._connect()
        except kodr.KodrResult as error:
            # Off the bus for good: every later receive of every bus reports it.
            failure = CanOperationError(str(error), error.code)
            self._fail(failure)
            raise failure from error

    def status(self) -> Tuple[int, int, int]:
        """Error state, transmit and receive error counters; raises KodrResult."""
        values = [ctypes.c_int16() for _ in range(3)]
        with self.lock:
            self.call("CanGetChannelStatus", *map(ctypes.byref, values))
        state, transmit_errors, receive_errors = (v.value for v in values)
        return state, transmit_errors, receive_errors

    # --- membership ---

    def start(self) -> None:
        """Registers the receiver, enables notification and connects; raises KodrResult."""
        self.device.set_receiver(self.number, self.drain)
        self._receiving = True
        self.device.notify(self.number, self.where)
        self._notifying = True
        self._connect()

    def attach(self, inbox: Inbox, listening: bool) -> None:
        """Raises KodrResult when the monitor mode the channel needs now cannot be set."""
        with self.lock:
            self._inboxes += (inbox,)
            self.set_listening(inbox, listening)

    def leave(self, inbox: Inbox) -> Sequence[Exception]:
        """The bus of `inbox` is gone; the last one takes the channel off the bus. Failures
        are returned: the channel counts as closed all the same."""
        device = self.device
        with device.lock, self.lock:
            self._inboxes = tuple(i for i in self._inboxes if i is not inbox)
            self._filters.pop(inbox, None)
            self._listening.pop(inbox, None)
            self.users -= 1
            if self.users > 0:
                try:
                    self._apply_monitor()  # the buses left may all listen only
                except (kodr.KodrResult, CanOperationError) as error:
                    return (error,)
                return ()
            del device.channels[self.number]
            return self._stop()

    def _stop(self) -> List[kodr.KodrResult]:
        """Everything `start()` did, undone; the failures are returned, not raised."""
        with self._receive_lock:
            self._closed = True
        if self._receiving:
            self.device.set_receiver(self.number, None)
        failures = []
        steps = [
            (self._notifying, "CanStopNotifyEvent", (kodr.EVENT_RECEIVED,)),
            (self._connected, "CanBusDisconnect", ()),
        ]
        for needed, name, args in steps:
            if needed:
                try:
                    self.call(name, *args)
                except kodr.KodrResult as error:
                    failures.append(error)
        self._receiving = self._notifying = self._connected = False
        return failures

    # --- settings that every bus of the channel shares ---

    def set_filters(self, inbox: Inbox, filters: Optional[CanFilters]) -> None:
        """The device filter becomes the narrowest one that passes every bus's filters;
        python-can applies each bus's exact filters on top. Raises KodrResult."""
        with self.lock:
            self._filters[inbox] = filters
            combined: Optional[List] = []
            for wanted in self._filters.values():
                if not wanted:
                    combined = None
                    break
                combined.extend(wanted)
            acceptance = acceptance_for(combined)
            if acceptance != self._acceptance:
                self.reconfigure(lambda: self.call("CanSetChannelAcceptance", *acceptance))
                self._acceptance = acceptance

    def set_listening(self, inbox: Inbox, listening: bool) -> None:
        """Raises KodrResult."""
        with self.lock:
            self._listening[inbox] = listening
            self._apply_monitor()

    def _apply_monitor(self) -> None:
        # Unknown at first (a device keeps the mode of its last user): set once at least.
        monitor = all(self._listening.values())
        if monitor != self._monitor:
            mode = kodr.MONITOR_ON if monitor else kodr.MONITOR_OFF
            self.reconfigure(lambda: self.call("CanSetMonitorMode", mode))
            self._monitor = monitor

    # --- traffic ---

    def transmit(self, sender: Inbox, message: Message, kind: int, timeout_ms: int) -> None:
        """Sends one frame; raises CanTimeoutError or CanOperationError."""
        length = message.dlc if message.is_remote_frame else len(message.data)
        if length > kodr.DATA_SLOT:
            raise CanOperationError(f"{self.where}: {length} data bytes do not fit a message")
        arrays = getattr(self._transmit_arrays, "arrays", None)
        if arrays is None:
            arrays = self._transmit_arrays.arrays = _TransmitArrays()
        arrays.fill(kind, message, length)
        device = self.device
        library = device.library
        arguments = (arrays.types, arrays.ids, arrays.lengths, arrays.data)
        if (
            self._inboxes == (sender,)
            and not sender.receive_own
            and device.transmit_timeout_ms == timeout_ms
        ):
            # The only bus of the channel, with nobody to hand a copy to: no order of copies
            # to keep, so no lock. (A bus of another channel that changes the device's
            # timeout at this moment may have it apply to this frame too.)
            code = library.CanTransmit(device.id, self.number, 1, *arguments)
            raise_for(code, "CanTransmit", self.where, library)
            return
        # The loopback copies go out under the lock too, so that every bus of the channel
        # sees the channel's frames in the order they went on the bus.
        with device.transmit_lock:
            if device.transmit_timeout_ms != timeout_ms:
                code = library.CanSetTimeout(device.id, timeout_ms)
                raise_for(code, "CanSetTimeout", self.where, library)
                device.transmit_timeout_ms = timeout_ms
            code = library.CanTransmit(device.id, self.number, 1, *arguments)
            raise_for(code, "CanTransmit", self.where, library)
            sent = Message(
                timestamp=time.time(),
                arbitration_id=message.arbitration_id,
                is_extended_id=message.is_extended_id,
                is_remote_frame=message.is_remote_frame,
                is_fd=message.is_fd,
                bitrate_switch=message.is_fd and message.bitrate_switch,
                dlc=length,
                data=b"" if message.is_remote_frame else bytes(message.data),
                channel=self.where,
            )
            for inbox in self._inboxes:
                if inbox is not sender:
                    inbox.put([duplicate(sent)])
                elif inbox.receive_own:
                    inbox.put([duplicate(sent, is_rx=False)])

    def drain(self) -> None:
        """Takes what the channel holds and hands it to every bus; called on the device's
        notification thread, and before the channel leaves the bus. A receive that fails
        is reported after the messages taken before it."""
        messages: List[Message] = []
        failure: Optional[CanError] = None
        try:
            with self._receive_lock:
                if self._closed:
                    return
                self._receive_all(messages)
        except CanError as error:
            failure = error
        inboxes = self._inboxes
        if messages:
            for k, inbox in enumerate(inboxes):
                last = k == len(inboxes) - 1
                inbox.put(messages if last else [duplicate(m) for m in messages])
        if failure is not None:
            for inbox in inboxes:
                inbox.report(failure)

    def _fail(self, error: CanError) -> None:
        for inbox in self._inboxes:
            inbox.fail(error)

    def _receive_all(self, messages: List[Message]) -> None:
        """Appends what the channel holds to `messages`; raises CanError."""
        arrays = self._arrays
        device = self.device
        while True:
            arrays.count.value = kodr.MAX_RECEIVE
            code = device.library.CanReceive(device.id, self.number, *arrays.arguments())
            now = time.time()
            if code in (kodr.RECEIVE_OVERFLOW, kodr.TRANSPORT_TIMEOUT) and not device.fd:
                # A unit delivers what it had before a loss (records that found no room, or
                # its stream, which it connects again by itself), then the loss, once; what
                # came after the loss follows.
                messages.extend(self._convert(arrays.count.value, now))
                messages.append(error_frame(code, now, self.where))
                continue
            raise_for(code, "CanReceive", self.where, device.library)
            count = arrays.count.value
            messages.extend(self._convert(count, now))
            if count < kodr.MAX_RECEIVE:
                return

    def _convert(self, count: int, now: float) -> List[Message]:
        arrays = self._arrays
        wall = self._clock.wall
        where = self.where
        messages = []
        # Slices of the arrays at once: indexing a ctypes array element by element costs
        # more than the rest of the conversion.
        rows = zip(
            range(count),
            arrays.types[:count],
            arrays.ids[:count],
            arrays.lengths[:count],
            arrays.errors[:count],
            arrays.ticks[:count],
        )
        for k, kind, identifier, length, error, tick in rows:
            timestamp = wall(tick, now)
            if error:
                # An error code on a message marks what went wrong before it (frames lost
                # to a full buffer); on its own it is the device's error report.
                messages.append(error_frame(error, timestamp, where))
            if not kind & (kodr.MSG_CAN | kodr.MSG_CANFD):
                continue
            remote = bool(kind & kodr.MSG_REMOTE)
            messages.append(
                Message(
                    timestamp=timestamp,
                    arbitration_id=identifier,
                    is_extended_id=bool(kind & kodr.MSG_EXTENDED),
                    is_remote_frame=remote,
                    is_fd=bool(kind & kodr.MSG_CANFD),
                    bitrate_switch=bool(kind & kodr.MSG_BRS),
                    dlc=length,
                    data=None if remote else arrays.payload(k, length),
                    channel=where,
                )
            )
        return messages


def join(device: kodr.Device, number: int, seconds_per_tick: float) -> Channel:
    """The channel of this process, counted once more; hold `device.lock` until the bus
    that joins has attached or left."""
    with device.lock:
        channel = device.channels.get(number)
        if channel is None:
            channel = Channel(device, number, seconds_per_tick)
            device.channels[number] = channel
        channel.users += 1
        return channel
