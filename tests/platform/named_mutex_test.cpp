// The library mutex across processes, and its release when the holder dies.
#include "platform/named_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/process.h"
#include "platform/system.h"

namespace kodr::platform {
namespace {

bool WaitFor(const std::function<bool()>& condition, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (condition()) return true;
    SleepMs(10);
  }
  return condition();
}

TEST(NamedMutex, HolderProcessBlocksOthersUntilItIsKilled) {
  const std::string name = "kodr-test-" + std::to_string(std::random_device{}());
  const std::string flag = (std::filesystem::temp_directory_path() / (name + ".flag")).string();
  auto holder = ChildProcess::Spawn({KODR_LOCK_HOLDER, name, flag});
  ASSERT_TRUE(holder);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(flag); }, 10000));

  NamedMutex mutex(name);
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    mutex.Lock();
    acquired = true;
    mutex.Unlock();
  });
  EXPECT_FALSE(holder->WaitFor(200).has_value());  // the holder runs on
  EXPECT_FALSE(acquired);                          // and still holds the mutex
  holder->Kill();
  EXPECT_TRUE(holder->WaitFor(10000).has_value());
  EXPECT_TRUE(WaitFor([&] { return acquired.load(); }, 10000));
  waiter.join();
  std::filesystem::remove(flag);
}

TEST(NamedMutex, ABoundedWaitGivesUpWhileAnotherProcessHoldsIt) {
  const std::string name = "kodr-test-timed-" + std::to_string(std::random_device{}());
  const std::string flag = (std::filesystem::temp_directory_path() / (name + ".flag")).string();
  auto holder = ChildProcess::Spawn({KODR_LOCK_HOLDER, name, flag});
  ASSERT_TRUE(holder);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(flag); }, 10000));

  NamedMutex mutex(name);
  EXPECT_FALSE(mutex.TryLockFor(50));
  {
    const NamedMutexTimedLock lock(mutex, 0);
    EXPECT_FALSE(lock.owns());
  }
  holder->Kill();
  EXPECT_TRUE(holder->WaitFor(10000).has_value());
  const NamedMutexTimedLock lock(mutex, 60000);
  EXPECT_TRUE(lock.owns());
  // A thread of this process is held off by the in-process side alike.
  std::thread([&] { EXPECT_FALSE(mutex.TryLockFor(0)); }).join();
  std::filesystem::remove(flag);
}

TEST(NamedMutex, SerialisesThreadsOfOneProcess) {
  NamedMutex mutex("kodr-test-threads-" + std::to_string(std::random_device{}()));
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        NamedMutexLock lock(mutex);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4000);
}

}  // namespace
}  // namespace kodr::platform
