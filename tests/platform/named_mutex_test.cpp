// The library mutex across processes, and its release when the holder dies.
#include "platform/named_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "platform/lock_holder_process.h"
#include "platform/process.h"
#include "support/eventually.h"

namespace kodr::platform {
namespace {

using test::Eventually;

TEST(NamedMutex, HolderProcessBlocksOthersUntilItIsKilled) {
  Holder holder;
  ASSERT_TRUE(holder.Holds());

  NamedMutex mutex(holder.name);
  std::atomic<bool> acquired{false};
  // The waiter blocks inside LockFor while the other process holds the name. It sets acquired
  // after it has the lock, so the main thread can watch progress without touching the mutex.
  std::thread waiter([&] {
    ASSERT_EQ(mutex.LockFor(60000), LockWait::kHeld);
    acquired = true;
    mutex.Unlock();
  });
  // This wait also gives the waiter 200 ms in which a broken exclusion would show up as acquired
  // being true.
  EXPECT_FALSE(holder.process->WaitFor(200).has_value());  // the holder runs on
  EXPECT_FALSE(acquired);                                  // and still holds the mutex
  holder.process->Kill();
  EXPECT_TRUE(holder.process->WaitFor(10000).has_value());
  EXPECT_TRUE(Eventually([&] { return acquired.load(); }));
  waiter.join();
}

TEST(NamedMutex, ABoundedWaitGivesUpWhileAnotherProcessHoldsIt) {
  Holder holder;
  ASSERT_TRUE(holder.Holds());

  NamedMutex mutex(holder.name);
  EXPECT_EQ(mutex.LockFor(50), LockWait::kExpired);
  {
    const NamedMutexTimedLock lock(mutex, 0);
    EXPECT_FALSE(lock.owns());
    EXPECT_EQ(lock.wait(), LockWait::kExpired);
  }
  holder.process->Kill();
  EXPECT_TRUE(holder.process->WaitFor(10000).has_value());
  // This lock is held to the end of the test, so the thread below meets a held mutex and its zero
  // bound expires.
  const NamedMutexTimedLock lock(mutex, 60000);
  EXPECT_TRUE(lock.owns());
  // A thread of this process is held off by the in-process side alike.
  std::thread([&] { EXPECT_EQ(mutex.LockFor(0), LockWait::kExpired); }).join();
}

TEST(NamedMutex, SerialisesThreadsOfOneProcess) {
  NamedMutex mutex("kodr-test-threads-" + std::to_string(std::random_device{}()));
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        const NamedMutexTimedLock lock(mutex, 60000);
        // counter is a plain int guarded by the mutex alone. A pass that timed out skips the
        // increment rather than racing, and the total then falls short of 4 * 1000 = 4000.
        if (lock.owns()) ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4000);
}

}  // namespace
}  // namespace kodr::platform
