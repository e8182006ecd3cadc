"""The python-can interface `kodr`: one channel of a kodr board or network unit."""

import atexit
import collections
import ctypes
import logging
import threading
import time
import weakref
from dataclasses import dataclass
from typing import Any, Callable, Deque, List, Optional, Tuple

import can
from can import BusABC, BusState, Message
from can.exceptions import (
    CanError,
    CanInitializationError,
    CanInterfaceNotImplementedError,
    CanOperationError,
    CanTimeoutError,
)
from can.typechecking import AutoDetectedConfig, CanFilters

from kodr_can import library as kodr
from kodr_can.acceptance import acceptance_for
from kodr_can.ticks import BOARD_TICK_SECONDS, UNIT_TICK_SECONDS, TickClock
from kodr_can.timing import (
    BOARD_DATA,
    BOARD_NOMINAL,
    DEFAULT_DATA_SAMPLE_POINT,
    DEFAULT_SAMPLE_POINT,
    UNIT_NOMINAL,
    NoTimingError,
    PhaseLimits,
    Timing,
    check_timing,
    find_timing,
)

LOG = logging.getLogger(__name__)

# With nothing received for this long, a waiting receive asks the device for the channel
# status, so that a device that went away is reported instead of waited for forever.
HEALTH_CHECK_SECONDS = 1.0
DEFAULT_RECEIVE_BUFFER = 65536
# Error frames carry the device's error code: bus error class, code in 4 data bytes.
ERROR_FRAME_ID = 0x80

_STATES = {0: BusState.ACTIVE, 1: BusState.PASSIVE, 2: BusState.ERROR}


@dataclass(frozen=True)
class _Profile:
    description: str
    nominal: PhaseLimits
    data: Optional[PhaseLimits]
    seconds_per_tick: float


_BOARD = _Profile("CAN FD board", BOARD_NOMINAL, BOARD_DATA, BOARD_TICK_SECONDS)
_UNIT = _Profile("classic CAN unit", UNIT_NOMINAL, None, UNIT_TICK_SECONDS)


@dataclass(frozen=True)
class _TimingRequest:
    """The timing settings a bus is opened with (values from a configuration file are
    text, hence the conversions)."""

    bitrate: Optional[int]
    fd: bool
    data_bitrate: Optional[int]
    sample_point: float
    data_sample_point: float
    sjw: Optional[int]
    data_sjw: Optional[int]
    timing: Optional[can.BitTiming]

    def __post_init__(self) -> None:
        for name, kind in (
            ("bitrate", int),
            ("data_bitrate", int),
            ("sample_point", float),
            ("data_sample_point", float),
            ("sjw", int),
            ("data_sjw", int),
        ):
            value = getattr(self, name)
            if value is not None:
                object.__setattr__(self, name, kind(value))


def parse_channel(channel: Any) -> Tuple[str, int]:
    """'CAN000:1' is channel 1 of device CAN000; a bare device name means channel 0."""
    if not isinstance(channel, str) or not channel:
        raise ValueError(f"channel {channel!r} must be 'DEVICE:CHANNEL', e.g. 'CAN000:0'")
    name, colon, number = channel.rpartition(":")
    if not colon:
        return channel, 0
    if not name or not number.isdigit():
        raise ValueError(f"channel {channel!r} must be 'DEVICE:CHANNEL', e.g. 'CAN000:0'")
    return name, int(number)


def error_frame(code: int, timestamp: float, channel: str) -> Message:
    return Message(
        timestamp=timestamp,
        arbitration_id=ERROR_FRAME_ID,
        is_extended_id=False,
        is_error_frame=True,
        data=code.to_bytes(4, "big"),
        channel=channel,
    )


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

    def payload(self, k: int) -> bytes:
        start = k * kodr.DATA_SLOT
        return bytes(self.data[start : start + min(self.lengths[k], kodr.DATA_SLOT)])


_live_buses: "weakref.WeakSet[KodrBus]" = weakref.WeakSet()


@atexit.register
def _shut_down_live_buses() -> None:
    # The library's notification threads must not call into an interpreter that is going.
    for bus in list(_live_buses):
        bus.shutdown()


class KodrBus(BusABC):
    """A channel of a kodr device, e.g. ``can.Bus(interface="kodr", channel="CAN000:0")``.

    :param channel: ``"DEVICE:CHANNEL"`` (device name as registered, channel from 0).
    :param bitrate: nominal bit rate; None keeps the channel's current timing.
    :param fd: CAN FD (boards only); sets the nominal and the data phase together.
    :param data_bitrate: CAN FD data phase bit rate; None keeps the current one.
    :param sample_point, data_sample_point: wanted sample points (0.875 and 0.75).
    :param sjw, data_sjw: sync jump widths; None takes the widest allowed.
    :param timing: an explicit :class:`can.BitTiming` for the nominal phase instead.
    :param library: path of libkodr.so (else $KODR_LIBRARY, the checkout's build tree,
        then the loader's search).
    :param receive_buffer: messages held for :meth:`recv` before the oldest are dropped.
    """

    def __init__(
        self,
        channel: Any,
        can_filters: Optional[CanFilters] = None,
        bitrate: Optional[int] = None,
        fd: bool = False,
        data_bitrate: Optional[int] = None,
        sample_point: float = DEFAULT_SAMPLE_POINT,
        data_sample_point: float = DEFAULT_DATA_SAMPLE_POINT,
        sjw: Optional[int] = None,
        data_sjw: Optional[int] = None,
        timing: Optional[can.BitTiming] = None,
        library: Optional[str] = None,
        receive_buffer: int = DEFAULT_RECEIVE_BUFFER,
        **kwargs: Any,
    ):
        name, self._number = parse_channel(channel)
        request = _TimingRequest(
            bitrate, bool(fd), data_bitrate, sample_point, data_sample_point, sjw, data_sjw, timing
        )
        self._where = f"{name}:{self._number}"
        self._closed = False
        self._connected = False
        self._receiving = False  # our receiver is registered for the channel
        self._notifying = False
        self._queue: Deque[Message] = collections.deque()
        self._receive_buffer = receive_buffer
        self._dropped = 0
        self._failure: Optional[CanError] = None
        self._arrived = threading.Condition()
        self._receive_lock = threading.Lock()  # one CanReceive sequence at a time
        self._config_lock = threading.RLock()  # connection changes and status queries
        self._last_activity = time.monotonic()
        try:
            lib = kodr.load(library)
        except kodr.LibraryNotFound as error:
            raise CanInterfaceNotImplementedError(str(error)) from error
        try:
            self._device = kodr.acquire(lib, name)
        except kodr.KodrResult as error:
            raise CanInitializationError(str(error), error.code) from error
        self._claimed = False
        try:
            self._open(request)
            super().__init__(channel=channel, can_filters=can_filters, **kwargs)
            self._start()
        except kodr.KodrResult as error:
            self._release()
            raise CanInitializationError(str(error), error.code) from error
        except NoTimingError as error:
            self._release()
            raise CanInitializationError(f"{self._where}: {error}") from error
        except CanOperationError as error:  # the filters could not be set
            self._release()
            failure = CanInitializationError(str(error))
            failure.error_code = error.error_code
            raise failure from error
        except BaseException:
            self._release()
            raise
        _live_buses.add(self)

    # --- opening and closing ---

    def _open(self, request: _TimingRequest) -> None:
        device = self._device
        if not 0 <= self._number < device.channels:
            raise CanInitializationError(
                f"{self._where}: {device.name} has channels 0 to {device.channels - 1}"
            )
        if self._number in device.claimed:
            raise CanInitializationError(f"{self._where} is already open in this process")
        device.claimed.add(self._number)
        self._claimed = True
        self._profile = _BOARD if device.fd else _UNIT
        if request.fd and self._profile.data is None:
            raise CanInitializationError(
                f"{self._where}: CAN FD is not supported by {device.name}, a "
                f"{self._profile.description}"
            )
        self._fd = request.fd
        self._clock = TickClock(self._profile.seconds_per_tick)
        self._arrays = _ReceiveArrays()
        self.channel_info = f"kodr {self._where} ({self._profile.description})"
        self._set_timing(request)

    def _set_timing(self, request: _TimingRequest) -> None:
        """Sets what the request asks for; the rest of the timing stays as it is."""
        nominal = self._nominal_timing(request)
        if not self._fd:
            if nominal is not None:
                self._call("CanSetCanTiming", *self._timing_fields(nominal))
            return
        current_nominal, data = self._read_fd_timing()
        if request.data_bitrate is not None:
            data = find_timing(
                self._profile.data,
                request.data_bitrate,
                request.data_sample_point,
                request.data_sjw,
            )
        fields = self._timing_fields(nominal or current_nominal) + self._timing_fields(data)
        self._call("CanSetCanFdTiming", *fields)

    def _nominal_timing(self, request: _TimingRequest) -> Optional[Timing]:
        limits = self._profile.nominal
        if request.timing is not None:
            given = request.timing
            # python-can counts time segment 1 without the synchronisation quantum.
            tseg1 = given.tseg1 + (1 if limits.sync_in_tseg1 else 0)
            bitrate = int(request.bitrate or given.bitrate)
            return check_timing(limits, bitrate, tseg1, given.sjw, given.tseg2)
        if request.bitrate is None:
            return None
        return find_timing(limits, request.bitrate, request.sample_point, request.sjw)

    @staticmethod
    def _timing_fields(timing: Timing) -> tuple:
        return timing.bitrate, timing.tseg1, timing.sjw, timing.tseg2

    def _read_fd_timing(self) -> Tuple[Timing, Timing]:
        values = kodr.fd_timing_fields()
        self._call("CanGetCanFdTiming", *map(ctypes.byref, values))
        nominal, data = [
            Timing(b.value, t1.value, sjw.value, t2.value, None, 0.0)
            for b, t1, sjw, t2 in (values[:4], values[4:])
        ]
        return nominal, data

    def _start(self) -> None:
        self._device.set_receiver(self._number, self._on_received)
        self._receiving = True
        self._device.notify(self._number, self._where)
        self._notifying = True
        self._connect()

    def _connect(self) -> None:
        self._call("CanBusConnect")
        self._connected = True

    def _disconnect(self) -> None:
        self._drain()  # a unit drops what it holds when its channel leaves the bus
        self._call("CanBusDisconnect")
        self._connected = False

    def _release(self) -> None:
        """Everything `__init__` took, given back; failures are logged, not raised."""
        with self._receive_lock:
            self._closed = True
        with self._arrived:
            self._arrived.notify_all()
        device = self._device
        if self._receiving:
            device.set_receiver(self._number, None)
        steps: List[Tuple[bool, str, tuple]] = [
            (self._notifying, "CanStopNotifyEvent", (kodr.EVENT_RECEIVED,)),
            (self._connected, "CanBusDisconnect", ()),
        ]
        for needed, call, args in steps:
            if needed:
                try:
                    self._call(call, *args)
                except kodr.KodrResult as error:
                    LOG.warning("%s", error)
        self._receiving = self._notifying = self._connected = False
        if self._claimed:
            device.claimed.discard(self._number)
            self._claimed = False
        try:
            kodr.release(device)
        except kodr.KodrResult as error:
            LOG.warning("%s", error)
        _live_buses.discard(self)

    def shutdown(self) -> None:
        if self._closed:
            return
        super().shutdown()
        with self._config_lock:
            self._release()

    # --- configuration while open ---

    def _call(self, name: str, *args) -> None:
        self._device.call(name, self._number, *args, where=self._where)

    def _reconfigure(self, change: Callable[[], None]) -> None:
        """Runs `change` with the channel off the bus, as the device requires."""
        with self._config_lock:
            self._check_open()
            left = False
            try:
                if self._connected:
                    self._disconnect()
                    left = True
                change()
            except kodr.KodrResult as error:
                raise CanOperationError(str(error), error.code) from error
            finally:
                if left:
                    self._connect_again()

    def _connect_again(self) -> None:
        try:
            self._connect()
        except kodr.KodrResult as error:
            # Off the bus for good: every later receive reports it.
            self._fail(CanOperationError(str(error), error.code))
            raise self._failure from error

    def _apply_filters(self, filters: Optional[CanFilters]) -> None:
        acceptance = acceptance_for(filters)
        self._reconfigure(lambda: self._call("CanSetChannelAcceptance", *acceptance))

    @property
    def state(self) -> BusState:
        """From the channel status: error active, error passive, or bus off (ERROR)."""
        status, transmit_errors, receive_errors = (ctypes.c_int16() for _ in range(3))
        with self._config_lock:
            self._check_open()
            try:
                self._call(
                    "CanGetChannelStatus",
                    *map(ctypes.byref, (status, transmit_errors, receive_errors)),
                )
            except kodr.KodrResult as error:
                raise CanOperationError(str(error), error.code) from error
        return _STATES.get(status.value, BusState.ERROR)

    @state.setter
    def state(self, new_state: BusState) -> None:
        """ACTIVE takes part in the bus; PASSIVE only listens (the device's monitor mode)."""
        modes = {BusState.ACTIVE: kodr.MONITOR_OFF, BusState.PASSIVE: kodr.MONITOR_ON}
        if new_state not in modes:
            raise ValueError(f"{self._where}: the state can be ACTIVE or PASSIVE, not {new_state}")
        self._reconfigure(lambda: self._call("CanSetMonitorMode", modes[new_state]))

    # --- transmit ---

    def send(self, msg: Message, timeout: Optional[float] = None) -> None:
        """Sends one message; waits until it is acknowledged, at most `timeout` seconds
        (the device takes 10 ms to 60 s; None waits the longest)."""
        self._check_open()
        if msg.is_error_frame:
            raise CanOperationError(f"{self._where}: error frames cannot be sent")
        if msg.is_fd and not self._fd:
            raise CanOperationError(
                f"{self._where}: CAN FD messages need a bus opened with fd=True"
            )
        kind = kodr.MSG_CAN
        if msg.is_fd:
            kind = kodr.MSG_CANFD | (kodr.MSG_BRS if msg.bitrate_switch else 0)
        if msg.is_remote_frame:
            kind |= kodr.MSG_REMOTE
        if msg.is_extended_id:
            kind |= kodr.MSG_EXTENDED
        payload = b"" if msg.is_remote_frame else bytes(msg.data)
        length = msg.dlc if msg.is_remote_frame else len(payload)
        if length > kodr.DATA_SLOT:
            raise CanOperationError(f"{self._where}: {length} data bytes do not fit a message")
        slot = payload.ljust(kodr.DATA_SLOT, b"\0")
        low, high = kodr.TIMEOUT_RANGE_MS
        milliseconds = high if timeout is None else min(max(round(timeout * 1000), low), high)
        device = self._device
        with device.transmit_lock:
            if device.transmit_timeout_ms != milliseconds:
                code = device.library.CanSetTimeout(device.id, milliseconds)
                self._check(code, "CanSetTimeout")
                device.transmit_timeout_ms = milliseconds
            code = device.library.CanTransmit(
                device.id,
                self._number,
                1,
                (ctypes.c_uint32 * 1)(kind),
                (ctypes.c_uint32 * 1)(msg.arbitration_id),
                (ctypes.c_uint16 * 1)(length),
                (ctypes.c_uint8 * kodr.DATA_SLOT).from_buffer_copy(slot),
            )
        self._check(code, "CanTransmit")

    def _check(self, code: int, call: str) -> None:
        if code == kodr.SUCCESS:
            return
        text = f"{call} on {self._where}: {self._device.library.text(code)}"
        if code in (kodr.TIMEOUT, kodr.TRANSPORT_TIMEOUT):
            raise CanTimeoutError(text, code)
        raise CanOperationError(text, code)

    # --- receive ---

    def _on_received(self) -> None:
        """Called on the device's notification thread: takes what the channel holds."""
        try:
            self._drain()
        except CanError as error:
            self._fail(error)

    def _drain(self) -> None:
        with self._receive_lock:
            if self._closed:
                return
            messages = self._receive_all()
        if messages:
            self._deliver(messages)

    def _receive_all(self) -> List[Message]:
        arrays = self._arrays
        device = self._device
        messages: List[Message] = []
        while True:
            arrays.count.value = kodr.MAX_RECEIVE
            code = device.library.CanReceive(device.id, self._number, *arrays.arguments())
            now = time.time()
            if code == kodr.RECEIVE_OVERFLOW and not device.fd:
                # A unit delivers what it had before the overflow, then starts afresh.
                messages.extend(self._convert(arrays.count.value, now))
                messages.append(error_frame(code, now, self._where))
                continue
            self._check(code, "CanReceive")
            count = arrays.count.value
            messages.extend(self._convert(count, now))
            if count < kodr.MAX_RECEIVE:
                return messages

    def _convert(self, count: int, now: float) -> List[Message]:
        arrays = self._arrays
        messages = []
        for k in range(count):
            kind = arrays.types[k]
            timestamp = self._clock.wall(arrays.ticks[k], now)
            if arrays.errors[k]:
                # An error code on a message marks what went wrong before it (frames lost
                # to a full buffer); on its own it is the device's error report.
                messages.append(error_frame(arrays.errors[k], timestamp, self._where))
            if not kind & (kodr.MSG_CAN | kodr.MSG_CANFD):
                continue
            remote = bool(kind & kodr.MSG_REMOTE)
            messages.append(
                Message(
                    timestamp=timestamp,
                    arbitration_id=arrays.ids[k],
                    is_extended_id=bool(kind & kodr.MSG_EXTENDED),
                    is_remote_frame=remote,
                    is_fd=bool(kind & kodr.MSG_CANFD),
                    bitrate_switch=bool(kind & kodr.MSG_BRS),
                    dlc=arrays.lengths[k],
                    data=None if remote else arrays.payload(k),
                    channel=self._where,
                )
            )
        return messages

    def _deliver(self, messages: List[Message]) -> None:
        with self._arrived:
            self._queue.extend(messages)
            excess = len(self._queue) - self._receive_buffer
            for _ in range(max(excess, 0)):
                self._queue.popleft()
            if excess > 0:
                self._dropped += excess
            self._last_activity = time.monotonic()
            self._arrived.notify_all()

    def _fail(self, error: CanError) -> None:
        with self._arrived:
            if self._failure is None:
                self._failure = error
            self._arrived.notify_all()

    def _check_open(self) -> None:
        if self._closed:
            raise CanOperationError(f"{self._where}: the bus is shut down")

    def _check_health(self) -> None:
        try:
            self.state  # pylint: disable=pointless-statement
        except CanOperationError as error:
            self._fail(error)
        self._last_activity = time.monotonic()

    def _recv_internal(self, timeout: Optional[float]) -> Tuple[Optional[Message], bool]:
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            with self._arrived:
                if self._dropped:
                    LOG.warning(
                        "%s: %d received messages dropped, read faster", self._where, self._dropped
                    )
                    self._dropped = 0
                if self._queue:
                    return self._queue.popleft(), False
                if self._failure is not None:
                    raise self._failure
                self._check_open()
                now = time.monotonic()
                if deadline is not None and now >= deadline:
                    return None, False
                until_check = self._last_activity + HEALTH_CHECK_SECONDS - now
                wait = until_check if deadline is None else min(deadline - now, until_check)
                self._arrived.wait(max(wait, 0.0))
                silent_since = self._last_activity
                due = not self._queue and time.monotonic() >= silent_since + HEALTH_CHECK_SECONDS
            if due:
                self._check_health()

    @staticmethod
    def _detect_available_configs() -> List[AutoDetectedConfig]:
        try:
            lib = kodr.load()
        except kodr.LibraryNotFound:
            return []
        configs: List[AutoDetectedConfig] = []
        for name in kodr.device_names(lib):
            try:
                device = kodr.acquire(lib, name)
            except kodr.KodrResult:
                continue
            configs += [
                {"interface": "kodr", "channel": f"{name}:{c}"} for c in range(device.channels)
            ]
            try:
                kodr.release(device)
            except kodr.KodrResult as error:
                LOG.warning("%s", error)
        return configs
