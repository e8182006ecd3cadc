// A process killed while it holds the library mutex, inside a board transmit that waits
// for an acknowledgement: the calls of other processes that wait for the mutex go on,
// and the board it held can be opened again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <variant>

#include "fault/fault_support.h"
#include "sim/bus.h"
#include "sim/config.h"
#include "sim/registry_writer.h"
#include "sim/simulator.h"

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

TEST(LibraryMutex, AProcessKilledWhileHoldingItHoldsNobodyUp) {
  TempDir dir;
  Listener listener;  // outlives the bus it listens on
  const auto parsed = sim::ParseConfig(
      "[bus lonely]\n[board CAN000]\ndevice_id = 0\nchannels = 1\nbus = lonely\n"
      "[board CAN001]\ndevice_id = 2\nchannels = 1\n",
      "mutex.conf");
  const auto& config = std::get<sim::Config>(parsed);
  sim::Simulator simulator(config, dir.Path("run"));
  std::string error;
  ASSERT_TRUE(simulator.Start(&error)) << error;
  const std::string registry = dir.Path("registry.reg");
  ASSERT_TRUE(sim::WriteRegistry(config, dir.Path("run"), registry, &error)) << error;
  setenv("KODR_REGISTRY", registry.c_str(), 1);
  simulator.bus("lonely")->Attach(&listener);

  const std::string flag = dir.Path("transmitting");
  auto holder = platform::ChildProcess::Spawn({KODR_FAULT_USER, "transmit", "CAN000", flag});
  ASSERT_TRUE(holder);
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(flag) && listener.frames > 0; }))
      << "the other process never got into its transmit";

  // An open in this process waits for the mutex...
  auto open = std::async(std::launch::async, [] {
    std::int16_t id = -1;
    return CanInit("CAN001", &id);
  });
  EXPECT_EQ(open.wait_for(300ms), std::future_status::timeout);
  // ...and goes on once the holder is gone.
  holder->Kill();
  holder->Wait();
  ASSERT_EQ(open.wait_for(kCallBound), std::future_status::ready) << "the mutex stayed held";
  EXPECT_EQ(open.get(), KODR_SUCCESS);
  // The driver lets go of the board when the dead process's handle closes.
  std::int16_t id = -1;
  std::uint32_t r = 0;
  EXPECT_TRUE(Eventually([&] { return (r = CanInit("CAN000", &id)) == KODR_SUCCESS; })) << r;
}

}  // namespace
}  // namespace kodr::test
