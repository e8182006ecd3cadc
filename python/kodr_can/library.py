"""libkodr.so through ctypes: where it is found, the prototypes of the calls used here,
result texts, and devices shared by every bus of the process."""

import ctypes
import ctypes.util
import os
import threading
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple

from kodr_can.version import VERSION

LIBRARY_ENV = "KODR_LIBRARY"
LIBRARY_NAME = "libkodr.so"

# Result codes this package acts on.
SUCCESS = 0
NO_MORE_DEVICE = 10051
NOT_SUPPORTED = 20001
IN_USE_BY_OTHER_PROCESS = 20003
RECEIVE_OVERFLOW = 20220
TIMEOUT = 20250
TRANSPORT_TIMEOUT = 22016

# Message type bits.
MSG_CAN = 0x01
MSG_CANFD = 0x02
MSG_REMOTE = 0x04
MSG_BRS = 0x08
MSG_STANDARD = 0x10
MSG_EXTENDED = 0x20

MAX_RECEIVE = 170
DATA_SLOT = 64
TEXT_BUFFER = 256
EVENT_RECEIVED = 1
MONITOR_OFF = 0
MONITOR_ON = 1
TIMEOUT_RANGE_MS = (10, 60000)

CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_int16, ctypes.c_uint16, ctypes.c_uint16, ctypes.c_void_p)

_i16 = ctypes.c_int16
_u16 = ctypes.c_uint16
_u32 = ctypes.c_uint32
_p = ctypes.POINTER
_PROTOTYPES = {
    "CanInit": (ctypes.c_char_p, _p(_i16)),
    "CanExit": (_i16,),
    "CanGetErrorString": (_u32, ctypes.c_char_p),
    "CanSetTimeout": (_i16, _u32),
    "CanSetMonitorMode": (_i16, _u16, _u16),
    "CanSetCanTiming": (_i16, _u16, _u32, _u16, _u16, _u16),
    "CanGetCanTiming": (_i16, _u16, _p(_u32), _p(_u16), _p(_u16), _p(_u16)),
    "CanSetCanFdTiming": (_i16, _u16, _u32, _u16, _u16, _u16, _u32, _u16, _u16, _u16),
    "CanGetCanFdTiming": (_i16, _u16) + (_p(_u32), _p(_u16), _p(_u16), _p(_u16)) * 2,
    "CanSetChannelAcceptance": (_i16, _u16, _u32, _u32, _u32),
    "CanGetChannelAcceptance": (_i16, _u16, _p(_u32), _p(_u32), _p(_u32)),
    "CanBusConnect": (_i16, _u16),
    "CanBusDisconnect": (_i16, _u16),
    "CanGetChannelStatus": (_i16, _u16, _p(_i16), _p(_i16), _p(_i16)),
    "CanTransmit": (_i16, _u16, _u32, _p(_u32), _p(_u32), _p(_u16), _p(ctypes.c_uint8)),
    "CanReceive": (
        _i16,
        _u16,
        _p(_u32),
        _p(_u32),
        _p(_u32),
        _p(_u16),
        _p(ctypes.c_uint8),
        _p(_u32),
        _p(ctypes.c_uint64),
    ),
    "CanNotifyEvent": (_i16, _u16, _u16, CALLBACK, ctypes.c_void_p),
    "CanStopNotifyEvent": (_i16, _u16, _u16),
    "CanQueryDeviceName": (ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p),
    "CanGetMaxChannels": (_i16, _p(_u16), _p(_u16)),
}


def fd_timing_fields() -> list:
    """Variables for the eight values of CanGetCanFdTiming."""
    phase = (ctypes.c_uint32, ctypes.c_uint16, ctypes.c_uint16, ctypes.c_uint16)
    return [field() for field in phase * 2]


class LibraryNotFound(OSError):
    """No candidate path gave a loadable libkodr.so with every call this package uses."""


class KodrResult(Exception):
    """A nonzero result code of a library call, with the library's own text."""

    def __init__(self, call: str, where: str, code: int, text: str):
        super().__init__(f"{call} on {where}: {text}")
        self.call = call
        self.code = code
        self.text = text


def library_candidates(explicit: Optional[str] = None) -> Iterator[str]:
    """Where to look, in order: the path given by the caller, $KODR_LIBRARY, then the
    dynamic loader's search for the library of this package's major version, for any
    version, and for the development name."""
    yield from (path for path in (explicit, os.environ.get(LIBRARY_ENV)) if path)
    if VERSION is not None:
        yield f"{LIBRARY_NAME}.{VERSION.split('.')[0]}"
    found = ctypes.util.find_library("kodr")
    if found:
        yield found
    yield LIBRARY_NAME


class Library:
    def __init__(self, path: str):
        self.path = path
        self._dll = ctypes.CDLL(path)
        for name, argtypes in _PROTOTYPES.items():
            function = getattr(self._dll, name)  # AttributeError: an older library
            function.argtypes = argtypes
            function.restype = ctypes.c_uint32
            setattr(self, name, function)

    def text(self, code: int) -> str:
        buffer = ctypes.create_string_buffer(TEXT_BUFFER)
        if self.CanGetErrorString(code, buffer) != SUCCESS:
            return f"result {code}"
        return buffer.value.decode("utf-8", errors="replace")

    def check(self, call: str, where: str, code: int) -> None:
        if code != SUCCESS:
            raise KodrResult(call, where, code, self.text(code))


_libraries: Dict[str, Library] = {}  # by path
# By what chose them (the argument and $KODR_LIBRARY): the loader's search runs programs.
_chosen: Dict[Tuple[Optional[str], Optional[str]], Library] = {}
_libraries_lock = threading.Lock()


def load(explicit: Optional[str] = None) -> Library:
    """The library of the first candidate that loads; loaded once per path."""
    choice = (explicit, os.environ.get(LIBRARY_ENV))
    failures = []
    with _libraries_lock:
        if choice in _chosen:
            return _chosen[choice]
        for path in library_candidates(explicit):
            library = _libraries.get(path)
            if library is None:
                try:
                    library = Library(path)
                except (OSError, AttributeError) as error:
                    failures.append(f"{path}: {error}")
                    continue
                _libraries[path] = library
            _chosen[choice] = library
            return library
    raise LibraryNotFound(
        f"cannot load {LIBRARY_NAME} (install it where the loader looks, or set "
        f"{LIBRARY_ENV} to its path): " + "; ".join(failures)
    )


# One C callback for the whole process: the library may keep calling a callback after its
# channel stopped notifying, so it must never be freed. It hands each event to the receiver
# registered for (device identifier, channel).
_receivers: Dict[Tuple[int, int], Callable[[], None]] = {}


@CALLBACK
def _on_event(device_id: int, event_type: int, channel: int, _user: Optional[int]) -> None:
    receiver = _receivers.get((device_id, channel))
    if receiver is not None and event_type == EVENT_RECEIVED:
        receiver()


class Device:
    """One CanInit of a device name, shared by the buses of this process on its channels;
    the last bus to let go closes it."""

    def __init__(self, library: Library, name: str):
        self.library = library
        self.name = name
        identifier = ctypes.c_int16(-1)
        library.check("CanInit", name, library.CanInit(name.encode(), ctypes.byref(identifier)))
        self.id = identifier.value
        self.users = 0
        # Channels a bus of this process has open (kodr_can.channel.Channel); the lock
        # also keeps a channel's opening and closing apart.
        self.channels: Dict[int, Any] = {}
        self.lock = threading.RLock()
        self.transmit_lock = threading.Lock()  # the transmit timeout is per device
        self.transmit_timeout_ms: Optional[int] = None
        try:
            first, second = ctypes.c_uint16(), ctypes.c_uint16()
            self.call("CanGetMaxChannels", ctypes.byref(first), ctypes.byref(second))
            self.channel_count = first.value
            self.fd = self._probe_fd()
        except KodrResult:
            library.CanExit(self.id)
            raise

    def _probe_fd(self) -> bool:
        # Only a CAN FD controller has a CAN FD timing to read; units refuse with 20001.
        values = fd_timing_fields()
        code = self.library.CanGetCanFdTiming(self.id, 0, *map(ctypes.byref, values))
        if code == NOT_SUPPORTED:
            return False
        self.library.check("CanGetCanFdTiming", self.name, code)
        return True

    def call(self, name: str, *args, where: Optional[str] = None) -> None:
        function = getattr(self.library, name)
        self.library.check(name, where or self.name, function(self.id, *args))

    def set_receiver(self, channel: int, receiver: Optional[Callable[[], None]]) -> None:
        if receiver is None:
            _receivers.pop((self.id, channel), None)
        else:
            _receivers[(self.id, channel)] = receiver

    def notify(self, channel: int, where: str) -> None:
        # The library names a device's notification event after the thread that first
        # enables it, and boards that share an event lose each other's wake-ups: each
        # enable runs on a thread of its own.
        results = []
        enable = threading.Thread(
            target=lambda: results.append(
                self.library.CanNotifyEvent(self.id, channel, EVENT_RECEIVED, _on_event, None)
            )
        )
        enable.start()
        enable.join()
        self.library.check("CanNotifyEvent", where, results[0])


_devices: Dict[Tuple[str, str], Device] = {}
_devices_lock = threading.Lock()


def acquire(library: Library, name: str) -> Device:
    with _devices_lock:
        device = _devices.get((library.path, name))
        if device is None:
            device = Device(library, name)
            _devices[(library.path, name)] = device
        device.users += 1
        return device


def release(device: Device) -> None:
    """Raises KodrResult when closing the device fails; it counts as closed all the same."""
    with _devices_lock:
        device.users -= 1
        if device.users > 0:
            return
        del _devices[(device.library.path, device.name)]
    device.library.check("CanExit", device.name, device.library.CanExit(device.id))


def device_names(library: Library) -> List[str]:
    """Registered device names in registry order, skipping those held by another process."""
    names = []
    for index in range(0x10000):
        name = ctypes.create_string_buffer(100)
        board = ctypes.create_string_buffer(TEXT_BUFFER)
        code = library.CanQueryDeviceName(index, name, board)
        if code == IN_USE_BY_OTHER_PROCESS:
            continue
        if code != SUCCESS:
            break
        names.append(name.value.decode("utf-8", errors="replace"))
    return names
