"""The python-can interface `kodr`: one channel of a kodr board or network unit."""

import atexit
import ctypes
import logging
import weakref
from dataclasses import dataclass
from typing import Any, List, Optional, Tuple

import can
from can import BusABC, BusState, Message
from can.exceptions import (
    CanInitializationError,
    CanInterfaceNotImplementedError,
    CanOperationError,
)
from can.typechecking import AutoDetectedConfig, CanFilters

from kodr_can import channel as shared
from kodr_can import library as kodr
from kodr_can.inbox import Inbox
from kodr_can.ticks import BOARD_TICK_SECONDS, UNIT_TICK_SECONDS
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

DEFAULT_RECEIVE_BUFFER = 65536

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


_live_buses: "weakref.WeakSet[KodrBus]" = weakref.WeakSet()


@atexit.register
def _shut_down_live_buses() -> None:
    # The library's notification threads must not call into an interpreter that is going.
    for bus in list(_live_buses):
        bus.shutdown()


class KodrBus(BusABC):
    """A channel of a kodr device, e.g. ``can.Bus(interface="kodr", channel="CAN000:0")``.

    Several buses of one process may share a channel; each sees what the others send.

    :param channel: ``"DEVICE:CHANNEL"`` (device name as registered, channel from 0).
    :param bitrate: nominal bit rate; None keeps the channel's current timing.
    :param fd: CAN FD (boards only); sets the nominal and the data phase together.
    :param data_bitrate: CAN FD data phase bit rate; None keeps the current one.
    :param sample_point, data_sample_point: wanted sample points (0.875 and 0.75).
    :param sjw, data_sjw: sync jump widths; None takes the widest allowed.
    :param timing: an explicit :class:`can.BitTiming` for the nominal phase instead.
    :param receive_own_messages: receive the messages this bus sent (``is_rx`` False).
    :param library: path of libkodr.so (else $KODR_LIBRARY, then the loader's search).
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
        receive_own_messages: bool = False,
        library: Optional[str] = None,
        receive_buffer: int = DEFAULT_RECEIVE_BUFFER,
        **kwargs: Any,
    ):
        name, number = parse_channel(channel)
        request = _TimingRequest(
            bitrate, bool(fd), data_bitrate, sample_point, data_sample_point, sjw, data_sjw, timing
        )
        self._where = f"{name}:{number}"
        self._closed = False
        self._listening = False
        self._inbox = Inbox(self._where, receive_buffer, bool(receive_own_messages))
        self._channel: Optional[shared.Channel] = None
        try:
            lib = kodr.load(library)
        except kodr.LibraryNotFound as error:
            self._inbox.close()
            raise CanInterfaceNotImplementedError(str(error)) from error
        try:
            self._device = kodr.acquire(lib, name)
        except kodr.KodrResult as error:
            self._inbox.close()
            raise CanInitializationError(str(error), error.code) from error
        try:
            with self._device.lock:
                self._open(number, request)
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

    def _open(self, number: int, request: _TimingRequest) -> None:
        device = self._device
        if not 0 <= number < device.channel_count:
            raise CanInitializationError(
                f"{self._where}: {device.name} has channels 0 to {device.channel_count - 1}"
            )
        self._profile = _BOARD if device.fd else _UNIT
        if request.fd and self._profile.data is None:
            raise CanInitializationError(
                f"{self._where}: CAN FD is not supported by {device.name}, a "
                f"{self._profile.description}"
            )
        self._fd = request.fd
        self._channel = shared.join(device, number, self._profile.seconds_per_tick)
        self.channel_info = f"kodr {self._where} ({self._profile.description})"
        wanted = self._wanted_timing(request)
        if wanted is None:
            return
        call, fields = wanted
        if not self._channel.started:
            self._channel.call(call, *fields)
            return
        # A second bus takes the channel as the first one set it.
        current = self._read_timing(call)
        if current != fields:
            raise CanInitializationError(
                f"{self._where} is open in this process with the bit timing {current}; a "
                f"second bus on it cannot change that to {fields}"
            )

    def _wanted_timing(self, request: _TimingRequest) -> Optional[Tuple[str, tuple]]:
        """The timing call and values the request asks for; the rest of the timing stays as
        it is."""
        nominal = self._nominal_timing(request)
        if not self._fd:
            return None if nominal is None else ("CanSetCanTiming", self._timing_fields(nominal))
        current = self._read_timing("CanSetCanFdTiming")
        data = current[4:]
        if request.data_bitrate is not None:
            found = find_timing(
                self._profile.data,
                request.data_bitrate,
                request.data_sample_point,
                request.data_sjw,
            )
            data = self._timing_fields(found)
        nominal_fields = current[:4] if nominal is None else self._timing_fields(nominal)
        return "CanSetCanFdTiming", nominal_fields + data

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

    def _read_timing(self, set_call: str) -> tuple:
        """What the getter of `set_call` reads, in the order the setter takes."""
        phase = (ctypes.c_uint32, ctypes.c_uint16, ctypes.c_uint16, ctypes.c_uint16)
        fd = set_call == "CanSetCanFdTiming"
        values = [kind() for kind in phase * (2 if fd else 1)]
        self._channel.call(set_call.replace("Set", "Get"), *map(ctypes.byref, values))
        return tuple(v.value for v in values)

    def _start(self) -> None:
        self._channel.attach(self._inbox, self._listening)
        if not self._channel.started:
            self._channel.start()

    def _release(self) -> None:
        """Everything `__init__` took, given back; failures are logged, not raised."""
        self._closed = True
        self._inbox.close()
        failures: List[Exception] = []
        if self._channel is not None:
            failures += self._channel.leave(self._inbox)
            self._channel = None
        try:
            kodr.release(self._device)
        except kodr.KodrResult as error:
            failures.append(error)
        for failure in failures:
            LOG.warning("%s", failure)
        _live_buses.discard(self)

    def shutdown(self) -> None:
        if self._closed:
            return
        super().shutdown()
        self._release()

    # --- settings ---

    def _settle(self, change) -> None:
        self._check_open()
        try:
            change()
        except kodr.KodrResult as error:
            raise CanOperationError(str(error), error.code) from error

    def _apply_filters(self, filters: Optional[CanFilters]) -> None:
        self._settle(lambda: self._channel.set_filters(self._inbox, filters))

    @property
    def state(self) -> BusState:
        """From the channel status: error active, error passive, or bus off (ERROR); a bus
        set to only listen is PASSIVE unless the channel is bus off."""
        self._check_open()
        try:
            status = self._channel.status()[0]
        except kodr.KodrResult as error:
            raise CanOperationError(str(error), error.code) from error
        state = _STATES.get(status, BusState.ERROR)
        return BusState.PASSIVE if self._listening and state == BusState.ACTIVE else state

    @state.setter
    def state(self, new_state: BusState) -> None:
        """ACTIVE takes part in the bus; PASSIVE only listens. The channel switches to the
        device's monitor mode while every bus on it listens only."""
        if new_state not in (BusState.ACTIVE, BusState.PASSIVE):
            raise ValueError(f"{self._where}: the state can be ACTIVE or PASSIVE, not {new_state}")
        listening = new_state == BusState.PASSIVE
        self._settle(lambda: self._channel.set_listening(self._inbox, listening))
        self._listening = listening

    # --- transmit ---

    def send(self, msg: Message, timeout: Optional[float] = None) -> None:
        """Sends one message; waits until it is acknowledged, at most `timeout` seconds
        (the device takes 10 ms to 60 s; None waits the longest)."""
        self._check_open()
        if msg.is_error_frame:
            raise CanOperationError(f"{self._where}: error frames cannot be sent")
        if self._listening:
            raise CanOperationError(f"{self._where}: the bus only listens (state PASSIVE)")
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
        low, high = kodr.TIMEOUT_RANGE_MS
        milliseconds = high if timeout is None else min(max(round(timeout * 1000), low), high)
        self._channel.transmit(self._inbox, msg, kind, milliseconds)

    # --- receive ---

    def _check_open(self) -> None:
        if self._closed:
            raise CanOperationError(f"{self._where}: the bus is shut down")

    def _check_health(self) -> None:
        try:
            self.state  # pylint: disable=pointless-statement
        except CanOperationError as error:
            self._inbox.report(error)

    def _recv_internal(self, timeout: Optional[float]) -> Tuple[Optional[Message], bool]:
        return self._inbox.get(timeout, self._check_health), False

    def fileno(self) -> int:
        """Readable while messages wait for :meth:`recv`; -1 once the bus is shut down."""
        return self._inbox.fileno()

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
                {"interface": "kodr", "channel": f"{name}:{c}"} for c in range(device.channel_count)
            ]
            try:
                kodr.release(device)
            except kodr.KodrResult as error:
                LOG.warning("%s", error)
        return configs
