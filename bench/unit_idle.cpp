// Idle units: 512 connected unit channels with no traffic, the processor time they cost
// per second of wall time, against one core. One process holds at most 128 units (the
// transport's handles) of 2 channels, so two client processes (copies of this program)
// hold 128 units each; the in-process simulator serves all 256. Each client's figure is
// its whole process; the simulator's is this process, whose own thread only sleeps.
// Measured twice: with a notification callback on every channel, and beside it, the
// same channels connected with none (the stream threads alone). A callback that is
// called at all counts as a fault: nothing arrives.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "support.h"

namespace {

using namespace kodr;
using namespace kodr::bench;

constexpr int kClients = 2;
constexpr int kUnitsPerClient = 128;
constexpr int kChannelsPerUnit = 2;
constexpr int kChannels = kClients * kUnitsPerClient * kChannelsPerUnit;
constexpr double kGoalPercent = 2.0;  // of one core for the 512 channels, at most
// Opening and connecting 256 channels takes a few seconds on a busy machine.
constexpr std::uint64_t kWorkerPatienceMs = 120000;

std::string Configuration() {
  std::string text = "[bus main]\ntiming = instant\n";
  for (int k = 0; k < kClients * kUnitsPerClient; ++k) {
    text += "[unit " + UnitName(k) +
            "]\naddress = " + UnitAddressText(static_cast<std::size_t>(k)) + "\n";
  }
  return text;
}

std::atomic<std::uint64_t> callbacks{0};

void CountingCallback(std::int16_t, std::uint16_t, std::uint16_t, void*) {
  ++callbacks;
}

// `--client FIRST NOTIFY SECONDS RESULT`: opens units FIRST to FIRST + 127 and connects
// both channels of each, with a callback on each when NOTIFY is 1; says so in
// RESULT.ready, starts when RESULT.go appears, and writes its processor microseconds,
// wall microseconds and callbacks to RESULT.
int Client(char** argv) {
  const int first = std::atoi(argv[2]);
  const bool notify = std::strcmp(argv[3], "1") == 0;
  const double seconds = std::strtod(argv[4], nullptr);
  const std::string result = argv[5];
  return Main(1, argv, [&](const Options&) {
    const std::vector<std::int16_t> units = OpenUnitsWithBothChannels(first, kUnitsPerClient);
    for (const std::int16_t id : units) {
      for (std::uint16_t c = 0; notify && c < kChannelsPerUnit; ++c) {
        Require(CanNotifyEvent(id, c, KODR_EVENT_RECEIVED, CountingCallback, nullptr),
                "CanNotifyEvent");
      }
    }
    ReadyThenAwaitGo(result, kWorkerPatienceMs);
    const auto start = Clock::now();
    const std::uint64_t cpu = platform::ProcessCpuMicros();
    platform::SleepMs(static_cast<std::uint32_t>(seconds * 1000));
    const std::uint64_t spent = platform::ProcessCpuMicros() - cpu;
    const double wall = Micros(start, Clock::now());
    for (const std::int16_t id : units) Require(CanExit(id), "CanExit");
    PublishResult(result, spent, wall, callbacks.load());
  });
}

struct Share {
  double clients = 0;    // percent of one core, both clients together
  double simulator = 0;  // the same for this process
};

Share RunClients(const Hardware& hardware, const char* self, bool notify, double seconds) {
  const char* kind = notify ? "notify" : "plain";
  std::vector<platform::ChildProcess> children;
  std::vector<std::string> results;
  for (int k = 0; k < kClients; ++k) {
    const std::string result = hardware.Path(std::string(kind) + std::to_string(k));
    auto child =
        platform::ChildProcess::Spawn({self, "--client", std::to_string(k * kUnitsPerClient),
                                       notify ? "1" : "0", std::to_string(seconds), result});
    Require(child.has_value(), "cannot start a client");
    children.push_back(std::move(*child));
    results.push_back(result);
  }
  AwaitReady(results, kWorkerPatienceMs);
  Go(results);
  // The same window as the clients', this thread asleep through it: its waits for the
  // clients come after.
  const auto start = Clock::now();
  const std::uint64_t cpu = platform::ProcessCpuMicros();
  platform::SleepMs(static_cast<std::uint32_t>(seconds * 1000));
  Share share;
  share.simulator =
      100 * static_cast<double>(platform::ProcessCpuMicros() - cpu) / Micros(start, Clock::now());
  for (std::size_t k = 0; k < results.size(); ++k) {
    const auto code = children[k].WaitFor(static_cast<int>(kWorkerPatienceMs));
    Require(code.has_value() && *code == 0, "a client failed");
    double spent = 0, wall = 0;
    std::uint64_t called = 0;
    std::ifstream(results[k]) >> spent >> wall >> called;
    Require(wall > 0, "a client reported nothing");
    Require(called == 0, "a callback was called with nothing received");
    share.clients += 100 * spent / wall;
  }
  return share;
}

void Run(const Options& options, const char* self) {
  Hardware hardware(Configuration());
  std::printf("bench_unit_idle: %d quiet unit channels in %d client processes, %.1f s\n", kChannels,
              kClients, options.seconds);
  const Share plain = RunClients(hardware, self, false, options.seconds);
  const Share notified = RunClients(hardware, self, true, options.seconds);
  PrintAgainstGoal("library, callbacks on every channel", notified.clients, "one core", 100.0, "%",
                   Better::kLess, kGoalPercent / 100);
  std::printf("%-48s %9.2f %% | baseline %-30s %9.2f %% | ratio %.2f\n",
              "library, callbacks on every channel", notified.clients, "no callbacks",
              plain.clients, plain.clients > 0 ? notified.clients / plain.clients : 0.0);
  PrintAgainstGoal("simulator, callbacks on every channel", notified.simulator, "one core", 100.0,
                   "%", Better::kLess, kGoalPercent / 100);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--client") == 0) return Client(argv);
  return Main(
      argc, argv, [&](const Options& options) { Run(options, argv[0]); }, 3.0);
}
