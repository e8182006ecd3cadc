// The gate between a library thread and the dialog's thread, with the test's own
// thread playing the dialog's thread and a queue standing in for its event loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "Sample/logic/dialog_thread_gate.h"
#include "support/eventually.h"

namespace kodr::sample::test {
namespace {

class DialogThreadGateTest : public ::testing::Test {
 protected:
  // Runs what is queued for the dialog's thread; true when something ran.
  bool Pump() {
    std::deque<std::function<void()>> now;
    {
      const std::lock_guard lock(mutex_);
      now.swap(queue_);
    }
    for (auto& f : now) f();
    return !now.empty();
  }
  // Waits (bounded) until the library thread has queued something.
  bool WaitForQueued() {
    return kodr::test::Eventually([&] {
      const std::lock_guard lock(mutex_);
      return !queue_.empty();
    });
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  DialogThreadGate gate_{[this](std::function<void()> f) {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(f));
  }};
};

TEST_F(DialogThreadGateTest, WorkRunsOnTheDialogThreadWhileTheCallerWaits) {
  std::thread::id ranOn;
  std::atomic<bool> returned{false};
  bool ran = false;
  std::thread library([&] {
    const auto pass = gate_.Enter();
    ASSERT_TRUE(pass.has_value());
    ran = gate_.Run([&] { ranOn = std::this_thread::get_id(); });
    returned = true;
  });
  ASSERT_TRUE(WaitForQueued());
  EXPECT_FALSE(returned);  // still waiting for the dialog's thread
  EXPECT_TRUE(Pump());
  library.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(DialogThreadGateTest, CloseReleasesAWaitingCallerWithoutRunningItsWork) {
  std::atomic<bool> ran{false};
  bool result = true;
  std::thread library([&] {
    const auto pass = gate_.Enter();
    ASSERT_TRUE(pass.has_value());
    result = gate_.Run([&] { ran = true; });
  });
  ASSERT_TRUE(WaitForQueued());
  gate_.Close();  // returns only once the caller has left the gate
  library.join();
  EXPECT_FALSE(result);
  Pump();  // the queued request, delivered late, finds the gate closed
  EXPECT_FALSE(ran);
  EXPECT_FALSE(gate_.Enter().has_value());
}

TEST_F(DialogThreadGateTest, CloseWaitsForACallerStillInsideTheGate) {
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  std::thread library([&] {
    const auto pass = gate_.Enter();
    entered = true;
    // Still busy (in the library, say) when the dialog starts to close: leaves only once
    // the gate turns new callers away.
    kodr::test::Eventually([&] { return !gate_.Enter().has_value(); });
    finished = true;
  });
  ASSERT_TRUE(kodr::test::Eventually([&] { return entered.load(); }));
  gate_.Close();
  EXPECT_TRUE(finished);
  library.join();
}

TEST_F(DialogThreadGateTest, OnTheDialogThreadWorkRunsAtOnce) {
  bool ran = false;
  EXPECT_TRUE(gate_.Run([&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(Pump());
}

}  // namespace
}  // namespace kodr::sample::test
