// The simulator at scale, in-process: 1,024 network units (2 channels each) and 256
// boards in one simulator, beside one unit alone: the threads of the process, the memory
// it holds and the time the simulator takes to be ready. Then every unit channel's
// stream and send ports connected (4,096 connections), and 512 of those channels asking
// for their stream on quiet channels, each request held by its unit until the hold time
// passes: the processor time the simulator's threads spend on them per second of wall
// time (the asking is done by one thread of this process, whose own time is left out).
// Last the farm: 8 client processes (copies of this program) of 128 units each, the most
// one process holds, connect all 2,048 unit channels through the library and exchange
// frames; every frame sent must arrive, a loss fails the run.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/poller.h"
#include "platform/process.h"
#include "platform/system.h"
#include "protocol/bytes.h"
#include "protocol/unit_stream.h"
#include "sim/registry_writer.h"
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

constexpr int kClients = 8;
constexpr int kUnitsPerClient = kUnits / kClients;
// Opening and connecting 256 channels takes a while on a busy machine.
constexpr std::uint64_t kClientPatienceMs = 120000;

std::string BusName(int k) {
  return "b" + std::to_string(k);
}

// Unit k's channel 0 shares bus k with channel 1 of the unit a client's share before it:
// each bus carries two channels of two client processes. The boards share a bus of their
// own.
sim::UnitConfig Unit(int k, int units) {
  sim::UnitConfig u;
  u.name = UnitName(k);
  u.deviceId = static_cast<std::int16_t>(kBoards + k);
  u.address = UnitAddress(static_cast<std::size_t>(k));
  u.channelBus = {BusName(k), BusName((k + kUnitsPerClient) % units)};
  return u;
}

sim::Config Configuration(int units, int boards) {
  sim::Config config;
  config.buses.push_back({"boards", sim::TimingModel::kInstant});
  for (int k = 0; k < units; ++k) config.buses.push_back({BusName(k), sim::TimingModel::kInstant});
  for (int k = 0; k < boards; ++k) {
    sim::BoardConfig b;
    b.name = "CAN" + std::to_string(k);
    b.deviceId = static_cast<std::int16_t>(k);
    b.channelBus = {"boards", "boards"};
    config.boards.push_back(b);
  }
  for (int k = 0; k < units; ++k) config.units.push_back(Unit(k, units));
  return config;
}

struct Started {
  std::unique_ptr<sim::Simulator> simulator;
  double readyMs = 0;
  std::size_t threads = 0;
  double residentKb = 0;
  double baseKb = 0;  // the process's before the simulator
};

Started Start(const test::TempDir& dir, const std::string& name, int units, int boards) {
  Started s;
  s.baseKb = ResidentKb();
  s.simulator = std::make_unique<sim::Simulator>(Configuration(units, boards), dir.Path(name));
  const auto start = Clock::now();
  std::string error;
  Require(s.simulator->Start(&error), "the simulator did not start: " + error);
  s.readyMs = Micros(start, Clock::now()) / 1000;
  s.threads = test::Threads();
  s.residentKb = ResidentKb() - s.baseKb;
  return s;
}

std::array<std::uint8_t, st::Header::kSize> StreamRequest() {
  std::array<std::uint8_t, st::Header::kSize> r{};
  protocol::Put<st::Header::One>(r, 1);
  protocol::Put<st::Header::Code>(r, st::kStreamRequest);
  protocol::Put<st::Header::Size>(r, st::kStreamRequestSizeWord);
  return r;
}

// Every unit channel's stream and send ports connected by raw sockets, and 512 of the
// channels asking for their stream on quiet channels.
void QuietStreams(const Options& options, std::size_t bare, std::size_t oneThreads) {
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
  // Several holds long, so that the first burst of requests weighs little.
  const double seconds = std::max(1.0, 8 * options.seconds);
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
  const double simulator = static_cast<double>(platform::ProcessCpuMicros() - processBefore) - own;
  std::printf("%zu quiet channels asking for their stream: %llu empty answers in %.1f s\n",
              kIdleChannels, static_cast<unsigned long long>(answers), wall / 1e6);
  PrintAgainstGoal("simulator processor time per wall time", 100 * simulator / wall, "one core",
                   100.0, "%", Better::kLess, 0.02);
}

struct Exchange {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t lost = 0;
  std::uint64_t misordered = 0;
};

// Frames sent on each channel of a client.
std::uint32_t FramesPerChannel(const Options& options) {
  return static_cast<std::uint32_t>(std::clamp(options.seconds * 100, 10.0, 2000.0));
}

std::uint32_t FrameId(std::uint32_t k) {
  return 0x100 + k % 0x700;
}

// Takes what each channel has received until `frames` came on every one, or the
// patience ends (the rest is lost). The frames of a channel come in the order sent.
Exchange TakeFrames(const std::vector<std::int16_t>& units, std::uint32_t frames) {
  Messages messages(KODR_MAX_RECEIVE);
  std::vector<std::uint32_t> got(units.size() * 2, 0);
  Exchange e;
  const std::uint64_t until = platform::MonotonicMs() + kClientPatienceMs / 4;
  while (e.received < got.size() * frames && platform::MonotonicMs() < until) {
    bool any = false;
    for (std::size_t c = 0; c < got.size(); ++c) {
      if (got[c] == frames) continue;
      std::uint32_t count = 0;
      Require(messages.Receive(units[c / 2], static_cast<std::uint16_t>(c % 2), count),
              "CanReceive");
      for (std::uint32_t i = 0; i < count; ++i) {
        if (messages.ids[i] != FrameId(got[c])) ++e.misordered;
        ++got[c];
      }
      e.received += count;
      any = any || count > 0;
    }
    if (!any) platform::SleepMs(1);
  }
  for (const std::uint32_t g : got) e.lost += frames > g ? frames - g : 0;
  return e;
}

// `--client FIRST REGISTRY FRAMES RESULT`: opens units FIRST to FIRST + 127 of the
// registry file REGISTRY and connects both channels of each; says so in RESULT.ready and
// waits for RESULT.go; then sends FRAMES frames on each channel, a round over all
// channels at a time, takes the peers' frames and writes the exchange to RESULT.
int Client(char** argv) {
  const int first = std::atoi(argv[2]);
  setenv("KODR_REGISTRY", argv[3], 1);
  const auto frames = static_cast<std::uint32_t>(std::atoi(argv[4]));
  const std::string result = argv[5];
  return Main(1, argv, [&](const Options&) {
    const std::vector<std::int16_t> units = OpenUnitsWithBothChannels(first, kUnitsPerClient);
    ReadyThenAwaitGo(result, kClientPatienceMs);
    Messages messages(1);
    for (std::uint32_t r = 0; r < frames; ++r) {
      messages.ids[0] = FrameId(r);
      for (const std::int16_t id : units) {
        Require(messages.Transmit(id, 0, 1), "CanTransmit");
        Require(messages.Transmit(id, 1, 1), "CanTransmit");
      }
    }
    Exchange e = TakeFrames(units, frames);
    e.sent = std::uint64_t{frames} * units.size() * 2;
    for (const std::int16_t id : units) Require(CanExit(id), "CanExit");
    PublishResult(result, e.sent, e.received, e.lost, e.misordered);
  });
}

// The clients' part: each a registry of its own units alone, as a process's device table
// holds 256 devices.
void Farm(const Options& options, const test::TempDir& dir, const Started& all, const char* self,
          std::size_t bare) {
  const sim::Config& config = all.simulator->config();
  const std::uint32_t frames = FramesPerChannel(options);
  std::vector<platform::ChildProcess> children;
  std::vector<std::string> results;
  const auto spawned = Clock::now();
  for (int p = 0; p < kClients; ++p) {
    sim::Config own;
    own.units.assign(config.units.begin() + p * kUnitsPerClient,
                     config.units.begin() + (p + 1) * kUnitsPerClient);
    const std::string registry = dir.Path("client" + std::to_string(p) + ".reg");
    std::string error;
    Require(sim::WriteRegistry(own, all.simulator->runDir(), registry, &error),
            "registry: " + error);
    results.push_back(dir.Path("client" + std::to_string(p)));
    auto child =
        platform::ChildProcess::Spawn({self, "--client", std::to_string(p * kUnitsPerClient),
                                       registry, std::to_string(frames), results.back()});
    Require(child.has_value(), "cannot start a client");
    children.push_back(std::move(*child));
  }
  AwaitReady(results, kClientPatienceMs);
  const double connectedS = Micros(spawned, Clock::now()) / 1e6;
  const auto threads = static_cast<double>(test::Threads() - bare);
  const double residentMb = (ResidentKb() - all.baseKb) / 1024;
  std::printf("%d unit channels of %d client processes connected in %.1f s | %s\n", kUnits * 2,
              kClients, connectedS, LoadText().c_str());
  PrintAgainstGoal("2048 unit channels connected: threads", threads, "the most allowed", 32,
                   "threads", Better::kLess, 1.0);
  PrintAgainstGoal("2048 unit channels connected: memory", residentMb, "the most allowed", 256,
                   "MB", Better::kLess, 1.0);

  const auto start = Clock::now();
  Go(results);
  Exchange sum;
  for (std::size_t k = 0; k < results.size(); ++k) {
    WaitForFile(results[k], kClientPatienceMs);
    Exchange e;
    std::ifstream(results[k]) >> e.sent >> e.received >> e.lost >> e.misordered;
    sum.sent += e.sent;
    sum.received += e.received;
    sum.lost += e.lost;
    sum.misordered += e.misordered;
  }
  const double seconds = Micros(start, Clock::now()) / 1e6;
  for (auto& child : children) {
    const auto code = child.WaitFor(static_cast<int>(kClientPatienceMs));
    Require(code.has_value() && *code == 0, "a client failed");
  }
  std::printf(
      "frames between 2048 unit channels: %llu sent, %llu received, %llu lost, %llu out of "
      "order in %.1f s: %.0f frames/s | %s\n",
      static_cast<unsigned long long>(sum.sent), static_cast<unsigned long long>(sum.received),
      static_cast<unsigned long long>(sum.lost), static_cast<unsigned long long>(sum.misordered),
      seconds, static_cast<double>(sum.received) / seconds, LoadText().c_str());
  std::fflush(stdout);
  Require(sum.lost == 0 && sum.misordered == 0 && sum.received == sum.sent,
          "frames were lost or came out of order");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--client") == 0) return Client(argv);
  return Main(argc, argv, [&](const Options& options) {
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
    QuietStreams(options, bare, oneThreads);
    Farm(options, dir, all, argv[0], bare);
  });
}
