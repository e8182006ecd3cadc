// The library mutex across processes, and its release when the holder dies.
#include "platform/named_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/system.h"
#include "support/eventually.h"
#include "support/other_user.h"
#include "support/temp_dir.h"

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
    ASSERT_EQ(mutex.LockFor(60000), LockWait::kHeld);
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
  EXPECT_EQ(mutex.LockFor(50), LockWait::kExpired);
  {
    const NamedMutexTimedLock lock(mutex, 0);
    EXPECT_FALSE(lock.owns());
    EXPECT_EQ(lock.wait(), LockWait::kExpired);
  }
  holder.process->Kill();
  EXPECT_TRUE(holder.process->WaitFor(10000).has_value());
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
        if (lock.owns()) ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4000);
}

// A lock directory of the test's own ($XDG_RUNTIME_DIR/kodr) and a home for the fallback,
// both spoiled as a case asks before the first lock; children inherit the places.
class LockDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(runtime_);
    std::filesystem::create_directories(home_);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("HOME", home_.c_str(), 1);
  }

  test::TempDir dir_;
  const std::string runtime_ = dir_.Path("runtime");
  const std::string home_ = dir_.Path("home");
  const std::string primary_ = runtime_ + "/kodr";
  const std::string fallback_ = home_ + "/.kodr-locks";
};

struct Spoiler {
  const char* what;
  // Makes the directory unfit; false when this process cannot (then the case is skipped).
  std::function<bool(const std::string& dir, const std::string& elsewhere)> spoil;
};

const Spoiler kSpoilers[] = {
    {"may be written by others",
     [](const std::string& dir, const std::string&) {
       std::filesystem::create_directory(dir);
       std::filesystem::permissions(dir, std::filesystem::perms::all);
       return true;
     }},
    {"belongs to user nobody",
     [](const std::string& dir, const std::string&) {
       std::filesystem::create_directory(dir);
       std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
       return test::GiveToNobody(dir);
     }},
    {"is a symbolic link",
     [](const std::string& dir, const std::string& elsewhere) {
       std::filesystem::create_directory(elsewhere);
       std::filesystem::permissions(elsewhere, std::filesystem::perms::owner_all);
       std::filesystem::create_directory_symlink(elsewhere, dir);
       return true;
     }},
};

// Locking nothing would let two processes into the same work: an unfit lock directory
// is left for the fallback in the home, where the processes exclude each other as before.
TEST_F(LockDirectoryTest, AnUnfitDirectoryIsLeftForThePrivateFallback) {
  for (const Spoiler& spoiler : kSpoilers) {
    SCOPED_TRACE(spoiler.what);
    std::filesystem::remove_all(primary_);
    std::filesystem::remove_all(fallback_);
    if (!spoiler.spoil(primary_, dir_.Path("elsewhere"))) continue;
    Holder holder;
    ASSERT_TRUE(holder.Holds());
    EXPECT_TRUE(std::filesystem::exists(fallback_ + "/" + holder.name + ".lock"));
    EXPECT_EQ(std::filesystem::status(fallback_).permissions(), std::filesystem::perms::owner_all);
    EXPECT_EQ(NamedMutexUnavailable(), std::nullopt);
    NamedMutex mutex(holder.name);
    EXPECT_EQ(mutex.LockFor(50), LockWait::kExpired);
    holder.process->Kill();
    holder.process->Wait();
    EXPECT_EQ(mutex.LockFor(60000), LockWait::kHeld);
    mutex.Unlock();
  }
}

TEST_F(LockDirectoryTest, WithNeitherDirectoryFitNothingIsTakenAsLocked) {
  for (const Spoiler& spoiler : kSpoilers) {
    SCOPED_TRACE(spoiler.what);
    std::filesystem::remove_all(primary_);
    std::filesystem::remove_all(fallback_);
    kSpoilers[0].spoil(primary_, "");
    if (!spoiler.spoil(fallback_, dir_.Path("elsewhere"))) continue;
    NamedMutex mutex("kodr-test-unfit-" + std::to_string(std::random_device{}()));
    EXPECT_EQ(mutex.LockFor(0), LockWait::kUnavailable);
    const auto why = NamedMutexUnavailable();
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find(primary_ + ": may be written by others"), std::string::npos) << *why;
    EXPECT_NE(why->find(fallback_ + ": " + spoiler.what), std::string::npos) << *why;
    std::filesystem::remove_all(fallback_);
    // Made fit again, the directory is taken at the next lock.
    EXPECT_EQ(mutex.LockFor(0), LockWait::kHeld);
    mutex.Unlock();
  }
}

}  // namespace
}  // namespace kodr::platform
