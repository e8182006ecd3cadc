// Registered boards whose drivers take connections and never answer hold up no open of
// anything else, in any process; boards whose drivers are gone stay out of the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fault/fault_support.h"
#include "platform/driver_device.h"
#include "platform/socket.h"
#include "support/loopback.h"
#include "support/sim_in_process.h"

namespace kodr::test {
namespace {

constexpr std::array<const char*, 3> kDeadBoards = {"DEAD0", "DEAD1", "DEAD2"};

class DeadDriverTest : public ::testing::Test {
 protected:
  // The simulator plays the unit NET000; the registry also lists three boards whose
  // endpoints take connections and never answer their greeting.
  void SetUp() override {
    std::string boards;
    for (const char* name : kDeadBoards) {
      boards += std::string("[board ") + name +
                "]\ndevice_id = " + std::to_string(10 + dead_.size()) + "\n";
      dead_.emplace_back();
    }
    const std::string unit = "[unit NET000]\ndevice_id = 1\naddress = " + OwnLoopbackText() + "\n";
    ASSERT_EQ(StartSim(unit, dir_.Path("run"), simulator_), "");
    sim::Config registered;
    ASSERT_EQ(ParseSimConfig(boards + unit, registered), "");
    const std::string deadRun = dir_.Path("dead");
    std::filesystem::create_directories(deadRun);
    for (std::size_t i = 0; i < registered.boards.size(); ++i) {
      auto listener =
          platform::Socket::ListenUnix(sim::BoardDevicePath(registered.boards[i], deadRun));
      ASSERT_TRUE(listener);
      dead_[i] = std::move(*listener);
    }
    ASSERT_EQ(PointLibraryAt(boards + unit, deadRun, dir_.Path("registry.reg")), "");
  }

  void TearDown() override {
    helpers_.clear();  // kills and reaps
    if (simulator_) simulator_->Stop();
  }

  TempDir dir_;
  std::unique_ptr<sim::Simulator> simulator_;
  std::vector<platform::Socket> dead_;
  std::vector<platform::ChildProcess> helpers_;
};

TEST_F(DeadDriverTest, ThreeProcessesOpenAUnitWithoutWaitingForDeadDrivers) {
  std::array<std::string, 3> results;
  for (std::size_t i = 0; i < results.size(); ++i) {
    results[i] = dir_.Path("result" + std::to_string(i));
    auto helper = platform::ChildProcess::Spawn({KODR_FAULT_USER, "open", "NET000", results[i]});
    ASSERT_TRUE(helper);
    helpers_.push_back(std::move(*helper));
  }
  ASSERT_TRUE(Eventually([&] {
    return std::all_of(results.begin(), results.end(),
                       [](const std::string& r) { return std::filesystem::exists(r); });
  })) << "a helper never finished its open";
  for (const std::string& result : results) {
    std::uint32_t r = 1;
    std::uint64_t ms = 0;
    std::ifstream(result) >> r >> ms;
    EXPECT_EQ(r, KODR_SUCCESS);
    // One dead driver's greeting alone would take this long, and asking all three took
    // each process three times as long.
    EXPECT_LT(ms, static_cast<std::uint64_t>(platform::kDriverRequestTimeoutMs)) << result;
  }
}

TEST_F(DeadDriverTest, ABoardWhoseDriverIsGoneIsNeitherListedNorOpenable) {
  dead_.clear();  // nobody listens at their paths any more
  char name[100] = {};
  char board[256] = {};
  ASSERT_EQ(CanQueryDeviceName(0, name, board), KODR_SUCCESS);
  EXPECT_STREQ(name, "NET000");
  EXPECT_EQ(CanQueryDeviceName(1, name, board), KODR_NO_MORE_DEVICE);
  std::int16_t id = 5;
  EXPECT_EQ(CanInit("DEAD1", &id), KODR_UNKNOWN_DEVICE_NAME);
  EXPECT_EQ(id, -1);
}

}  // namespace
}  // namespace kodr::test
