// The library mutex across processes, and its release when the holder dies.
#include "platform/named_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/system.h"
#include "support/eventually.h"

namespace kodr::platform {
namespace {

using test::Eventually;

// Another process that holds a fresh named mutex until it is killed.
struct Holder {
  std::string name = "kodr-test-" + std::to_string(std::random_device{}());
  std::string flag = (std::filesystem::temp_directory_path() / (name + ".flag")).string();
  std::optional<ChildProcess> process = ChildProcess::Spawn({KODR_LOCK_HOLDER, name, flag});

  ~Holder() { std::filesystem::remove(flag); }
  bool Holds() const {
    return process && Eventually([&] { return std::filesystem::exists(flag); });
  }
};

TEST(NamedMutex, HolderProcessBlocksOthersUntilItIsKilled) {
  Holder holder;
  ASSERT_TRUE(holder.Holds());

  NamedMutex mutex(holder.name);
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    mutex.Lock();
    acquired = true;
    mutex.Unlock();
  });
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
  EXPECT_FALSE(mutex.TryLockFor(50));
  {
    const NamedMutexTimedLock lock(mutex, 0);
    EXPECT_FALSE(lock.owns());
  }
  holder.process->Kill();
  EXPECT_TRUE(holder.process->WaitFor(10000).has_value());
  const NamedMutexTimedLock lock(mutex, 60000);
  EXPECT_TRUE(lock.owns());
  // A thread of this process is held off by the in-process side alike.
  std::thread([&] { EXPECT_FALSE(mutex.TryLockFor(0)); }).join();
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
