"""The messages waiting for one bus: a bounded queue that `recv()` waits on, with a
descriptor that is readable exactly while messages (or an error) wait, for event loops."""

import collections
import logging
import os
import threading
import time
from typing import Callable, Deque, Iterable, Optional

from can import Message
from can.exceptions import CanError, CanOperationError

LOG = logging.getLogger(__name__)

# With nothing received for this long, a waiting receive asks the device for the channel
# status, so that a device that went away is reported instead of waited for forever.
HEALTH_CHECK_SECONDS = 1.0


class Inbox:
    def __init__(self, where: str, capacity: int, receive_own: bool):
        self.where = where
        self.receive_own = receive_own
        self._capacity = capacity
        self._queue: Deque[Message] = collections.deque()
        self._dropped = 0
        self._failure: Optional[CanError] = None  # raised by every later get()
        self._trouble: Optional[CanError] = None  # raised by the next get() only
        self._closed = False
        self._arrived = threading.Condition()
        self._last_activity = time.monotonic()
        # One byte in the pipe while something waits: level-triggered readiness.
        self._ready_read, self._ready_write = os.pipe()
        os.set_blocking(self._ready_read, False)
        os.set_blocking(self._ready_write, False)
        self._ready = False

    def fileno(self) -> int:
        with self._arrived:
            return -1 if self._closed else self._ready_read

    def put(self, messages: Iterable[Message]) -> None:
        with self._arrived:
            if self._closed:
                return
            self._queue.extend(messages)
            excess = len(self._queue) - self._capacity
            for _ in range(max(excess, 0)):
                self._queue.popleft()
            self._dropped += max(excess, 0)
            self._last_activity = time.monotonic()
            self._set_ready(bool(self._queue))
            self._arrived.notify_all()

    def fail(self, error: CanError) -> None:
        """The bus can never receive again."""
        with self._arrived:
            if self._failure is None:
                self._failure = error
            self._set_ready(True)
            self._arrived.notify_all()

    def report(self, error: CanError) -> None:
        """The device cannot be reached now; the next `get()` raises it, later ones go on
        receiving, so a device that comes back (a unit the library connects again by
        itself) serves the same bus."""
        with self._arrived:
            if self._trouble is None:
                self._trouble = error
            self._set_ready(True)
            self._arrived.notify_all()

    def _waiting_error(self) -> bool:
        return self._failure is not None or self._trouble is not None

    def close(self) -> None:
        """Wakes every waiting `get()`; the descriptor is closed."""
        with self._arrived:
            if self._closed:
                return
            self._closed = True
            self._queue.clear()
            os.close(self._ready_read)
            os.close(self._ready_write)
            self._arrived.notify_all()

    def _set_ready(self, ready: bool) -> None:
        if ready == self._ready or self._closed:
            return
        if ready:
            os.write(self._ready_write, b"\0")
        else:
            os.read(self._ready_read, 1)
        self._ready = ready

    def get(self, timeout: Optional[float], check_health: Callable[[], None]) -> Optional[Message]:
        """The oldest message, or None after `timeout` seconds (None: no limit). After a
        quiet second `check_health` runs; it reports a device it cannot reach through
        `report()`."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            with self._arrived:
                if self._dropped:
                    LOG.warning(
                        "%s: %d received messages dropped, read faster", self.where, self._dropped
                    )
                    self._dropped = 0
                if self._queue:
                    message = self._queue.popleft()
                    self._set_ready(bool(self._queue) or self._waiting_error())
                    return message
                if self._failure is not None:
                    raise self._failure
                if self._trouble is not None:
                    trouble, self._trouble = self._trouble, None
                    self._set_ready(False)
                    raise trouble
                if self._closed:
                    raise CanOperationError(f"{self.where}: the bus is shut down")
                now = time.monotonic()
                if deadline is not None and now >= deadline:
                    return None
                until_check = self._last_activity + HEALTH_CHECK_SECONDS - now
                wait = until_check if deadline is None else min(deadline - now, until_check)
                self._arrived.wait(max(wait, 0.0))
                quiet_until = self._last_activity + HEALTH_CHECK_SECONDS
                due = not self._queue and time.monotonic() >= quiet_until
                if due:
                    self._last_activity = time.monotonic()
            if due:
                check_health()
