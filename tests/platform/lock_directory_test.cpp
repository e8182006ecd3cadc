// The lock directory: an unfit one is left for a private fallback, never for locking nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/lock_holder_process.h"
#include "platform/named_mutex.h"
#include "platform/system.h"
#include "support/other_user.h"
#include "support/temp_dir.h"

namespace kodr::platform {
namespace {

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
