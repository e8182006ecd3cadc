// The unit channel's write mutex: exclusion, a holder that keeps taking it back cannot
// keep a waiter out, and a mutex let go for good is found by its waiter although
// letting go wakes nobody.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "dll/unit/turn_mutex.h"
#include "support/eventually.h"

namespace kodr::unit {
namespace {

using kodr::test::Eventually;

TEST(TurnMutexTest, OneHolderAtATime) {
  TurnMutex mutex;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  long counted = 0;  // unguarded but by the mutex
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < kRounds; ++k) {
        std::lock_guard lock(mutex);
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++counted;
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(counted, long{kThreads} * kRounds);
}

TEST(TurnMutexTest, WaiterGetsInWhileTheHolderKeepsTakingItBack) {
  TurnMutex mutex;
  std::atomic<bool> stop{false};
  std::atomic<long> hogRounds{0};
  std::thread hog([&] {
    while (!stop) {
      std::lock_guard lock(mutex);
      ++hogRounds;
    }
  });
  ASSERT_TRUE(Eventually([&] { return hogRounds > 0; }));
  // Several waiters, each let in at least once while the hog never pauses.
  constexpr int kWaiters = 3;
  std::atomic<int> served{0};
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([&] {
      std::lock_guard lock(mutex);
      ++served;
    });
  }
  EXPECT_TRUE(Eventually([&] { return served == kWaiters; }));
  const long before = hogRounds;
  EXPECT_TRUE(Eventually([&] { return hogRounds > before; })) << "the hog was shut out";
  stop = true;
  hog.join();
  for (auto& w : waiters) w.join();
}

TEST(TurnMutexTest, MutexLetGoForGoodReachesTheWaiters) {
  TurnMutex mutex;
  mutex.lock();
  std::atomic<int> served{0};
  std::vector<std::thread> waiters;
  for (int w = 0; w < 3; ++w) {
    waiters.emplace_back([&] {
      std::lock_guard lock(mutex);
      ++served;
    });
  }
  mutex.unlock();
  EXPECT_TRUE(Eventually([&] { return served == 3; }));
  for (auto& w : waiters) w.join();
}

}  // namespace
}  // namespace kodr::unit
