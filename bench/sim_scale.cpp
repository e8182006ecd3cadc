// The simulator at scale, in-process: 1,024 network units (2 channels each) and 256
// boards in one simulator, beside one unit alone: the threads of the process, the memory
// it holds and the time the simulator takes to be ready. Then every unit channel's
// stream and send ports connected (4,096 connections), and 512 of those channels asking
// for their stream on quiet channels, each request held by its unit until the hold time
// passes: the processor time the simulator's threads spend on them per second of wall
// time (the asking is done by one thread of this process, whose own time is left out).
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/poller.h"
#include "platform/system.h"
#include "protocol/bytes.h"
#include "protocol/unit_stream.h"
#include "sim/simulator.h"
#include "support.h"
#include "support/process_counts.h"
#include "support/temp_dir.h"

namespace {

using namespace kodr;
using namespace kodr::bench;
namespace st = protocol::stream;

constexpr int kUnits = 1024;
constexpr int kBoards = 256;
constexpr std::size_t kIdleChannels = 512;

sim::Config Configuration(int units, int boards) {
  sim::Config config;
  config.buses.push_back({"main", sim::TimingModel::kInstant});
  for (int k = 0; k < boards; ++k) {
    sim::BoardConfig b;
    b.name = "CAN" + std::to_string(k);
    b.deviceId = static_cast<std::int16_t>(k);
    b.channelBus = {"main", "main"};
    config.boards.push_back(b);
  }
  for (int k = 0; k < units; ++k) {
    sim::UnitConfig u;
    u.name = "NET" + std::to_string(k);
    u.deviceId = static_cast<std::int16_t>(kBoards + k);
    u.address = UnitAddress(static_cast<std::size_t>(k));
    u.channelBus = {"main", "main"};
    config.units.push_back(u);
  }
  return config;
}

struct Started {
  std::unique_ptr<sim::Simulator> simulator;
  double readyMs = 0;
  std::size_t threads = 0;
  double residentKb = 0;
};

Started Start(const test::TempDir& dir, const std::string& name, int units, int boards) {
  Started s;
  const double before = ResidentKb();
  s.simulator = std::make_unique<sim::Simulator>(Configuration(units, boards), dir.Path(name));
  const auto start = Clock::now();
  std::string error;
  Require(s.simulator->Start(&error), "the simulator did not start: " + error);
  s.readyMs = Micros(start, Clock::now()) / 1000;
  s.threads = test::Threads();
  s.residentKb = ResidentKb() - before;
  return s;
}

std::array<std::uint8_t, st::Header::kSize> StreamRequest() {
  std::array<std::uint8_t, st::Header::kSize> r{};
  protocol::Put<st::Header::One>(r, 1);
  protocol::Put<st::Header::Code>(r, st::kStreamRequest);
  protocol::Put<st::Header::Size>(r, st::kStreamRequestSizeWord);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  return Main(argc, argv, [](const Options& options) {
    const test::TempDir dir;
    const std::size_t bare = test::Threads();
    Started one = Start(dir, "one", 1, 0);
    const std::size_t oneThreads = one.threads - bare;
    one.simulator.reset();
    Started all = Start(dir, "all", kUnits, kBoards);
    std::printf("threads of the process besides its own %zu, ready time, memory:\n", bare);
    PrintAgainstGoal("1024 units + 256 boards: threads", static_cast<double>(all.threads - bare),
                     "one unit", static_cast<double>(oneThreads), "threads", Better::kLess, 1.0);
    PrintAgainstGoal("1024 units + 256 boards: ready", all.readyMs, "one unit", one.readyMs, "ms",
                     Better::kLess, 2000 / std::max(one.readyMs, 1.0));
    std::printf("%-48s %9.1f MB (goal <= 256 MB)\n", "1024 units + 256 boards: memory",
                all.residentKb / 1024);

    std::vector<platform::Socket> connections;
    for (int k = 0; k < kUnits; ++k) {
      for (std::uint16_t c = 0; c < 2; ++c) {
        for (const std::uint16_t port : {st::ReceivePort(c), st::SendPort(c)}) {
          auto s =
              platform::Socket::ConnectTcp({UnitAddress(static_cast<std::size_t>(k)), port}, 5000);
          Require(s.has_value(), "a unit channel did not take its connection");
          connections.push_back(std::move(*s));
        }
      }
    }
    PrintAgainstGoal("with 4096 unit connections: threads",
                     static_cast<double>(test::Threads() - bare), "one unit",
                     static_cast<double>(oneThreads), "threads", Better::kLess, 1.0);

    // Every fourth connection is a receive connection: channel c of unit k at 4k + 2c.
    platform::Poller poller;
    Require(poller.valid(), "no poller");
    const auto request = StreamRequest();
    std::vector<std::size_t> asking;
    for (std::size_t i = 0; asking.size() < kIdleChannels; i += 2) asking.push_back(i);
    for (std::size_t k = 0; k < asking.size(); ++k) {
      platform::Socket& s = connections[asking[k]];
      Require(s.SendAll(request) && poller.Watch(s, k), "a stream request did not go out");
    }
    const double seconds = std::max(1.0, 3 * options.seconds);
    const auto start = Clock::now();
    const std::uint64_t processBefore = platform::ProcessCpuMicros();
    const std::uint64_t ownBefore = platform::ThreadCpuMicros();
    std::uint64_t answers = 0;
    std::array<std::uint64_t, 16> ready{};
    std::array<std::uint8_t, st::StreamAnswer::kHeadSize> answer{};
    while (Micros(start, Clock::now()) < seconds * 1e6) {
      const std::size_t n = poller.Wait(ready, 100);
      for (std::size_t i = 0; i < n; ++i) {
        platform::Socket& s = connections[asking[ready[i]]];
        Require(s.ReceiveAll(answer, 1000), "a held stream request went unanswered");
        ++answers;
        Require(s.SendAll(request) && poller.Rearm(s, ready[i]), "a stream request failed");
      }
    }
    const double wall = Micros(start, Clock::now());
    const double own = static_cast<double>(platform::ThreadCpuMicros() - ownBefore);
    const double simulator =
        static_cast<double>(platform::ProcessCpuMicros() - processBefore) - own;
    std::printf("%zu quiet channels asking for their stream: %llu empty answers in %.1f s\n",
                kIdleChannels, static_cast<unsigned long long>(answers), wall / 1e6);
    PrintAgainstGoal("simulator processor time per wall time", 100 * simulator / wall, "one core",
                     100.0, "%", Better::kLess, 0.02);
  });
}
