// Who owns a unit channel when several processes want it: a process killed while it owns
// a channel does not lock it for ever, a live owner keeps it, and of two processes that
// connect one channel at once exactly one gets it. The unit runs in the test's own
// simulator; the other processes are helpers the test starts and kills.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fault/fault_support.h"
#include "platform/system.h"
#include "protocol/bytes.h"
#include "protocol/unit_map.h"
#include "sim/simulator.h"
#include "support/loopback.h"
#include "support/sim_in_process.h"

namespace kodr::test {
namespace {

// Beyond any test's length: only a takeover by the library frees the channel.
constexpr std::uint32_t kForever = 3600000;

class UnitOwnerTest : public ::testing::Test {
 protected:
  // A two-channel unit at the test's own address whose owners are freed after `graceMs`
  // without connections; this process has it open.
  void Start(std::uint32_t graceMs) {
    const std::string text =
        "[unit NET000]\ndevice_id = 1\nchannels = 2\naddress = " + OwnLoopbackText() +
        "\nowner_grace_ms = " + std::to_string(graceMs) + "\n";
    ASSERT_EQ(StartSim(text, dir_.Path("run"), simulator_), "");
    ASSERT_EQ(PointLibraryAt(text, dir_.Path("run"), dir_.Path("registry.reg")), "");
    ASSERT_EQ(CanInit("NET000", &unit_), KODR_SUCCESS);
  }

  // A helper process that holds `channel` once it has connected it (trying for a
  // minute while the channel is owned); asserts that it got there.
  void StartHolder(std::uint16_t channel) {
    const std::string flag = dir_.Path("holding" + std::to_string(helpers_.size()));
    auto holder = platform::ChildProcess::Spawn(
        {KODR_FAULT_USER, "hold", "NET000", std::to_string(channel), flag});
    ASSERT_TRUE(holder);
    helpers_.push_back(std::move(*holder));
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(flag); }))
        << "the helper never connected channel " << channel;
  }

  // Kills the last helper started and waits until it is gone.
  void KillLastHelper() {
    helpers_.back().Kill();
    helpers_.back().Wait();
    helpers_.pop_back();
  }

  void TearDown() override {
    if (unit_ >= 0) CanExit(unit_);
    helpers_.clear();  // kills and reaps
    if (simulator_) simulator_->Stop();
  }

  TempDir dir_;
  std::unique_ptr<sim::Simulator> simulator_;
  std::vector<platform::ChildProcess> helpers_;
  std::int16_t unit_ = -1;
};

TEST_F(UnitOwnerTest, ALiveOwnerKeepsItsChannelAndAKilledOneLosesItAfterTheUnitsGrace) {
  ASSERT_NO_FATAL_FAILURE(Start(200));
  ASSERT_NO_FATAL_FAILURE(StartHolder(0));
  EXPECT_EQ(CanBusConnect(unit_, 0), KODR_IN_USE_BY_OTHER_PROCESS);
  EXPECT_EQ(CanResetDevice(unit_), KODR_IN_USE_BY_OTHER_PROCESS);
  EXPECT_EQ(CanBusConnect(unit_, 1), KODR_SUCCESS) << "only the held channel is refused";

  KillLastHelper();
  std::uint32_t r = 0;
  EXPECT_TRUE(Eventually([&] {
    return (r = CanBusConnect(unit_, 0)) != KODR_IN_USE_BY_OTHER_PROCESS;
  })) << "the unit never freed the dead owner's channel";
  EXPECT_EQ(r, KODR_SUCCESS);
}

// The unit frees the channel of a killed owner when its grace runs out, as the owner's
// disconnect would: off the bus, so the next user's timing is taken on the first try.
TEST_F(UnitOwnerTest, OnceAKilledOwnersGraceHasRunOutTheNextUserSetsTimingAndConnects) {
  constexpr std::uint32_t kGraceMs = 200;
  ASSERT_NO_FATAL_FAILURE(Start(kGraceMs));
  ASSERT_NO_FATAL_FAILURE(StartHolder(0));
  KillLastHelper();
  // The unit sees the connections close as the process goes; what is asked of it
  // within two seconds after its grace must already find the channel free.
  platform::SleepMs(kGraceMs + 2000);
  EXPECT_EQ(CanSetCanTiming(unit_, 0, 125000, 11, 1, 4), KODR_SUCCESS);
  EXPECT_EQ(CanBusConnect(unit_, 0), KODR_SUCCESS);
}

TEST_F(UnitOwnerTest, ResetTakesOverTheChannelOfAKilledOwnerOfThisHostAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Start(kForever));
  ASSERT_NO_FATAL_FAILURE(StartHolder(1));
  EXPECT_EQ(CanResetDevice(unit_), KODR_IN_USE_BY_OTHER_PROCESS) << "the owner still runs";

  KillLastHelper();
  EXPECT_EQ(CanBusConnect(unit_, 1), KODR_IN_USE_BY_OTHER_PROCESS)
      << "a connect leaves the claim to the unit";
  ASSERT_EQ(CanResetDevice(unit_), KODR_SUCCESS);
  EXPECT_EQ(CanBusConnect(unit_, 1), KODR_SUCCESS);
}

// The unit gave the channel to someone else meanwhile (say, after it lost our
// connections for longer than its grace): our disconnect leaves that claim alone.
TEST_F(UnitOwnerTest, ADisconnectLeavesAChannelThatIsSomeoneElsesByNow) {
  ASSERT_NO_FATAL_FAILURE(Start(kForever));
  ASSERT_EQ(CanBusConnect(unit_, 0), KODR_SUCCESS);
  // Process 1234 of host 10.1.2.3, whose life this host cannot tell.
  const std::array<std::uint8_t, 16> claim = {0xD2, 0x04, 0, 0, 3,    2,    1, 10,
                                              0x10, 0x27, 0, 0, 0x60, 0xEA, 0, 0};
  ASSERT_EQ(simulator_->unit("NET000")->WriteSpace(protocol::unit::OwnerAddress(0), claim), 0);

  EXPECT_EQ(CanBusDisconnect(unit_, 0), KODR_SUCCESS);
  EXPECT_EQ(CanResetDevice(unit_), KODR_IN_USE_BY_OTHER_PROCESS)
      << "the disconnect released the other host's claim";
  EXPECT_EQ(CanBusConnect(unit_, 0), KODR_IN_USE_BY_OTHER_PROCESS);
}

TEST_F(UnitOwnerTest, OfTwoProcessesConnectingOneChannelAtOnceExactlyOneGetsIt) {
  ASSERT_NO_FATAL_FAILURE(Start(kForever));
  // Slow answers stretch each connect over many round trips, so both would read the
  // owner block as free before either claimed it, were the claims not serialised.
  simulator_->unit("NET000")->SetAnswerDelay(20);
  const std::string go = dir_.Path("go");
  std::array<std::string, 2> results{dir_.Path("result0"), dir_.Path("result1")};
  for (const std::string& result : results) {
    auto racer =
        platform::ChildProcess::Spawn({KODR_FAULT_USER, "race", "NET000", "0", go, result});
    ASSERT_TRUE(racer);
    helpers_.push_back(std::move(*racer));
  }
  std::ofstream(go) << "go\n";
  ASSERT_TRUE(Eventually([&] {
    return std::filesystem::exists(results[0]) && std::filesystem::exists(results[1]);
  })) << "a helper never finished its connect";
  std::vector<std::uint32_t> got;
  for (const std::string& result : results) {
    std::uint32_t r = 0;
    std::ifstream(result) >> r;
    got.push_back(r);
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::uint32_t>{KODR_SUCCESS, KODR_IN_USE_BY_OTHER_PROCESS}));
}

// Our own claims never outlive our hold on the channel: a connect given back against the
// unit's refusal leaves none, and a reset takes one over whatever the channel's record
// says, where neither the unit's grace nor a dead owner would ever free it.
TEST_F(UnitOwnerTest, NoClaimOfOurOwnIsLeftThatNobodyReleases) {
  ASSERT_NO_FATAL_FAILURE(Start(kForever));
  sim::SimUnit& unit = *simulator_->unit("NET000");
  unit.FailNextStatus(sim::StatusPoint::kStreamStart, sim::kStreamStartMalformed);
  unit.RefuseNextCommand(0, protocol::unit::kStop, sim::kCommandUnknown);
  EXPECT_EQ(CanBusConnect(unit_, 0), KODR_FRAME_FORMAT_RANGE);
  EXPECT_EQ(CanBusConnect(unit_, 0), KODR_SUCCESS) << "the rolled back connect kept its claim";

  // This process's claim from this host (127.0.0.1), on a channel it never connected.
  using Owner = protocol::unit::OwnerBlock;
  std::array<std::uint8_t, Owner::kSize> claim{};
  protocol::Put<Owner::ProcessId>(claim, platform::ProcessId());
  protocol::Put<Owner::Tag>(claim, 0x7F000001);
  ASSERT_EQ(unit.WriteSpace(protocol::unit::OwnerAddress(1), claim), 0);
  EXPECT_EQ(CanBusConnect(unit_, 1), KODR_IN_USE_BY_OTHER_PROCESS);
  ASSERT_EQ(CanResetDevice(unit_), KODR_SUCCESS);
  EXPECT_EQ(CanBusConnect(unit_, 1), KODR_SUCCESS);
  EXPECT_EQ(CanBusConnect(unit_, 0), KODR_SUCCESS);
}

}  // namespace
}  // namespace kodr::test
