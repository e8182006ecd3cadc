// Unit reception in frames per second from the bus to CanReceive on channel 0 of NET000,
// which takes frames as fast as it can while 90-frame bursts go out: from board channel
// 0 through CanTransmit, and from a node of the benchmark's own straight onto the bus,
// each never more than half a receive ring (2048 frames) ahead of the receiver, which
// shows what the unit path can carry; and from that node flat out, which overruns the
// unit. Every frame is accounted for: within the window none may be lost, and flat out a
// loss must have been reported as an overflow. Beside raw TCP round trips of a stream
// request and a full stream answer (256 records) on loopback.
#include <cstdio>
#include <thread>

#include "bench/support.h"
#include "protocol/unit_stream.h"
#include "support/loopback.h"

namespace {

using namespace kodr;
using namespace kodr::bench;
namespace stream = kodr::protocol::stream;

// Once the sender has stopped and frames are missing, the stream has delivered
// everything when nothing more arrives for this long.
constexpr auto kQuiet = std::chrono::milliseconds(500);
constexpr auto kDrainLimit = std::chrono::seconds(10);
// Half the library's receive ring (4096 records): with no more than this in flight,
// neither the unit's queue nor the ring can overflow.
constexpr std::uint64_t kWindowFrames = 2048;
constexpr std::uint64_t kUnlimited = 0;

// Sends one burst of KODR_MAX_TRANSMIT frames with identifiers firstId + k; gives the
// frames that went out.
using Burst = std::function<std::uint32_t(std::uint32_t firstId)>;

struct Tally {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t overflows = 0;
  double rate = 0;  // received frames per second
};

// Sends bursts for `seconds` on a thread of its own, with at most `window` frames not
// yet received (kUnlimited: no limit), while this thread receives; then takes what is
// still on its way. Only frames with this measurement's identifiers count, so a late
// frame of an earlier one cannot.
Tally Measure(std::int16_t unit, double seconds, std::uint64_t window, std::uint32_t firstId,
              const Burst& burst) {
  Tally tally;
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> failed{false};
  std::string failure;
  const auto start = Clock::now();
  auto last = start;
  {
    std::jthread sender([&](std::stop_token stop) {
      try {
        while (!stop.stop_requested()) {
          if (window != kUnlimited && sent - received > window - KODR_MAX_TRANSMIT) {
            std::this_thread::yield();
          } else {
            sent += burst(firstId);
          }
        }
      } catch (const Failure& f) {
        failure = f.what();
        failed = true;
      }
    });
    Messages messages(KODR_MAX_RECEIVE);
    const auto take = [&] {
      std::uint32_t n = 0;
      const std::uint32_t r = messages.Receive(unit, 0, n);
      if (r == KODR_RECEIVE_OVERFLOW) {
        ++tally.overflows;
      } else {
        Require(r, "CanReceive");
      }
      for (std::uint32_t k = 0; k < n; ++k) {
        // Status records are no frames.
        const bool ours = messages.types[k] != 0 && messages.ids[k] - firstId < KODR_MAX_TRANSMIT;
        if (ours) ++tally.received;
      }
      received = tally.received;
      if (n > 0) last = Clock::now();
      return n > 0 || r == KODR_RECEIVE_OVERFLOW;
    };
    const auto sendUntil = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < sendUntil && !failed) take();
    sender.request_stop();
    sender.join();
    Require(!failed, failure);
    // Every frame is awaited; after a reported loss, until the stream falls quiet.
    const auto drainUntil = Clock::now() + kDrainLimit;
    for (auto quietSince = Clock::now();
         tally.received < sent && Clock::now() < drainUntil &&
         (tally.overflows == 0 || Clock::now() - quietSince < kQuiet);) {
      if (take()) quietSince = Clock::now();
    }
  }
  tally.sent = sent;
  tally.rate =
      static_cast<double>(tally.received) / std::chrono::duration<double>(last - start).count();
  return tally;
}

// `overrun`: the sender was not held to the window, so frames may be lost, reported.
void Report(const std::string& figure, const Tally& tally, double rawRate, bool overrun) {
  PrintRate(figure, tally.rate, "TCP 16 B request, 9238 B answer", rawRate, "frames/s");
  Require(tally.received <= tally.sent, "more frames received than sent");
  const std::uint64_t lost = tally.sent - tally.received;
  std::printf(
      "  sent %llu, received %llu, lost %llu, overflows reported %llu\n",
      static_cast<unsigned long long>(tally.sent), static_cast<unsigned long long>(tally.received),
      static_cast<unsigned long long>(lost), static_cast<unsigned long long>(tally.overflows));
  Require(lost == 0 || tally.overflows > 0, "frames lost without an overflow report");
  Require(overrun || (lost == 0 && tally.overflows == 0),
          "frames lost while no more than the window was in flight");
}

void Run(const Options& options) {
  Hardware hardware(
      "[bus main]\ntiming = instant\n[board CAN000]\nchannels = 1\n"
      "[unit NET000]\naddress = " +
      test::OwnLoopbackText() + "\n");
  const std::int16_t board = Open("CAN000");
  const std::int16_t unit = Open("NET000");
  Connect(board, 0, false);
  Connect(unit, 0, true);

  std::printf("bench_unit_receive: %.1f s of sending per figure\n", options.seconds);
  Messages messages(KODR_MAX_TRANSMIT);
  const Tally fromBoard =
      Measure(unit, options.seconds, kWindowFrames, 0x100, [&](std::uint32_t id) {
        for (std::uint32_t k = 0; k < KODR_MAX_TRANSMIT; ++k) messages.ids[k] = id + k;
        Require(messages.Transmit(board, 0, KODR_MAX_TRANSMIT), "CanTransmit");
        return KODR_MAX_TRANSMIT;
      });
  BusProbe node(hardware.bus(), true);
  const Burst fromNode = [&](std::uint32_t id) {
    std::uint32_t acknowledged = 0;
    sim::Frame frame;
    frame.length = 8;
    for (std::uint32_t k = 0; k < KODR_MAX_TRANSMIT; ++k) {
      frame.id = id + k;
      if (node.Put(frame)) ++acknowledged;
    }
    return acknowledged;
  };
  const Tally fromBus = Measure(unit, options.seconds, kWindowFrames, 0x200, fromNode);
  const Tally overrun = Measure(unit, options.seconds, kUnlimited, 0x300, fromNode);
  Require(CanExit(unit), "CanExit");
  Require(CanExit(board), "CanExit");

  TcpRoundTrip raw(test::OwnLoopback(), stream::kStreamRequestSize, stream::StreamAnswer::kMaxSize);
  const double rawRate = Rate(options.seconds, [&] {
    raw.Run();
    return stream::StreamAnswer::kMaxRecords;
  });

  Report("board, 2048 frames ahead -> CanReceive", fromBoard, rawRate, false);
  Report("bus, 2048 frames ahead -> CanReceive", fromBus, rawRate, false);
  Report("bus flat out -> CanReceive", overrun, rawRate, true);
}

}  // namespace

int main(int argc, char** argv) {
  return Main(argc, argv, Run);
}
