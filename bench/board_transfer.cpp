// Board transfer: CanTransmit of 90-frame batches from channel 0 to channel 1 of one
// board on one bus (instant timing), beside the same request sent to the driver directly
// through the platform (what the library adds to the transport's cost), CanReceive of
// 170-frame batches, and the round of
// both (90 frames out, the same 90 taken in), in frames per second beside raw round
// trips of the same driver buffer sizes over a UNIX socket, and where the CPU of a call
// goes (the library's caller against the in-process simulator). A one-frame transmit
// while a transmit on another board waits for an acknowledgement that never comes,
// beside the same with that board idle. Then the round again in four processes on four
// boards at once, beside four processes doing raw round trips with this one (where the
// simulator runs), taking turns with one process on one board beside one raw client, so
// that both see the same machine.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "bench/support.h"
#include "platform/driver_device.h"
#include "platform/process.h"
#include "platform/system.h"
#include "protocol/driver_requests.h"

namespace {

using namespace kodr;
using namespace kodr::bench;
namespace driver = kodr::protocol::driver;

// The receiving channel's FIFO holds 4096 frames: fill it with whole batches.
constexpr std::uint32_t kFillBatches = 45;
constexpr int kProcesses = 4;
// A worker that is not ready, or a run that has not ended, this long after it could
// have is stuck.
constexpr std::uint64_t kWorkerPatienceMs = 30000;

std::string BoardName(int k) {
  return "CAN00" + std::to_string(k);
}

std::string Configuration() {
  std::string text;
  for (int k = 0; k < kProcesses; ++k) {
    const std::string bus = "b" + std::to_string(k);
    text += "[bus " + bus + "]\ntiming = instant\n[board " + BoardName(k) +
            "]\nchannels = 2\nbus = " + bus + "\n";
  }
  return text;
}

// 90 frames out on channel 0 and the same 90 taken in on channel 1; the instant bus has
// delivered them before the transmit returns.
struct Round {
  explicit Round(const char* name)
      : board(Open(name)), batch(KODR_MAX_TRANSMIT), received(KODR_MAX_RECEIVE) {
    Connect(board, 0, false);
    Connect(board, 1, false);
  }
  ~Round() { CanExit(board); }
  Round(const Round&) = delete;
  Round& operator=(const Round&) = delete;

  std::uint64_t Run() {
    Require(batch.Transmit(board, 0, KODR_MAX_TRANSMIT), "CanTransmit");
    for (std::uint32_t got = 0; got < KODR_MAX_TRANSMIT;) {
      std::uint32_t n = 0;
      Require(received.Receive(board, 1, n), "CanReceive");
      Require(n > 0, "frames of a round went missing");
      got += n;
    }
    return KODR_MAX_TRANSMIT;
  }

  const std::int16_t board;
  Messages batch;
  Messages received;
};

// The driver request a 90-frame CanTransmit of `Messages` sends, made once and sent by a
// connection of its own to the board's driver: the transport's cost without the library.
class DirectTransmit {
 public:
  // `timeoutMs`: the board's transmit timeout, which the library's request carries.
  DirectTransmit(const std::string& devicePath, std::uint32_t timeoutMs)
      : timeoutMs_(timeoutMs), request_(driver::Transmit::kSize), work_(driver::Transmit::kSize) {
    using L = driver::Transmit;
    auto device = platform::DriverDevice::Open(devicePath);
    Require(device.has_value(), "cannot open the board's driver directly");
    device_ = std::move(*device);
    const Messages frames(KODR_MAX_TRANSMIT);
    protocol::Put<L::TimeoutMs>(request_, timeoutMs_);
    protocol::Put<L::Count>(request_, KODR_MAX_TRANSMIT);
    for (std::uint32_t k = 0; k < KODR_MAX_TRANSMIT; ++k) {
      protocol::PutLe32(request_, L::Types::At(k), frames.types[k]);
      protocol::PutLe32(request_, L::Ids::At(k), frames.ids[k]);
      protocol::PutLe16(request_, L::Lengths::At(k), frames.lengths[k]);
      std::copy_n(frames.data.begin() + std::ptrdiff_t{k} * KODR_DATA_SLOT, frames.lengths[k],
                  request_.begin() + static_cast<std::ptrdiff_t>(L::Data::At(k)));
    }
  }

  std::uint64_t Run() {
    work_ = request_;
    Require(device_->Control(static_cast<std::uint32_t>(driver::Code::kTransmit), work_,
                             platform::DriverBoundAfter(timeoutMs_)) &&
                protocol::Get<driver::Transmit::Result>(work_) == 0,
            "a direct transmit request failed");
    return KODR_MAX_TRANSMIT;
  }

 private:
  std::uint32_t timeoutMs_;
  std::vector<std::uint8_t> request_;
  std::vector<std::uint8_t> work_;
  std::optional<platform::DriverDevice> device_;
};

// The transmit timeout of the board whose acknowledgement never comes: each of its
// transmits holds on this long.
constexpr std::uint32_t kStalledTimeoutMs = 200;

// One-frame transmits on `round`'s board while `stalled` (a board whose channel 0 is
// alone on its bus) has a transmit waiting for its acknowledgement, and while it is
// idle, in turns; microseconds per call, only calls that fell wholly within one stalled
// transmit counting as such.
struct NeighbourCalls {
  std::vector<double> stalled;
  std::vector<double> idle;
};

NeighbourCalls TransmitBesideAStalledBoard(double seconds, Round& round, std::int16_t stalled) {
  std::atomic<bool> stalling{false};
  std::atomic<bool> quit{false};
  std::atomic<std::uint64_t> started{0};
  std::atomic<std::uint64_t> ended{0};
  std::thread neighbour([&] {
    Messages frame(1);
    while (!quit) {
      if (!stalling) {
        platform::SleepMs(1);
        continue;
      }
      ++started;
      const std::uint32_t r = frame.Transmit(stalled, 0, 1);
      ++ended;
      if (r != KODR_TIMEOUT) quit = true;  // acknowledged after all: the figure is void
    }
  });
  NeighbourCalls calls;
  Messages frame(1);
  const auto call = [&] {
    const auto start = Clock::now();
    Require(frame.Transmit(round.board, 0, 1), "CanTransmit");
    return Micros(start, Clock::now());
  };
  constexpr int kTurns = 10;
  const auto turn = std::chrono::duration<double>(seconds / kTurns);
  for (int t = 0; t < kTurns && !quit; ++t) {
    stalling = false;
    while (started != ended) platform::SleepMs(1);
    for (const auto until = Clock::now() + turn; Clock::now() < until;) {
      calls.idle.push_back(call());
    }
    stalling = true;
    for (const auto until = Clock::now() + turn; Clock::now() < until && !quit;) {
      const std::uint64_t s = started;
      if (s == ended) continue;
      const double micros = call();
      if (started == s && ended < s) calls.stalled.push_back(micros);
    }
  }
  const bool acknowledged = quit;
  quit = true;
  neighbour.join();
  Require(!acknowledged, "a frame nobody could acknowledge was acknowledged");
  for (std::uint32_t n = 1; n > 0;)
    Require(round.received.Receive(round.board, 1, n), "CanReceive");
  return calls;
}

void PrintNeighbourCalls(const NeighbourCalls& calls) {
  PrintLatency("CanTransmit, other board stalled", SpreadOf(calls.stalled),
               "the same, other board idle", SpreadOf(calls.idle));
  const auto longest = [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
  };
  std::printf("%-34s longest %.1f us | other board idle: longest %.1f us\n", "",
              longest(calls.stalled), longest(calls.idle));
}

// `--worker board NAME|raw SOCKET  SECONDS  RESULT`: one worker process (a raw worker
// is answered by a UnixEchoServer of the benchmark's own process). It sets
// up, says so in RESULT.ready, starts when RESULT.go appears and writes its rate (frames
// per second for a board, round trips per second for raw) to RESULT.
int Worker(char** argv) {
  const std::string kind = argv[2];
  const std::string target = argv[3];
  const double seconds = std::strtod(argv[4], nullptr);
  const std::string result = argv[5];
  return Main(1, argv, [&](const Options&) {
    std::unique_ptr<Round> round;
    std::unique_ptr<UnixRoundTrip> raw;
    if (kind == "board") {
      round = std::make_unique<Round>(target.c_str());
    } else {
      raw = std::make_unique<UnixRoundTrip>(UnixRoundTrip::To(target));
    }
    ReadyThenAwaitGo(result, kWorkerPatienceMs);
    const double rate = Rate(seconds, [&]() -> std::uint64_t {
      if (round) return round->Run();
      raw->Run(driver::Transmit::kSize);
      return 1;
    });
    PublishResult(result, rate);
  });
}

// Runs `processes` workers of one kind at once; the sum of their rates.
double RunWorkers(const Hardware& hardware, const char* self, const std::string& kind,
                  int processes, double seconds) {
  std::vector<platform::ChildProcess> children;
  std::vector<std::string> results;
  for (int k = 0; k < processes; ++k) {
    const std::string result = hardware.Path(kind + std::to_string(k) + ".rate");
    const std::string target =
        kind == "board" ? BoardName(k) : hardware.Path("raw" + std::to_string(k) + ".sock");
    auto child = platform::ChildProcess::Spawn(
        {self, "--worker", kind, target, std::to_string(seconds), result});
    Require(child.has_value(), "cannot start a worker");
    children.push_back(std::move(*child));
    results.push_back(result);
  }
  AwaitReady(results, kWorkerPatienceMs);
  Go(results);
  double sum = 0;
  for (std::size_t k = 0; k < results.size(); ++k) {
    const auto code = children[k].WaitFor(static_cast<int>(seconds * 1000 + kWorkerPatienceMs));
    Require(code.has_value() && *code == 0, "a worker failed");
    double rate = 0;
    std::ifstream(results[k]) >> rate;
    Require(rate > 0, "a worker reported no rate");
    sum += rate;
  }
  return sum;
}

void Run(const Options& options, const char* self) {
  Hardware hardware(Configuration());
  std::printf("bench_board_transfer: %.1f s per figure\n", options.seconds);
  UnixRoundTrip raw(hardware.Path("raw.sock"));
  const auto rawTransmit = [&]() -> std::uint64_t {
    raw.Run(driver::Transmit::kSize);
    return 1;
  };
  Rates transmit;
  Rates direct;
  double receive = 0;
  double rawReceive = 0;
  Rates round;
  Stretch roundCpu;
  NeighbourCalls neighbour;
  {
    Round r(BoardName(0).c_str());
    transmit = RatesInTurns(
        options.seconds,
        [&] {
          Require(r.batch.Transmit(r.board, 0, KODR_MAX_TRANSMIT), "CanTransmit");
          return KODR_MAX_TRANSMIT;
        },
        rawTransmit);
    for (std::uint32_t n = 1; n > 0;) Require(r.received.Receive(r.board, 1, n), "CanReceive");
    std::uint32_t timeoutMs = 0;
    Require(CanGetTimeout(r.board, &timeoutMs), "CanGetTimeout");
    DirectTransmit directly(hardware.DevicePath(BoardName(0)), timeoutMs);
    direct = RatesInTurns(
        options.seconds,
        [&] {
          Require(r.batch.Transmit(r.board, 0, KODR_MAX_TRANSMIT), "CanTransmit");
          return KODR_MAX_TRANSMIT;
        },
        [&] { return directly.Run(); });
    for (std::uint32_t n = 1; n > 0;) Require(r.received.Receive(r.board, 1, n), "CanReceive");

    // Only the receive calls count; refilling the FIFO between rounds does not. Each
    // FIFO's worth is followed by as long a time of raw round trips.
    Clock::duration receiving{};
    std::uint64_t frames = 0;
    std::uint64_t rawTrips = 0;
    Clock::duration rawTime{};
    const auto budget = std::chrono::duration<double>(options.seconds);
    while (receiving < budget) {
      for (std::uint32_t b = 0; b < kFillBatches; ++b) {
        Require(r.batch.Transmit(r.board, 0, KODR_MAX_TRANSMIT), "CanTransmit");
      }
      auto start = Clock::now();
      for (std::uint32_t n = 1; n > 0; frames += n) {
        Require(r.received.Receive(r.board, 1, n), "CanReceive");
      }
      const auto took = Clock::now() - start;
      receiving += took;
      start = Clock::now();
      do {
        raw.Run(driver::Receive::kSize);
        ++rawTrips;
      } while (Clock::now() - start < took);
      rawTime += Clock::now() - start;
    }
    receive = static_cast<double>(frames) / std::chrono::duration<double>(receiving).count();
    rawReceive = static_cast<double>(rawTrips) / std::chrono::duration<double>(rawTime).count();
    round = RatesInTurns(
        options.seconds, [&] { return r.Run(); }, rawTransmit);
    roundCpu = Measure(options.seconds / 2, [&] { return r.Run(); });

    const std::int16_t stalled = Open(BoardName(kProcesses - 1).c_str());
    Connect(stalled, 0, false);
    Require(CanSetTimeout(stalled, kStalledTimeoutMs), "CanSetTimeout");
    neighbour = TransmitBesideAStalledBoard(options.seconds, r, stalled);
    Require(CanExit(stalled), "CanExit");
  }

  // Each turn runs one process on one board, one raw client, four processes on four
  // boards and four raw clients, a fifth of the time each; the turn's comparison of four
  // processes against one is taken from figures measured seconds apart at most.
  constexpr int kTurns = 5;
  std::vector<std::unique_ptr<UnixEchoServer>> echoes;
  for (int k = 0; k < kProcesses; ++k) {
    echoes.push_back(
        std::make_unique<UnixEchoServer>(hardware.Path("raw" + std::to_string(k) + ".sock")));
  }
  double rounds = 0;
  double rawRounds = 0;
  std::vector<double> fourAgainstOne;
  for (int turn = 0; turn < kTurns; ++turn) {
    const double slice = options.seconds / kTurns;
    const double one = RunWorkers(hardware, self, "board", 1, slice);
    const double rawOne = RunWorkers(hardware, self, "raw", 1, slice);
    const double four = RunWorkers(hardware, self, "board", kProcesses, slice);
    const double rawFour = RunWorkers(hardware, self, "raw", kProcesses, slice);
    rounds += four / kTurns;
    rawRounds += rawFour / kTurns;
    fourAgainstOne.push_back((four / rawFour) / (one / rawOne));
  }
  std::sort(fourAgainstOne.begin(), fourAgainstOne.end());

  PrintRate("CanTransmit, 90-frame batches", transmit.first, "UNIX round trip 6676 B x 90",
            transmit.second * KODR_MAX_TRANSMIT, "frames/s");
  PrintRate("CanTransmit, 90-frame batches", direct.first, "the request to the driver directly",
            direct.second, "frames/s");
  PrintRate("CanReceive, 170-frame batches", receive, "UNIX round trip 14640 B x 170",
            rawReceive * KODR_MAX_RECEIVE, "frames/s");
  // These ratios are frames per raw round trip.
  PrintRate("transmit 90 + receive them", round.first, "UNIX round trips 6676 B", round.second,
            "/s");
  PrintCpuShare("transmit 90 + receive them", roundCpu, "frame");
  PrintNeighbourCalls(neighbour);
  PrintRate("the same, 4 processes, 4 boards", rounds, "4 processes, raw to this one", rawRounds,
            "/s");
  std::printf(
      "4 processes against 1 (in turns): %.2f of the frames per raw round trip"
      " (median of %d turns, %.2f to %.2f) | goal >= 0.7 | %s\n",
      fourAgainstOne[kTurns / 2], kTurns, fourAgainstOne.front(), fourAgainstOne.back(),
      LoadText().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--worker") == 0) return Worker(argv);
  return Main(argc, argv, [&](const Options& options) { Run(options, argv[0]); });
}
