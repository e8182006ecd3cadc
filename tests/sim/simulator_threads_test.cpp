// The simulator's threads do not grow with its devices or their connections: one loop
// serves them all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/unit_stream.h"
#include "sim/simulator.h"
#include "support/eventually.h"
#include "support/loopback.h"
#include "support/process_counts.h"
#include "support/temp_dir.h"

namespace kodr::sim {
namespace {

namespace st = protocol::stream;

// Counts the threads of the process with a lone unit and again with 1024 boards beside a unit,
// each time with connections open to all the devices. WithDevices builds both configurations, so
// they differ only in the number of boards and the unit's address, and ConnectAll opens the
// connections. The count taken in the first round is the one the second must settle at.
constexpr int kBoards = 1024;

Config WithDevices(int boards, const test::LoopbackAddress& unitAddress) {
  Config config;
  config.buses.push_back({"main", TimingModel::kInstant});
  UnitConfig unit;
  unit.name = "NET000";
  unit.address = unitAddress;
  unit.channelBus = {"main", "main"};
  config.units.push_back(unit);
  for (int k = 0; k < boards; ++k) {
    BoardConfig board;
    board.name = "CAN" + std::to_string(k);
    // With 1024 boards the ids run from 2 to 1025, well within 16 signed bits.
    board.deviceId = static_cast<std::int16_t>(2 + k);
    board.channelBus = {"main", "main"};
    config.boards.push_back(board);
  }
  return config;
}

// Connections to every board and to both ports of every unit channel.
std::vector<platform::Socket> ConnectAll(const Config& config, const std::string& runDir) {
  std::vector<platform::Socket> connections;
  for (const BoardConfig& b : config.boards) {
    auto s = platform::Socket::ConnectUnix(BoardSocketPath(b, runDir), 5000);
    EXPECT_TRUE(s.has_value()) << b.name;
    // A failed connection is reported and left out, so the result can be shorter than the number
    // of endpoints.
    if (s) connections.push_back(std::move(*s));
  }
  for (const UnitConfig& u : config.units) {
    for (std::uint16_t c = 0; c < u.channels; ++c) {
      for (const std::uint16_t port : {st::ReceivePort(c), st::SendPort(c)}) {
        auto s = platform::Socket::ConnectTcp({u.address, port}, 5000);
        EXPECT_TRUE(s.has_value()) << u.name << " port " << port;
        if (s) connections.push_back(std::move(*s));
      }
    }
  }
  return connections;
}

TEST(SimulatorThreadsTest, AreTheSameForOneDeviceAndAThousandWithTheirConnections) {
  const test::TempDir dir;
  std::size_t alone = 0;
  {
    const Config config = WithDevices(0, test::OwnLoopback(0));
    Simulator simulator(config, dir.Path("one"));
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;
    // Kept in a variable so that the connections are still open while the threads are counted; a
    // discarded result would close them first.
    const auto connections = ConnectAll(config, simulator.runDir());
    alone = test::Threads();
  }
  // The unit gets another loopback address than in the first round, so the two simulators' ports
  // cannot clash.
  const Config config = WithDevices(kBoards, test::OwnLoopback(1));
  Simulator simulator(config, dir.Path("many"));
  std::string error;
  ASSERT_TRUE(simulator.Start(&error)) << error;
  const auto connections = ConnectAll(config, simulator.runDir());
  // One connection for each of the 1024 boards, plus two ports on each of the unit's two channels:
  // 1028.
  ASSERT_EQ(connections.size(), kBoards + 4u);
  // The first simulator's threads may still be on their way out.
  EXPECT_TRUE(test::Eventually([&] { return test::Threads() == alone; }))
      << test::Threads() << " threads against " << alone;
}

}  // namespace
}  // namespace kodr::sim
