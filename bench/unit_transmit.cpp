// Unit transmit: CanTransmit on channel 0 of NET000, single messages and 90-message
// batches, beside a raw TCP request of the size a classic CAN message travels in
// (60 bytes) with its 22-byte answer, on loopback; and single messages from four threads
// on the one channel, which take turns at its write mutex, against one thread. The
// figures take turns, so that a change in the machine's load falls on all of them.
// Besides the rates it sets the processor time per message of each side against the raw
// link's: the calling thread is the library's (the raw client's), every other thread of
// the process the simulator's (the raw server's; the channel's stream thread, which
// idles, counts there too).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"
#include "protocol/unit_stream.h"
#include "support/loopback.h"

namespace {

using namespace kodr;
using namespace kodr::bench;
namespace stream = kodr::protocol::stream;

constexpr double kRateGoal = 0.9;     // of the raw round trips per second, at least
constexpr double kCpuGoal = 1.5;      // of the raw side's processor time per message, at most
constexpr double kThreadsGoal = 0.9;  // of one thread's messages per second, at least
constexpr int kTurns = 5;
constexpr int kThreads = 4;

void Run(const Options& options) {
  Hardware hardware(
      "[bus main]\ntiming = instant\n[unit NET000]\naddress = " + test::OwnLoopbackText() + "\n");
  const std::int16_t unit = Open("NET000");
  Connect(unit, 0, true);
  BusProbe acknowledger(hardware.bus(), true);
  Messages batch(KODR_MAX_TRANSMIT);

  TcpRoundTrip raw(test::OwnLoopback(), stream::TransmitRequest::kClassicSize,
                   stream::TransmitAnswer::kSize);

  std::printf("bench_unit_transmit: %.1f s per figure\n", options.seconds);
  const double turn = options.seconds / kTurns;
  const auto transmit = [&](std::uint32_t count) {
    return Measure(turn, [&] {
      Require(batch.Transmit(unit, 0, count), "CanTransmit");
      return count;
    });
  };
  // Single messages from several threads at once on the same channel, for `seconds`.
  const auto together = [&](int threads, double seconds) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint32_t> failure{KODR_SUCCESS};
    std::vector<std::thread> senders;
    const auto start = Clock::now();
    for (int k = 0; k < threads; ++k) {
      senders.emplace_back([&] {
        while (!stop) {
          const std::uint32_t r = batch.Transmit(unit, 0, 1);
          if (r != KODR_SUCCESS) {
            failure = r;
            return;
          }
          ++sent;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& s : senders) s.join();
    Require(failure.load(), "CanTransmit from several threads");
    return static_cast<double>(sent) / std::chrono::duration<double>(Clock::now() - start).count();
  };
  Stretch single, batches, rawLink;
  double threaded = 0;
  for (int t = 0; t < kTurns; ++t) {
    single += transmit(1);
    batches += transmit(KODR_MAX_TRANSMIT);
    rawLink += Measure(turn, [&] {
      raw.Run();
      return 1;
    });
    threaded += together(kThreads, turn) / kTurns;
  }
  Require(CanExit(unit), "CanExit");

  const std::string baseline = "TCP 60 B request, 22 B answer";
  for (const auto& [name, figure] :
       {std::pair{"single messages", single}, std::pair{"90-message batches", batches}}) {
    const std::string what = std::string("CanTransmit, ") + name;
    PrintAgainstGoal(what, figure.Rate(), baseline, rawLink.Rate(), "msgs/s", Better::kMore,
                     kRateGoal);
    PrintAgainstGoal(what + ", library CPU", figure.CallerCpuPerUnit(), "client side CPU",
                     rawLink.CallerCpuPerUnit(), "us/msg", Better::kLess, kCpuGoal);
    PrintAgainstGoal(what + ", simulator CPU", figure.OtherCpuPerUnit(), "server side CPU",
                     rawLink.OtherCpuPerUnit(), "us/msg", Better::kLess, kCpuGoal);
  }
  const std::string threads =
      "CanTransmit, " + std::to_string(kThreads) + " threads on one channel";
  PrintRate(threads, threaded, baseline, rawLink.Rate(), "msgs/s");
  PrintAgainstGoal(threads, threaded, "one thread, single messages", single.Rate(), "msgs/s",
                   Better::kMore, kThreadsGoal);
}

}  // namespace

int main(int argc, char** argv) {
  return Main(argc, argv, Run);
}
