"""python-can's back-to-back contract tests (upstream/back2back_test.py, unmodified) against
kodr-sim: two channels of a board, both buses on one channel, a unit's channels, and
python-can's ThreadSafeBus, with CAN FD on where the device has it and off.

Where a test cannot apply to a variant (CAN FD on a bus opened without it, or on a classic
unit), the variant checks the refusal instead, as upstream's own variants do. Buses that
share a channel need another node on the bus to acknowledge their frames, as on a real
bus: those variants open one on a board of its own."""

from unittest import mock

import can
import pytest

from upstream import back2back_test as upstream


@pytest.fixture(autouse=True, scope="module")
def _simulator(sim):  # pylint: disable=unused-argument
    yield


class _Kodr:
    INTERFACE_1 = INTERFACE_2 = "kodr"
    PARTNER = None  # a channel that only acknowledges
    FD = True
    # Every upstream wait of TIMEOUT expects a message and ends when it comes: a generous
    # one costs nothing here and keeps a loaded machine from failing a test.
    TIMEOUT = 10.0

    def setUp(self):
        if not self.FD:
            patcher = mock.patch.object(upstream, "TEST_CAN_FD", False)
            patcher.start()
            self.addCleanup(patcher.stop)
        if self.PARTNER is not None:
            partner = can.Bus(
                interface="kodr", channel=self.PARTNER, bitrate=self.BITRATE, fd=self.FD
            )
            self.addCleanup(partner.shutdown)
        super().setUp()


class _Classic(_Kodr):
    FD = False

    def test_fd_message(self):
        with self.assertRaisesRegex(can.CanOperationError, "need a bus opened with fd=True"):
            super().test_fd_message()

    def test_fd_message_with_brs(self):
        with self.assertRaisesRegex(can.CanOperationError, "need a bus opened with fd=True"):
            super().test_fd_message_with_brs()


class _Unit(_Classic):
    def test_remote_message(self):
        # A unit sends remote frames only without a length.
        with self.assertRaisesRegex(can.CanOperationError, r"Error Code 20160"):
            super().test_remote_message()

    def test_fd_message(self):
        with self.assertRaisesRegex(can.CanInitializationError, "CAN FD is not supported"):
            can.Bus(interface="kodr", channel=self.CHANNEL_1, fd=True)
        super().test_fd_message()


class TestBoardChannels(_Kodr, upstream.Back2BackTestCase):
    CHANNEL_1, CHANNEL_2 = "CAN000:0", "CAN000:1"


class TestBoardChannelsClassic(_Classic, upstream.Back2BackTestCase):
    CHANNEL_1, CHANNEL_2 = "CAN000:0", "CAN000:1"


class TestOneBoardChannel(_Kodr, upstream.Back2BackTestCase):
    CHANNEL_1 = CHANNEL_2 = "CAN000:0"
    PARTNER = "CAN001:0"


class TestOneBoardChannelClassic(_Classic, upstream.Back2BackTestCase):
    CHANNEL_1 = CHANNEL_2 = "CAN000:0"
    PARTNER = "CAN001:0"


class TestUnitChannels(_Unit, upstream.Back2BackTestCase):
    CHANNEL_1, CHANNEL_2 = "NET000:0", "NET000:1"


class TestOneUnitChannel(_Unit, upstream.Back2BackTestCase):
    CHANNEL_1 = CHANNEL_2 = "NET000:0"
    PARTNER = "CAN001:0"


# python-can compares the messages of its thread tests including their channel, so both
# buses are on one channel there, as python-can runs them itself.
class TestThreadSafeBusOnOneBoardChannel(_Kodr, upstream.TestThreadSafeBus):
    CHANNEL_1 = CHANNEL_2 = "CAN000:0"
    PARTNER = "CAN001:0"


class TestThreadSafeBusOnOneUnitChannel(_Unit, upstream.TestThreadSafeBus):
    CHANNEL_1 = CHANNEL_2 = "NET000:0"
    PARTNER = "CAN001:0"
