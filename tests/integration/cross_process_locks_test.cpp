// The library's cross-process locks. A process stopped while it holds one (at a
// debugger's breakpoint, in a suspended job) costs every other process that lock's bound
// and 20003, never a hang; once it is gone the same calls succeed. Without a private
// directory for them the library refuses to work unlocked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "integration/library_fixture.h"
#include "platform/process.h"
#include "support/eventually.h"

namespace kodr::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a busy machine may add to a bound before the call returns.
constexpr auto kSlack = 30s;

// The locks by name: the library's, and the device's with "CAN000" in hexadecimal. (A
// board's transmit lock is the process's own: no other process can hold the board.)
constexpr const char* kLibraryLock = "{7A5A6CCD-9B0B-4C53-9C50-6A59848D9DA1}";
constexpr const char* kDeviceLock = "KODRDEVICE43414E303030";

class StoppedHolderTest : public LibraryFixture {
 protected:
  void SetUp() override { StartSimulator("[board CAN000]\ndevice_id = 0\nchannels = 1\n"); }

  // A helper process that takes `lock` and stops itself holding it.
  void StopWhileHolding(const char* lock) {
    const std::string flag = dir_.Path(std::string(lock) + ".held");
    holder_ = platform::ChildProcess::Spawn({KODR_LOCK_HOLDER, lock, flag, "stop"});
    ASSERT_TRUE(holder_);
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(flag); }));
  }
  void KillHolder() {
    holder_->Kill();
    holder_->Wait();
  }

  // Runs the calls side by side; each must answer 20003 after waiting about `bound`.
  static void ExpectInUseAfter(std::chrono::milliseconds bound,
                               const std::vector<std::function<std::uint32_t()>>& calls) {
    const auto start = Clock::now();
    std::vector<std::future<std::uint32_t>> results;
    for (const auto& call : calls) results.push_back(std::async(std::launch::async, call));
    for (auto& r : results) {
      ASSERT_EQ(r.wait_until(start + bound + kSlack), std::future_status::ready)
          << "a call waited past its bound";
      EXPECT_EQ(r.get(), KODR_IN_USE_BY_OTHER_PROCESS);
    }
    EXPECT_GE(Clock::now() - start, bound - 100ms) << "a call gave up before its bound";
  }

  std::optional<platform::ChildProcess> holder_;
};

std::uint32_t Init() {
  std::int16_t id = -1;
  return CanInit("CAN000", &id);
}

std::uint32_t Query() {
  char name[64];
  char board[64];
  return CanQueryDeviceName(0, name, board);
}

// The library's lock and the device's: opens and queries wait out the bound.
struct OpenLock {
  const char* name;
  std::chrono::milliseconds bound;
};

void PrintTo(const OpenLock& lock, std::ostream* out) {
  *out << lock.name;
}

class StoppedOpenLockHolderTest : public StoppedHolderTest,
                                  public ::testing::WithParamInterface<OpenLock> {};

TEST_P(StoppedOpenLockHolderTest, OpensAndQueriesAnswerInUseAfterTheBound) {
  ASSERT_NO_FATAL_FAILURE(StopWhileHolding(GetParam().name));
  ExpectInUseAfter(GetParam().bound, {Init, Query});
  KillHolder();
  EXPECT_EQ(Query(), KODR_SUCCESS);
  EXPECT_EQ(Init(), KODR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Locks, StoppedOpenLockHolderTest,
                         ::testing::Values(OpenLock{kLibraryLock, 5s}, OpenLock{kDeviceLock, 60s}),
                         [](const auto& p) {
                           return p.param.bound == 5s ? std::string("Library")
                                                      : std::string("Device");
                         });

// The lock directory and the fallback in the home are both open to others: nothing is
// opened unlocked, and once the fallback is private again the open goes ahead.
TEST_F(LibraryFixture, WithoutAPrivateLockDirectoryNothingIsOpened) {
  namespace fs = std::filesystem;
  StartSimulator("[board CAN000]\ndevice_id = 0\nchannels = 1\n");
  const std::string fallback = dir_.Path("home") + "/.kodr-locks";
  fs::create_directories(fallback);
  fs::create_directories(dir_.Path("kodr"));  // $XDG_RUNTIME_DIR/kodr
  for (const std::string& dir : {dir_.Path("kodr"), fallback}) {
    fs::permissions(dir, fs::perms::all);
  }
  setenv("HOME", dir_.Path("home").c_str(), 1);
  EXPECT_EQ(Query(), KODR_RESOURCE);
  EXPECT_EQ(Init(), KODR_RESOURCE);
  fs::permissions(fallback, fs::perms::owner_all);
  EXPECT_EQ(Init(), KODR_SUCCESS);
  EXPECT_TRUE(fs::exists(fallback + "/" + kDeviceLock + ".lock"));
}

}  // namespace
}  // namespace kodr::test
