// The driver device against endpoints that do not answer: every exchange but an
// overlapped wait ends within its bound, and a connection that ran out of time is never
// used again.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/driver_device.h"
#include "platform/event.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "support/fake_driver.h"
#include "support/temp_dir.h"

namespace kodr::platform {
namespace {

// Far above any bound the client uses, far below for ever.
constexpr std::uint64_t kHangMs = 60000;

std::uint64_t MsSince(std::uint64_t start) {
  return MonotonicMs() - start;
}

TEST(DriverDeviceBounds, AnOpenThatNobodyAnswersFails) {
  const struct {
    const char* name;
    int queued;  // connections left waiting in the listener's queue before the open
  } cases[] = {{"greeting never answered", 0}, {"listener's queue full", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.Path("board.sock");
    // Listening but never accepting: connections wait in the queue and nothing answers.
    auto listener = Socket::ListenUnix(path, 0);
    ASSERT_TRUE(listener);
    std::vector<Socket> queued;
    if (c.queued < 0) {
      while (auto s = Socket::ConnectUnix(path, 200)) {
        queued.push_back(std::move(*s));
        ASSERT_LT(queued.size(), 64u) << "the queue never filled";
      }
    }
    const std::uint64_t start = MonotonicMs();
    EXPECT_FALSE(DriverDevice::Open(path));
    EXPECT_LT(MsSince(start), kHangMs);
  }
}

// Answers each request by echoing its buffer, except code kStall, which waits until the
// test lets it go.
class StallingDriver {
 public:
  static constexpr std::uint32_t kStall = 0x7777;
  static constexpr std::uint32_t kSlow = 0x5555;  // answers after kSlowMs
  static constexpr std::uint32_t kSlowMs = 300;

  explicit StallingDriver(const std::string& path)
      : driver_(path, [this](std::uint32_t code, std::span<const std::uint8_t> buffer) {
          if (code == kSlow) SleepMs(kSlowMs);
          if (code == kStall) {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return released; });
          }
          return test::FakeDriver::Echo(code, buffer);
        }) {}
  ~StallingDriver() { Release(); }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released = true;
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool released = false;
  test::FakeDriver driver_;  // last: its threads stop before the gate goes away
};

// A device on a StallingDriver.
class StallingDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(device_); }

  // Requests after whatever went before each get their own answer back.
  void ExpectRequestsInStep() {
    for (std::uint8_t round = 10; round < 13; ++round) {
      std::array<std::uint8_t, 4> sent{round, 0, 0, round};
      std::array<std::uint8_t, 4> echoed = sent;
      ASSERT_TRUE(device_->Control(0x1234, echoed));
      EXPECT_EQ(echoed, sent);
    }
  }

  test::TempDir dir_;
  const std::string path_ = dir_.Path("board.sock");
  StallingDriver driver_{path_};
  std::optional<DriverDevice> device_ = DriverDevice::Open(path_);
};

TEST_F(StallingDeviceTest, ARequestGetsTheCallersBound) {
  std::array<std::uint8_t, 4> buffer{1, 2, 3, 4};
  // A bound longer than the driver takes: answered.
  EXPECT_TRUE(device_->Control(StallingDriver::kSlow, buffer, 10000));

  const std::uint64_t start = MonotonicMs();
  EXPECT_FALSE(device_->Control(StallingDriver::kStall, buffer, 200));
  EXPECT_LT(MsSince(start), kHangMs);
  // Its late answer arrives on the connection given up, not in the next request's way.
  driver_.Release();
  ExpectRequestsInStep();
}

TEST_F(StallingDeviceTest, AnOverlappedAnswerWakesItsWaitAndLeavesTheConnectionInStep) {
  const auto event = Event::Create();
  const std::array<std::uint8_t, 4> wait{};
  ASSERT_TRUE(device_->ControlOverlapped(StallingDriver::kStall, wait, event));
  EXPECT_TRUE(device_->OverlappedPending());
  EXPECT_FALSE(event->Wait(50)) << "not answered yet";
  driver_.Release();
  ASSERT_TRUE(event->Wait(5000));
  EXPECT_FALSE(device_->OverlappedPending());
  // The wait's connection goes back to the pool with nothing of its answer left in it.
  ExpectRequestsInStep();
}

TEST(EventSignal, StaysUntilResetWhateverTheOrderOfSetsAndResets) {
  const auto event = Event::Create();
  EXPECT_FALSE(event->Wait(0));
  event->Set();
  event->Set();
  EXPECT_TRUE(event->Wait(0));
  EXPECT_TRUE(event->Wait(0)) << "a wait does not reset it";
  event->Reset();
  EXPECT_FALSE(event->Wait(0)) << "one reset undoes any number of sets";
  event->Reset();
  EXPECT_FALSE(event->Wait(0));
  event->Set();
  EXPECT_TRUE(event->Wait(0));
}

}  // namespace
}  // namespace kodr::platform
