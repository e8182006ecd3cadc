// A process inside a board transmit that waits for an acknowledgement holds up no other
// process: others open other boards meanwhile. Killed, it holds nobody up: the board can
// be opened and transmitted on again.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>

#include "fault/fault_support.h"
#include "sim/bus.h"
#include "sim/simulator.h"
#include "support/sim_in_process.h"

namespace kodr::test {
namespace {

// A listen-only node on the bus: it sees the frames the board keeps sending for want of
// an acknowledgement, which shows the transmit (and so the mutex) is held.
class Listener final : public sim::Node {
 public:
  bool Online() const override { return true; }
  bool Monitor() const override { return true; }
  std::uint32_t NominalBitrate() const override { return 125000; }
  void OnFrame(const sim::Frame&) override { ++frames; }
  std::atomic<int> frames{0};
};

TEST(LibraryMutex, ABoardTransmitHoldsUpOnlyThatBoard) {
  TempDir dir;
  Listener listener;  // outlives the bus it listens on
  const std::string config =
      "[bus lonely]\n[board CAN000]\ndevice_id = 0\nchannels = 1\nbus = lonely\n"
      "[board CAN001]\ndevice_id = 2\nchannels = 1\n";
  std::unique_ptr<sim::Simulator> simulator;
  ASSERT_EQ(StartSim(config, dir.Path("run"), simulator), "");
  ASSERT_EQ(PointLibraryAt(config, dir.Path("run"), dir.Path("registry.reg")), "");
  simulator->bus("lonely")->Attach(&listener);

  const std::string flag = dir.Path("transmitting");
  auto holder = platform::ChildProcess::Spawn({KODR_FAULT_USER, "transmit", "CAN000", flag});
  ASSERT_TRUE(holder);
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(flag) && listener.frames > 0; }))
      << "the other process never got into its transmit";

  // An open of another board does not wait for it.
  auto open = std::async(std::launch::async, [] {
    std::int16_t id = -1;
    return CanInit("CAN001", &id);
  });
  ASSERT_EQ(open.wait_for(kCallBound), std::future_status::ready) << "the open waited";
  EXPECT_EQ(open.get(), KODR_SUCCESS);
  EXPECT_FALSE(holder->WaitFor(0).has_value()) << "the holder ended before the open was seen";
  holder->Kill();
  holder->Wait();
  // The driver lets go of the board when the dead process's handle closes.
  std::int16_t id = -1;
  std::uint32_t r = 0;
  EXPECT_TRUE(Eventually([&] { return (r = CanInit("CAN000", &id)) == KODR_SUCCESS; })) << r;
  ASSERT_EQ(CanBusConnect(id, 0), KODR_SUCCESS);
  ASSERT_EQ(CanSetTimeout(id, 100), KODR_SUCCESS);
  std::uint32_t type = KODR_MSG_CAN;
  std::uint32_t canId = 1;
  std::uint16_t length = 0;
  std::uint8_t data[64] = {};
  auto transmit = std::async(std::launch::async,
                             [&] { return CanTransmit(id, 0, 1, &type, &canId, &length, data); });
  ASSERT_EQ(transmit.wait_for(kCallBound), std::future_status::ready) << "the lock stayed held";
  EXPECT_EQ(transmit.get(), KODR_TIMEOUT);  // nobody else on the lonely bus
}

}  // namespace
}  // namespace kodr::test
