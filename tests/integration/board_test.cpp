// Every exported function on a simulated board, through the driver requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "integration/library_fixture.h"
#include "platform/driver_device.h"
#include "platform/process.h"
#include "protocol/device_class.h"
#include "protocol/driver_requests.h"

namespace kodr::test {
namespace {

using namespace std::chrono_literals;
namespace driver = protocol::driver;

// For the tests that run the simulator as a process of its own. Both channels share one bus, as
// neither is given another.
constexpr const char* kOneBoard = "[board CAN000]\nchannels = 2\n";
// CAN010 sits on a bus of its own, so nothing CAN000 sends can reach it, and it has device type
// 10, whose first close is final however often it was opened.
constexpr const char* kTwoBoards =
    "[board CAN000]\ndevice_id = 0\nchannels = 2\n"
    "[board CAN010]\ndevice_id = 10\ndevice_type = 10\nchannels = 1\nbus = other\n"
    "[bus other]\n";

// Fixture of the tests that need both boards; tests with other buses or boards use LibraryFixture
// directly and start their own simulator.
class BoardTest : public LibraryFixture {
 protected:
  void SetUp() override { StartSimulator(kTwoBoards); }
  // Puts both channels on the bus: tests send on channel 0 and read on channel 1, which also
  // acknowledges the frames. A failed assertion here leaves only this helper, not the test that
  // called it.
  void Connect(int16_t id) {
    for (uint16_t ch = 0; ch < 2; ++ch) ASSERT_EQ(CanBusConnect(id, ch), KODR_SUCCESS);
  }
};

// CAN000 counts its opens: two opens need two closes, and only the third close finds the id
// invalid. CAN010 is opened twice as well, but its first close already ends it.
TEST_F(BoardTest, OpensAreCountedAndDeviceType10ClosesAtOnce) {
  const int16_t id = Open("CAN000");
  EXPECT_EQ(id, 0);
  EXPECT_EQ(Open("CAN000"), 0);
  EXPECT_EQ(CanExit(id), KODR_SUCCESS);
  EXPECT_EQ(CanSetTimeout(id, 100), KODR_SUCCESS);  // still open for its other user
  EXPECT_EQ(CanExit(id), KODR_SUCCESS);
  EXPECT_EQ(CanExit(id), KODR_INVALID_ID);

  const int16_t ten = Open("CAN010");
  EXPECT_EQ(Open("CAN010"), ten);
  EXPECT_EQ(CanExit(ten), KODR_SUCCESS);
  EXPECT_EQ(CanExit(ten), KODR_INVALID_ID);
}

// Each call breaks one more rule than the check it expects to fail, or only that one, which pins
// the order: id, then pointers, then count, then the length of each message.
TEST_F(BoardTest, TransmitAndReceiveChecksComeInOrder) {
  const int16_t id = Open("CAN000");
  Messages m(KODR_MAX_TRANSMIT + 1);
  // Every pointer is null too, so this answer shows that the id is looked at first.
  EXPECT_EQ(CanTransmit(-1, 0, 1, nullptr, nullptr, nullptr, nullptr), KODR_INVALID_ID);
  // A null data pointer is refused even with a count of zero.
  EXPECT_EQ(CanTransmit(id, 0, 0, m.types.data(), m.ids.data(), m.lengths.data(), nullptr),
            KODR_INVALID_BUFFER);
  // The arrays have room for one message beyond the limit, so the count alone is at fault here.
  EXPECT_EQ(CanTransmit(id, 0, 91, m.types.data(), m.ids.data(), m.lengths.data(), m.data.data()),
            KODR_MESSAGE_COUNT_RANGE);
  // The bad length is in the last of the three messages, so a check of the first one only would
  // miss it. It stays in place for the zero-count call further down.
  m.lengths[2] = 65;
  EXPECT_EQ(CanTransmit(id, 0, 3, m.types.data(), m.ids.data(), m.lengths.data(), m.data.data()),
            KODR_DATA_LENGTH_RANGE);
  // Beyond the count nothing is looked at; zero messages reach the driver, which
  // refuses a channel that is not on the bus.
  EXPECT_EQ(CanTransmit(id, 0, 0, m.types.data(), m.ids.data(), m.lengths.data(), m.data.data()),
            KODR_BUS_NOT_CONNECTED);
  uint32_t count = KODR_MAX_RECEIVE + 1;
  EXPECT_EQ(CanReceive(id, 0, &count, m.types.data(), m.ids.data(), m.lengths.data(), m.data.data(),
                       m.errors.data(), m.ticks.data()),
            KODR_MESSAGE_COUNT_RANGE);
  EXPECT_EQ(CanReceive(id, 0, nullptr, m.types.data(), m.ids.data(), m.lengths.data(),
                       m.data.data(), m.errors.data(), m.ticks.data()),
            KODR_INVALID_BUFFER);
  // The count goes in as the room in the arrays and comes back as the number of frames. Unlike a
  // transmit, a receive on a channel off the bus succeeds and reports zero frames.
  count = KODR_MAX_RECEIVE;
  EXPECT_EQ(CanReceive(id, 0, &count, m.types.data(), m.ids.data(), m.lengths.data(), m.data.data(),
                       m.errors.data(), m.ticks.data()),
            KODR_SUCCESS);
  EXPECT_EQ(count, 0u);
}

// Sends one full transmit that mixes classic, FD, standard and extended frames, then compares
// every field on the other channel.
TEST_F(BoardTest, NinetyFramesArriveInOrderIntactWithRisingTicks) {
  const int16_t id = Open("CAN000");
  Connect(id);
  Messages m(KODR_MAX_TRANSMIT);
  for (uint32_t k = 0; k < KODR_MAX_TRANSMIT; ++k) {
    m.ids[k] = 0x100 + k;
    // Classic lengths run from 0 to 8. Frame 10 gets length 1, while frame 12 would get 3 but
    // becomes an FD frame of 64 bytes below.
    m.lengths[k] = static_cast<uint16_t>(k % 9);
    if (k % 3 == 0) {
      m.types[k] = KODR_MSG_CANFD | KODR_MSG_BRS;
      m.lengths[k] = 64;
    }
    if (k % 5 == 0) {
      // The flag is added, not assigned, so that a frame such as 15, divisible by 3 and by 5,
      // stays an FD frame and becomes extended as well.
      m.types[k] |= KODR_MSG_EXTENDED;
      m.ids[k] = 0x1ABC0000 + k;
    }
    // The first byte moves by 7 from frame to frame, so data landing in a neighbour's slot shows.
    // The cast wraps at 256: frame 40 starts at 280, stored as 24.
    for (uint32_t b = 0; b < m.lengths[k]; ++b) m.slot(k)[b] = static_cast<uint8_t>(k * 7 + b);
  }
  ASSERT_EQ(CanTransmit(id, 0, KODR_MAX_TRANSMIT, m.types.data(), m.ids.data(), m.lengths.data(),
                        m.data.data()),
            KODR_SUCCESS);
  const Messages got = ReceiveAll(id, 1, KODR_MAX_TRANSMIT);
  // Must hold before the loop, which indexes the received arrays by the number of frames sent.
  ASSERT_EQ(got.ids.size(), KODR_MAX_TRANSMIT);
  for (uint32_t k = 0; k < KODR_MAX_TRANSMIT; ++k) {
    EXPECT_EQ(got.ids[k], m.ids[k]) << k;
    // The standard flag is masked out because a received frame may carry it where the sent type
    // did not.
    EXPECT_EQ(got.types[k] & ~KODR_MSG_STANDARD, m.types[k]) << k;
    ASSERT_EQ(got.lengths[k], m.lengths[k]) << k;
    EXPECT_EQ(std::memcmp(got.data.data() + k * KODR_DATA_SLOT, m.slot(k), m.lengths[k]), 0) << k;
    if (k > 0) {
      // Neighbouring frames may share a tick, so equality is allowed here; the check after the
      // loop makes sure that the ticks moved at all.
      EXPECT_GE(got.ticks[k], got.ticks[k - 1]) << k;
    }
  }
  EXPECT_GT(got.ticks.back(), got.ticks.front());
}

TEST_F(BoardTest, ReceivedMessageChangesOnlyItsLengthOfTheSlot) {
  const int16_t id = Open("CAN000");
  Connect(id);
  Messages m(1);
  m.lengths[0] = 3;
  std::memcpy(m.slot(0), "\x01\x02\x03", 3);
  ASSERT_EQ(CanTransmit(id, 0, 1, m.types.data(), m.ids.data(), m.lengths.data(), m.data.data()),
            KODR_SUCCESS);
  Messages r(1);
  // A filler that the frame does not contain, so that every byte written past its three shows up.
  std::memset(r.data.data(), 0xEE, KODR_DATA_SLOT);
  ASSERT_TRUE(Eventually([&] {
    // Set again on each try, because the call overwrites it: after a try that found nothing it
    // would be 0 and leave no room for the frame.
    uint32_t n = 1;
    return CanReceive(id, 1, &n, r.types.data(), r.ids.data(), r.lengths.data(), r.data.data(),
                      r.errors.data(), r.ticks.data()) == KODR_SUCCESS &&
           n == 1;
  }));
  ASSERT_EQ(r.lengths[0], 3);
  // Checks the three data bytes and the two right behind them; the next line checks the far end of
  // the slot.
  EXPECT_EQ(std::memcmp(r.slot(0), "\x01\x02\x03\xEE\xEE", 5), 0);
  EXPECT_EQ(r.slot(0)[63], 0xEE);
}

TEST_F(BoardTest, FramesDoNotCrossBuses) {
  const int16_t a = Open("CAN000");
  const int16_t b = Open("CAN010");
  Connect(a);
  ASSERT_EQ(CanBusConnect(b, 0), KODR_SUCCESS);
  Messages m(1);
  ASSERT_EQ(CanTransmit(a, 0, 1, m.types.data(), m.ids.data(), m.lengths.data(), m.data.data()),
            KODR_SUCCESS);
  // Shows that the frame did travel. Without this, the empty receive on CAN010 would also pass if
  // nothing had been sent.
  EXPECT_EQ(ReceiveAll(a, 1, 1).ids.size(), 1u);
  // A bus hands a frame to every node before the transmit returns: one look is enough.
  EXPECT_EQ(ReceiveAll(b, 0, 1, 0ms).ids.size(), 0u);
}

TEST_F(BoardTest, TimeoutIsKeptByTheLibraryAndResetRestoresIt) {
  const int16_t id = Open("CAN000");
  uint32_t ms = 0;
  ASSERT_EQ(CanGetTimeout(id, &ms), KODR_SUCCESS);
  EXPECT_EQ(ms, 10000u);
  // The two refused values lie just outside the range and the two accepted ones are its limits, 10
  // and 60000.
  EXPECT_EQ(CanSetTimeout(id, 9), KODR_TIMEOUT_RANGE);
  EXPECT_EQ(CanSetTimeout(id, 60001), KODR_TIMEOUT_RANGE);
  EXPECT_EQ(CanSetTimeout(id, 60000), KODR_SUCCESS);
  EXPECT_EQ(CanSetTimeout(id, 10), KODR_SUCCESS);
  ASSERT_EQ(CanGetTimeout(id, &ms), KODR_SUCCESS);
  EXPECT_EQ(ms, 10u);
  EXPECT_EQ(CanGetTimeout(id, nullptr), KODR_INVALID_BUFFER);
  // The timeout is 10 at this point, so reading 10000 afterwards can only come from the reset.
  ASSERT_EQ(CanResetDevice(id), KODR_SUCCESS);
  ASSERT_EQ(CanGetTimeout(id, &ms), KODR_SUCCESS);
  EXPECT_EQ(ms, 10000u);
}

TEST_F(BoardTest, UnacknowledgedFramesTimeOutWithTheBoardsTimeout) {
  const int16_t id = Open("CAN000");
  ASSERT_EQ(CanBusConnect(id, 0), KODR_SUCCESS);  // nobody else on the bus
  Messages m(1);
  // Also a timeout beyond the bound of other driver requests: the library waits for the
  // driver's own answer.
  for (const std::uint32_t timeoutMs :
       {std::uint32_t{50}, std::uint32_t{platform::kDriverRequestTimeoutMs + 1000}}) {
    ASSERT_EQ(CanSetTimeout(id, timeoutMs), KODR_SUCCESS);
    EXPECT_EQ(CanTransmit(id, 0, 1, m.types.data(), m.ids.data(), m.lengths.data(), m.data.data()),
              KODR_TIMEOUT)
        << timeoutMs;
  }
  int16_t status = 0, tx = 0, rx = 0;
  ASSERT_EQ(CanGetChannelStatus(id, 0, &status, &tx, &rx), KODR_SUCCESS);
  // Frames that nobody acknowledged still count as waiting to be sent after the calls have given
  // up on them.
  EXPECT_GT(tx, 0);
}

TEST_F(BoardTest, ConfigurationRoundTrips) {
  const int16_t id = Open("CAN000");
  ASSERT_EQ(CanSetCanTiming(id, 0, 500000, 60, 20, 20), KODR_SUCCESS);
  uint32_t bitrate = 0;
  uint16_t tseg1 = 0, sjw = 0, tseg2 = 0;
  // One null output is enough to refuse the whole call, even when the others are valid.
  EXPECT_EQ(CanGetCanTiming(id, 0, &bitrate, &tseg1, nullptr, &tseg2), KODR_INVALID_BUFFER);
  ASSERT_EQ(CanGetCanTiming(id, 0, &bitrate, &tseg1, &sjw, &tseg2), KODR_SUCCESS);
  EXPECT_EQ(bitrate, 500000u);
  EXPECT_EQ(tseg1, 60);
  EXPECT_EQ(sjw, 20);
  EXPECT_EQ(tseg2, 20);

  // Uses the other channel, so the FD values are read back from settings that the classic timing
  // above never touched.
  ASSERT_EQ(CanSetCanFdTiming(id, 1, 125000, 240, 80, 80, 1000000, 30, 10, 10), KODR_SUCCESS);
  uint32_t ab = 0, db = 0;
  uint16_t a1 = 0, as = 0, a2 = 0, d1 = 0, ds = 0, d2 = 0;
  ASSERT_EQ(CanGetCanFdTiming(id, 1, &ab, &a1, &as, &a2, &db, &d1, &ds, &d2), KODR_SUCCESS);
  EXPECT_EQ(std::tie(ab, a1, as, a2, db, d1, ds, d2),
            std::make_tuple(125000u, uint16_t{240}, uint16_t{80}, uint16_t{80}, 1000000u,
                            uint16_t{30}, uint16_t{10}, uint16_t{10}));

  ASSERT_EQ(CanSetChannelAcceptance(id, 0, 0x04, 0x7FF, 0x123), KODR_SUCCESS);
  uint32_t type = 0, mask = 0, code = 0;
  ASSERT_EQ(CanGetChannelAcceptance(id, 0, &type, &mask, &code), KODR_SUCCESS);
  EXPECT_EQ(std::tie(type, mask, code), std::make_tuple(0x04u, 0x7FFu, 0x123u));

  EXPECT_EQ(CanSetMonitorMode(id, 0, 1), KODR_SUCCESS);
  EXPECT_EQ(CanResetDeviceTickCount(id), KODR_SUCCESS);
  EXPECT_EQ(CanBusConnect(id, 0), KODR_SUCCESS);
  // Connecting twice is an error of its own, not a silent success; the channel stays connected and
  // the disconnect after it works.
  EXPECT_EQ(CanBusConnect(id, 0), KODR_BUS_ON);
  EXPECT_EQ(CanBusDisconnect(id, 0), KODR_SUCCESS);
}

// Covers three kinds of failure: arguments that the driver refuses, a refusal planted in the
// simulator, and a driver call that fails altogether. The first two keep their code, the last
// becomes KODR_DRIVER_NOT_CALLABLE.
TEST_F(BoardTest, DriverRefusalsPassThroughUnchanged) {
  const int16_t id = Open("CAN000");
  EXPECT_EQ(CanSetCanTiming(id, 7, 125000, 240, 80, 80), KODR_CHANNEL_RANGE);
  EXPECT_EQ(CanSetMonitorMode(id, 0, 2), KODR_MONITOR_MODE_RANGE);
  simulator_->board("CAN000")->RefuseNext(driver::Code::kGetChannelStatus, KODR_DEVICE_BUSY);
  // Start values that no assertion expects from the driver, so an output written despite the
  // refusal would show.
  int16_t status = 77, tx = 77, rx = 77;
  EXPECT_EQ(CanGetChannelStatus(id, 0, &status, &tx, &rx), KODR_DEVICE_BUSY);
  EXPECT_EQ(status, 77);  // outputs untouched on a refusal
  simulator_->board("CAN000")->FailNext(driver::Code::kBusConnect);
  EXPECT_EQ(CanBusConnect(id, 0), KODR_DRIVER_NOT_CALLABLE);
  EXPECT_EQ(CanBusConnect(id, 0), KODR_SUCCESS);  // the next call works
}

TEST_F(BoardTest, RegisterPortsReadBackWhatWasWritten) {
  const int16_t id = Open("CAN000");
  EXPECT_EQ(CanOutB(id, 1, 4, 0x1FF), KODR_SUCCESS);  // low 8 bits only
  uint8_t b = 0;
  ASSERT_EQ(CanInpB(id, 1, 4, &b), KODR_SUCCESS);
  EXPECT_EQ(b, 0xFF);
  // Written as 32 bits and read back at both widths from the same offset: the 16-bit read gets the
  // low half, 0xBEEF.
  EXPECT_EQ(CanOutD(id, 2, 8, 0xDEADBEEF), KODR_SUCCESS);
  uint16_t w = 0;
  uint32_t d = 0;
  ASSERT_EQ(CanInpW(id, 2, 8, &w), KODR_SUCCESS);
  EXPECT_EQ(w, 0xBEEF);
  ASSERT_EQ(CanInpD(id, 2, 8, &d), KODR_SUCCESS);
  EXPECT_EQ(d, 0xDEADBEEFu);
  EXPECT_EQ(CanInpD(id, 2, 8, nullptr), KODR_INVALID_BUFFER);
  // Same null pointer as the call before, but the invalid id wins, so the id is checked first here
  // too.
  EXPECT_EQ(CanInpD(-1, 2, 8, nullptr), KODR_INVALID_ID);
}

TEST_F(BoardTest, DeviceQueryAndInformation) {
  char name[100];
  char board[256];
  ASSERT_EQ(CanQueryDeviceName(0, name, board), KODR_SUCCESS);
  EXPECT_STREQ(name, "CAN000");
  EXPECT_STREQ(board, "SIM-BOARD");
  const int16_t id = Open("CAN000");
  // Starts at 9 so that the 0 expected below has to be written by the call.
  uint16_t first = 0, second = 9;
  ASSERT_EQ(CanGetMaxChannels(id, &first, &second), KODR_SUCCESS);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(CanGetMaxChannels(id, nullptr, &second), KODR_INVALID_BUFFER);
  int32_t v1 = 0;
  // Outputs the caller does not want may be null here, unlike those of CanGetMaxChannels above.
  EXPECT_EQ(CanGetCurrentDeviceInfo(id, 2, &v1, nullptr, nullptr), KODR_SUCCESS);
  EXPECT_GT(v1, 0);
  char s1[50];
  EXPECT_EQ(CanGetCurrentDeviceStrings(id, 0, s1, nullptr, nullptr), KODR_NOT_SUPPORTED);
  EXPECT_EQ(CanExit(id), KODR_SUCCESS);
}

// What Record has seen. The mutex is needed because the library calls back from a thread of its
// own while the test reads the list.
struct Calls {
  std::mutex mutex;
  std::vector<uint16_t> channels;
};

// Locks through `user` without a null check, so a test may pass null only where no frame can
// arrive: where the notification is refused or the channels stay off the bus.
void Record(int16_t, uint16_t eventType, uint16_t channel, void* user) {
  auto* calls = static_cast<Calls*>(user);
  EXPECT_EQ(eventType, KODR_EVENT_RECEIVED);
  std::lock_guard lock(calls->mutex);
  calls->channels.push_back(channel);
}

TEST_F(BoardTest, NotificationCallsBackTheChannelThatReceived) {
  const int16_t id = Open("CAN000");
  Connect(id);
  Calls calls;
  // Types 0 and 2, on either side of the one that is taken, are both refused.
  EXPECT_EQ(CanNotifyEvent(id, 1, 0, Record, &calls), KODR_EVENT_TYPE_RANGE);
  EXPECT_EQ(CanNotifyEvent(id, 1, 2, Record, &calls), KODR_EVENT_TYPE_RANGE);
  ASSERT_EQ(CanNotifyEvent(id, 1, 1, Record, &calls), KODR_SUCCESS);
  ASSERT_EQ(CanNotifyEvent(id, 0, 1, Record, &calls), KODR_SUCCESS);
  Messages m(1);
  ASSERT_EQ(CanTransmit(id, 0, 1, m.types.data(), m.ids.data(), m.lengths.data(), m.data.data()),
            KODR_SUCCESS);
  // Looks for channel 1 anywhere in the list instead of comparing the whole list, so the number of
  // callbacks does not matter.
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(calls.mutex);
    return std::find(calls.channels.begin(), calls.channels.end(), 1) != calls.channels.end();
  }));
  EXPECT_EQ(CanStopNotifyEvent(id, 1, 1), KODR_SUCCESS);
  // Channel 0 still has its notification here. The exit has to come before `calls`, which lives on
  // this stack, goes away.
  EXPECT_EQ(CanExit(id), KODR_SUCCESS);
}

// A callback that stays inside until the test lets it go.
struct SlowCallback {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::atomic<int> entered{0};
  std::atomic<int> left{0};

  // Sets the flag under the lock, so a callback that has just found it false cannot miss the
  // wake-up before it starts to wait.
  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};
void Slow(int16_t, uint16_t, uint16_t, void* user) {
  auto* slow = static_cast<SlowCallback*>(user);
  ++slow->entered;
  {
    std::unique_lock lock(slow->mutex);
    // Bounded so that a failed test does not leave the thread here for ever, yet longer than the
    // 60 s the test allows the close; otherwise the callback could end by itself and hide a close
    // that waits for it.
    slow->changed.wait_for(lock, 120s, [&] { return slow->released; });
  }
  // The last access to `slow`, made after the lock is gone: once the test sees this count rise it
  // may destroy the object.
  ++slow->left;
}

TEST_F(BoardTest, ExitReturnsWithinItsBoundEvenWhenACallbackIsSlow) {
  const int16_t id = Open("CAN000");
  Connect(id);
  SlowCallback slow;
  ASSERT_EQ(CanNotifyEvent(id, 1, 1, Slow, &slow), KODR_SUCCESS);
  Messages m(1);
  ASSERT_EQ(CanTransmit(id, 0, 1, m.types.data(), m.ids.data(), m.lengths.data(), m.data.data()),
            KODR_SUCCESS);
  // The close must start only when the callback is inside; earlier, it could stop the notification
  // before the callback ever ran.
  ASSERT_TRUE(Eventually([&] { return slow.entered > 0; }));
  // The close gives up on the callback: it returns while the callback is still inside.
  auto exit = std::async(std::launch::async, [id] { return CanExit(id); });
  // Run on another thread so that a close which hangs fails this assertion instead of blocking the
  // test.
  ASSERT_EQ(exit.wait_for(60s), std::future_status::ready) << "the close waited for the callback";
  EXPECT_EQ(exit.get(), KODR_SUCCESS);
  // Still 0, so the close really returned while the callback was inside and not just after it.
  EXPECT_EQ(slow.left, 0);
  slow.Release();
  // Also keeps `slow` alive until the callback has finished with it, since the closed device no
  // longer waits for that.
  EXPECT_TRUE(Eventually([&] { return slow.left > 0; }));
  // A new open starts afresh with a new thread.
  const int16_t again = Open("CAN000");
  EXPECT_EQ(CanNotifyEvent(again, 0, 1, Record, nullptr), KODR_SUCCESS);
  EXPECT_EQ(CanExit(again), KODR_SUCCESS);
}

// Counters outside any test, so the callbacks need no user pointer. They are only compared with a
// value read earlier, never with an absolute number.
std::atomic<int> boardA{0}, boardB{0};
void CountA(int16_t, uint16_t, uint16_t, void*) {
  ++boardA;
}
void CountB(int16_t, uint16_t, uint16_t, void*) {
  ++boardB;
}

// Two boards whose notification is enabled from one thread share one named event; each
// thread must still see every event of its own board.
TEST_F(LibraryFixture, BoardsSharingANotificationEventEachGetTheirEvents) {
  StartSimulator("[board CAN000]\ndevice_id = 0\n[board CAN001]\ndevice_id = 1\n");
  const int16_t a = Open("CAN000");
  const int16_t b = Open("CAN001");
  for (uint16_t ch = 0; ch < 2; ++ch) {
    ASSERT_EQ(CanBusConnect(a, ch), KODR_SUCCESS);
    ASSERT_EQ(CanBusConnect(b, ch), KODR_SUCCESS);
  }
  ASSERT_EQ(CanNotifyEvent(a, 1, 1, CountA, nullptr), KODR_SUCCESS);
  ASSERT_EQ(CanNotifyEvent(b, 1, 1, CountB, nullptr), KODR_SUCCESS);
  Messages m(1);
  Messages r(KODR_MAX_RECEIVE);
  for (int round = 1; round <= 20; ++round) {
    // Read before the transmit: the callbacks may run before it returns, and a later reading would
    // already include them.
    const int seenA = boardA, seenB = boardB;
    ASSERT_EQ(CanTransmit(a, 0, 1, m.types.data(), m.ids.data(), m.lengths.data(), m.data.data()),
              KODR_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return boardA > seenA && boardB > seenB; }))
        << round << ": " << boardA << " of A, " << boardB << " of B";
    for (const int16_t id : {a, b}) {  // empty the channels so the next round is an event again
      uint32_t n = KODR_MAX_RECEIVE;
      ASSERT_EQ(CanReceive(id, 1, &n, r.types.data(), r.ids.data(), r.lengths.data(), r.data.data(),
                           r.errors.data(), r.ticks.data()),
                KODR_SUCCESS);
    }
  }
  EXPECT_EQ(CanExit(a), KODR_SUCCESS);
  EXPECT_EQ(CanExit(b), KODR_SUCCESS);
}

TEST_F(BoardTest, ChannelAboveTheFourSlotsIsRefused) {
  const int16_t id = Open("CAN000");
  // Channel 4 is the first one past slots 0 to 3. Only the refusal is pinned, not its code.
  EXPECT_NE(CanNotifyEvent(id, 4, 1, Record, nullptr), KODR_SUCCESS);
}

TEST_F(BoardTest, AVersionMismatchInTheWorkingDirectoryRefusesTheOpen) {
  const auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process. The check below is therefore an EXPECT: an
  // ASSERT would return early and leave later tests in this directory.
  std::filesystem::current_path(dir_.path());
  // A line of text is enough, as the version is found without loading the file. The temporary
  // stream closes at the end of the statement, so the file is complete before the open.
  std::ofstream("libkodr.so") << "KODR-VERSIONINFO:FileVersion=9.9.9.9\n";
  int16_t id = 5;
  EXPECT_EQ(CanInit("CAN000", &id), KODR_VERSION_MISMATCH);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(CanInit("CAN000", &id), KODR_SUCCESS);
}

TEST_F(BoardTest, ARemovedBoardIsAbsentUntilItCanBeOpenedAgain) {
  simulator_->board("CAN000")->Disappear();
  int16_t id = 0;
  EXPECT_EQ(CanInit("CAN000", &id), KODR_UNKNOWN_DEVICE_NAME);
  std::string error;
  // A failure to come back stops the test here with the simulator's reason, rather than as a
  // puzzling refusal of the open below.
  ASSERT_TRUE(simulator_->board("CAN000")->Reappear(&error)) << error;
  EXPECT_EQ(CanInit("CAN000", &id), KODR_SUCCESS);
}

// A record without a device name is passed over and the scan goes on: no board
// registered after one is hidden.
TEST_F(BoardTest, RecordsWithoutNameHideNoBoardAfterThem) {
  const std::string classKey = "[HKEY_LOCAL_MACHINE\\" + std::string(protocol::kDeviceClassKey);
  // Appends, so the records already in the file stay. The key names set the place in the scan:
  // "000" sorts ahead of "0000a".
  std::ofstream(dir_.Path("registry.reg"), std::ios::binary | std::ios::app)
      << "\r\n"
      << classKey << "\\000]\r\n"  // before CAN000: no DeviceName at all
      << "\"CategoryType\"=dword:0000000d\r\n\"DriverDesc\"=\"KODR U\"\r\n"
      << "\"DeviceID\"=\"5\"\r\n\"DeviceType\"=dword:00000014\r\n"
      << "\r\n"
      << classKey << "\\0000a]\r\n"  // between CAN000 and CAN010: an empty one
      << "\"CategoryType\"=dword:0000000d\r\n\"DriverDesc\"=\"KODR U\"\r\n"
      << "\"DeviceID\"=\"6\"\r\n\"DeviceType\"=dword:00000014\r\n\"DeviceName\"=\"\"\r\n";
  char name[100];
  char board[256];
  const char* const listed[] = {"CAN000", "CAN010"};
  for (int position = 0; position < 2; ++position) {
    ASSERT_EQ(CanQueryDeviceName(position, name, board), KODR_SUCCESS) << position;
    EXPECT_STREQ(name, listed[position]);
  }
  // Positions count only boards with a name: four records are registered, but the list ends after
  // positions 0 and 1.
  EXPECT_EQ(CanQueryDeviceName(2, name, board), KODR_NO_MORE_DEVICE);
  // Opening by name searches the records as well, so it too must get past the nameless ones.
  for (const char* device : listed) {
    const int16_t id = Open(device);
    EXPECT_EQ(CanExit(id), KODR_SUCCESS) << device;
  }
}

// The simulator runs as a process of its own here, so that the descriptors and threads
// counted are the library's alone.
TEST(BoardResources, AThousandOpenCloseCyclesLeakNothing) {
  SimProcess sim(kOneBoard);
  ASSERT_TRUE(sim.Start());
  sim.PointLibraryAtIt();
  // An assertion in the lambda leaves only that cycle; the loop goes on and the failure stays
  // recorded.
  auto cycle = [](bool notify) {
    int16_t id = -1;
    ASSERT_EQ(CanInit("CAN000", &id), KODR_SUCCESS);
    if (notify) {
      ASSERT_EQ(CanNotifyEvent(id, 0, 1, Record, nullptr), KODR_SUCCESS);
    }
    ASSERT_EQ(CanExit(id), KODR_SUCCESS);
  };
  cycle(true);  // settles the table and first-use allocations
  const std::size_t fds = OpenDescriptors();
  const std::size_t threads = Threads();
  // Every tenth cycle, 100 in all, also starts a notification, so leaked threads would show as
  // well as leaked descriptors.
  for (int i = 0; i < 1000; ++i) cycle(i % 10 == 0);
  // A close may leave a notification thread to end on its own a little later.
  EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= fds && Threads() <= threads; }))
      << OpenDescriptors() << " descriptors, " << fds << " before; " << Threads() << " threads, "
      << threads << " before";
  EXPECT_EQ(sim.Stop(), 0);
}

// Unloading closes what is still open, however often it was opened, and ends the
// notification thread before the library's code goes away.
TEST(BoardResources, UnloadClosesWhatIsOpen) {
  SimProcess sim(kOneBoard);
  ASSERT_TRUE(sim.Start());
  sim.PointLibraryAtIt();
  auto user = platform::ChildProcess::Spawn({KODR_UNLOAD_USER, KODR_LIBRARY, "CAN000"});
  ASSERT_TRUE(user);
  EXPECT_EQ(user->Wait(), 0);
  int16_t id = -1;
  EXPECT_EQ(CanInit("CAN000", &id), KODR_SUCCESS);  // not held by anybody any more
}

// Batch b of sender t: data bytes (t, b, k) in frame k.
Messages Batch(uint8_t sender, uint8_t batch) {
  Messages m(KODR_MAX_TRANSMIT);
  for (uint32_t k = 0; k < KODR_MAX_TRANSMIT; ++k) {
    m.ids[k] = 0x100 + k;
    m.lengths[k] = 3;
    m.slot(k)[0] = sender;
    m.slot(k)[1] = batch;
    m.slot(k)[2] = static_cast<uint8_t>(k);
  }
  return m;
}

uint32_t Transmit(int16_t id, Messages& m) {
  return CanTransmit(id, 0, static_cast<uint32_t>(m.ids.size()), m.types.data(), m.ids.data(),
                     m.lengths.data(), m.data.data());
}

// Checks that `got` holds whole batches, each sender's in order, `batches` of each of
// `senders`.
void ExpectWholeBatchesInOrder(const Messages& got, int senders, int batches) {
  // Has to hold before the loops, which step through the frames a whole batch at a time without
  // checking the end.
  ASSERT_EQ(got.ids.size(), std::size_t{KODR_MAX_TRANSMIT} * senders * batches);
  // The batch number expected next from each sender. With two senders, the order (0,0), (1,0),
  // (0,1) passes, as senders may alternate between batches; (0,1) ahead of (0,0) fails, because
  // next[0] is still 0.
  std::vector<int> next(senders, 0);
  for (std::size_t at = 0; at < got.ids.size(); at += KODR_MAX_TRANSMIT) {
    const uint8_t* first = got.data.data() + at * KODR_DATA_SLOT;
    const uint8_t sender = first[0];
    // The sender comes from received data and indexes `next` below, so it is checked first.
    ASSERT_LT(sender, senders) << "frame " << at;
    EXPECT_EQ(first[1], next[sender]++) << "sender " << int{sender} << " out of order at " << at;
    for (uint32_t k = 0; k < KODR_MAX_TRANSMIT; ++k) {
      const uint8_t* slot = got.data.data() + (at + k) * KODR_DATA_SLOT;
      // Every frame must match the first one of its batch. A single frame of the other sender in
      // between breaks the match, which is how interleaved transmits are caught.
      ASSERT_TRUE(slot[0] == sender && slot[1] == first[1] && slot[2] == k)
          << "batch at " << at << " broken at frame " << k << " by sender " << int{slot[0]}
          << ", batch " << int{slot[1]} << ", frame " << int{slot[2]};
    }
  }
}

// The driver serves each request on a connection of its own: only the board's transmit
// lock keeps two transmits from putting their frames on the bus in turns. Only threads of
// one process can contend for it: another process cannot open the board meanwhile. Frames that
// take their time on the wire make the two transmits overlap.
TEST_F(LibraryFixture, TransmitsOfTwoThreadsArriveAsWholeBatchesInTheirOrder) {
  StartSimulator("[bus main]\ntiming = real\n[board CAN000]\nchannels = 2\n");
  const int16_t id = Open("CAN000");
  for (uint16_t ch = 0; ch < 2; ++ch) ASSERT_EQ(CanBusConnect(id, ch), KODR_SUCCESS);
  constexpr int kBatches = 3;
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  for (uint8_t t = 0; t < 2; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs.
    senders.emplace_back([&, t] {
      for (uint8_t b = 0; b < kBatches; ++b) {
        Messages m = Batch(t, b);
        // Counted and checked after the join, since an assertion in the thread would end only that
        // thread's function.
        if (Transmit(id, m) != KODR_SUCCESS) ++failures;
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(failures, 0);
  // Two senders with three batches each make six full batches, which may come in any order between
  // the senders.
  ExpectWholeBatchesInOrder(ReceiveAll(id, 1, std::size_t{KODR_MAX_TRANSMIT} * 2 * kBatches), 2,
                            kBatches);
}

// What callbacks take from their channel: every frame, in the order sent.
struct Taken {
  std::mutex mutex;
  Messages all{0};
};
// Empties up to one full receive from the channel it was called for. The lock covers only the
// append and not the receive before it, so the order of the frames relies on callbacks not running
// side by side.
void Take(int16_t id, uint16_t, uint16_t channel, void* user) {
  auto* taken = static_cast<Taken*>(user);
  Messages m(KODR_MAX_RECEIVE);
  uint32_t n = KODR_MAX_RECEIVE;
  if (CanReceive(id, channel, &n, m.types.data(), m.ids.data(), m.lengths.data(), m.data.data(),
                 m.errors.data(), m.ticks.data()) != KODR_SUCCESS) {
    // Nothing is recorded on a failure; frames lost this way show as a count that is too small.
    return;
  }
  std::lock_guard lock(taken->mutex);
  for (uint32_t k = 0; k < n; ++k) {
    taken->all.ids.push_back(m.ids[k]);
    taken->all.data.insert(taken->all.data.end(), m.slot(k), m.slot(k) + KODR_DATA_SLOT);
  }
}

TEST_F(BoardTest, NotifiedCallbacksTakeEveryFrameInOrder) {
  const int16_t id = Open("CAN000");
  Connect(id);
  Taken taken;
  ASSERT_EQ(CanNotifyEvent(id, 1, KODR_EVENT_RECEIVED, Take, &taken), KODR_SUCCESS);
  constexpr int kBatches = 30;
  for (uint8_t b = 0; b < kBatches; ++b) {
    Messages m = Batch(0, b);
    ASSERT_EQ(Transmit(id, m), KODR_SUCCESS);
  }
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(taken.mutex);
    // At least, not exactly: surplus frames end the wait too and are then caught by the size check
    // in ExpectWholeBatchesInOrder.
    return taken.all.ids.size() >= std::size_t{KODR_MAX_TRANSMIT} * kBatches;
  }));
  // Closes the device before `taken.all` is read below without its lock.
  ASSERT_EQ(CanExit(id), KODR_SUCCESS);
  ExpectWholeBatchesInOrder(taken.all, 1, kBatches);
}

TEST_F(BoardTest, ASecondProcessGetsInUseAndTheLibraryMutexSerialisesOpens) {
  const std::string flag = dir_.Path("holding");
  auto holder = platform::ChildProcess::Spawn({KODR_BOARD_USER, "hold", "CAN000", flag});
  ASSERT_TRUE(holder);
  // The helper writes the flag only after its open has returned, so from here on the board is
  // held, not about to be.
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(flag); }));
  int16_t id = 0;
  EXPECT_EQ(CanInit("CAN000", &id), KODR_IN_USE_BY_OTHER_PROCESS);
  char name[100], board[256];
  // The query reports the board as in use but still fills in its name, so a caller can list boards
  // that others hold.
  EXPECT_EQ(CanQueryDeviceName(0, name, board), KODR_IN_USE_BY_OTHER_PROCESS);
  EXPECT_STREQ(name, "CAN000");
  // Killed, so it never gets to close the board itself; the system has to close its handle.
  holder->Kill();
  holder->Wait();
  // The driver lets go of the board once the dead process's handle is closed.
  EXPECT_TRUE(Eventually([&] { return CanInit("CAN000", &id) == KODR_SUCCESS; }));
}

}  // namespace
}  // namespace kodr::test
