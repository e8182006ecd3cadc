// A notification callback that blocks, on a board and on a unit: the device's other
// calls go on meanwhile, its close returns within its bound without waiting for the
// callback, and once the callback lets go its thread ends and the device opens again
// with a notification thread of its own. A callback that waits for the library mutex
// held by the close of its own device does not hold the close up either.
#include <gtest/gtest.h>

#include <cstdio>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "fault/fault_support.h"
#include "platform/named_mutex.h"
#include "platform/system.h"
#include "sim/simulator.h"
#include "support/devices.h"
#include "support/loopback.h"
#include "support/sim_in_process.h"

namespace kodr::test {
namespace {

// Whether a thread of this process still runs; counting all threads instead would
// also count the in-process simulator's, which come and go with its connections.
bool ThreadRuns(std::uint32_t thread) {
  return std::filesystem::exists("/proc/self/task/" + std::to_string(thread));
}

// The cross-process lock of a device's opens and closes: its name carries the device name
// in hexadecimal.
std::string DeviceLockName(const std::string& device) {
  std::string name = "KODRDEVICE";
  for (const unsigned char c : device) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", c);
    name += hex;
  }
  return name;
}

// How often a thread of this process has gone to sleep by itself. A thread blocked on a
// mutex within the process sleeps once; one that asks again and again for another
// process's lock, as a device's lock does once the thread holds it within the process,
// sleeps between every two asks.
std::uint64_t VoluntarySwitches(std::uint32_t thread) {
  std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t count = 0;
    if (fields >> key >> count && key == "voluntary_ctxt_switches:") return count;
  }
  return 0;
}

// The callback's side: it says when it is entered and blocks until released.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::atomic<int> entered{0};
  std::atomic<int> transmitting{0};
  std::atomic<int> left{0};
  std::atomic<std::uint32_t> thread{0};  // the notification thread that called
  std::int16_t transmitOn = -1;          // a board to transmit on once released, or -1
  const char* openOnRelease = nullptr;   // a device to open once released, or null

  void Release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

void Blocking(std::int16_t, std::uint16_t, std::uint16_t, void* user) {
  auto* gate = static_cast<Gate*>(user);
  gate->thread = platform::ThreadId();
  ++gate->entered;
  {
    std::unique_lock lock(gate->mutex);
    gate->changed.wait_for(lock, 60s, [&] { return gate->open; });
  }
  if (gate->transmitOn >= 0) {
    ++gate->transmitting;
    StampedSender sender(9);
    sender.Send(gate->transmitOn, 0, 1);
  }
  if (gate->openOnRelease != nullptr) {
    ++gate->transmitting;
    std::int16_t id = -1;
    CanInit(gate->openOnRelease, &id);
  }
  ++gate->left;
}

class BlockingCallbackTest : public ::testing::TestWithParam<bool> {
 protected:
  void Start() {
    ASSERT_NO_FATAL_FAILURE(StartLibrarySimulator(
        "[board CAN000]\ndevice_id = 0\n[unit NET000]\ndevice_id = 1\naddress = " +
            OwnLoopbackText() + "\n",
        dir_.Path("run"), dir_, simulator_));
    board_ = test::Open("CAN000");
    unit_ = test::Open("NET000");
    test::Connect(board_, 0, false);
    test::Connect(board_, 1, false);
    test::Connect(unit_, 0, true);
  }
  void TearDown() override {
    CanExit(board_);
    CanExit(unit_);
    if (simulator_) simulator_->Stop();
  }
  // The device whose callback blocks (the parameter: the unit, else the board) and the
  // channel it hears on; the other device's channel 0 sends to it.
  std::int16_t Notified() const { return GetParam() ? unit_ : board_; }
  std::uint16_t NotifiedChannel() const { return GetParam() ? 0 : 1; }
  std::int16_t Sender() const { return GetParam() ? board_ : unit_; }
  void Reopen() {
    if (GetParam()) {
      unit_ = test::Open("NET000");
      test::Connect(unit_, 0, true);
    } else {
      board_ = test::Open("CAN000");
      test::Connect(board_, 0, false);
      test::Connect(board_, 1, false);
    }
  }

  TempDir dir_;
  std::unique_ptr<sim::Simulator> simulator_;
  std::int16_t board_ = -1;
  std::int16_t unit_ = -1;
};

TEST_P(BlockingCallbackTest, OtherCallsAndTheCloseGoOnAndTheThreadEndsOnceReleased) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Gate gate;
  ASSERT_EQ(CanNotifyEvent(Notified(), NotifiedChannel(), 1, Blocking, &gate), KODR_SUCCESS);
  StampedSender sender(0);
  ASSERT_EQ(sender.Send(Sender(), 0, 3), KODR_SUCCESS);
  ASSERT_TRUE(Eventually([&] { return gate.entered > 0; }));

  // The callback holds its thread; the device itself goes on. The callback may have come
  // for the first frame alone, so the rest may still be on its way.
  TallyReceiver receiver(1);
  EXPECT_TRUE(
      Within("CanReceive", [&] { return receiver.Drain(Notified(), NotifiedChannel(), {3}); }));
  EXPECT_EQ(receiver.Close({3}).received, 3u);
  StampedSender back(0);
  EXPECT_EQ(Within("CanTransmit", [&] { return back.Send(Notified(), 0, 1); }), KODR_SUCCESS);
  EXPECT_EQ(Within("CanStopNotifyEvent",
                   [&] { return CanStopNotifyEvent(Notified(), NotifiedChannel(), 1); }),
            KODR_SUCCESS);
  EXPECT_EQ(Within("CanExit", [&] { return CanExit(Notified()); }), KODR_SUCCESS);
  EXPECT_EQ(gate.left, 0);

  gate.Release();
  EXPECT_TRUE(Eventually([&] { return gate.left == gate.entered; }));
  EXPECT_TRUE(Eventually([&] { return !ThreadRuns(gate.thread); }))
      << "notification thread " << gate.thread << " still runs";

  // A fresh open has a notification thread of its own.
  Reopen();
  Gate again;
  again.Release();
  ASSERT_EQ(CanNotifyEvent(Notified(), NotifiedChannel(), 1, Blocking, &again), KODR_SUCCESS);
  ASSERT_EQ(sender.Send(Sender(), 0, 1), KODR_SUCCESS);
  EXPECT_TRUE(Eventually([&] { return again.left > 0; }));
  // Closed while `again` lives: no later notification may reach it.
  EXPECT_EQ(CanExit(Notified()), KODR_SUCCESS);
}

TEST_P(BlockingCallbackTest, ACallbackWaitingForItsDevicesLockDoesNotHoldItsCloseUp) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const char* name = GetParam() ? "NET000" : "CAN000";
  Gate gate;
  gate.openOnRelease = name;
  ASSERT_EQ(CanNotifyEvent(Notified(), NotifiedChannel(), 1, Blocking, &gate), KODR_SUCCESS);
  StampedSender sender(0);
  ASSERT_EQ(sender.Send(Sender(), 0, 1), KODR_SUCCESS);
  ASSERT_TRUE(Eventually([&] { return gate.entered > 0; }));
  // Released while the close holds the device's lock, the callback's open of the same
  // device waits for that lock; the close gives up on the callback and returns. Holding
  // the lock's file here keeps the close from going on until the callback has gone for
  // the lock; the close is seen to hold the lock within the process when it keeps asking
  // for the file.
  platform::NamedMutex lockFile(DeviceLockName(name));
  std::optional<platform::NamedMutexTimedLock> held(std::in_place, lockFile, 0);
  ASSERT_TRUE(held->owns());
  std::atomic<std::uint32_t> closer{0};
  auto exit = Begin([&] {
    closer = platform::ThreadId();
    return CanExit(Notified());
  });
  ASSERT_TRUE(Eventually([&] { return closer != 0; }));
  const std::uint64_t before = VoluntarySwitches(closer);
  ASSERT_TRUE(Eventually([&] { return VoluntarySwitches(closer) > before + 20; }))
      << "the close never went for the device's lock";
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return gate.transmitting > 0; }));
  held.reset();
  EXPECT_EQ(Await("CanExit", exit), KODR_SUCCESS);
  EXPECT_TRUE(Eventually([&] { return gate.left > 0; }));
}

INSTANTIATE_TEST_SUITE_P(Devices, BlockingCallbackTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Unit" : "Board"; });

}  // namespace
}  // namespace kodr::test
