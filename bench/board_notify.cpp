// Board notification latency: one frame at a time from channel 0 to channel 1, timed
// from its delivery into the receiving channel (seen by a listening node on the same
// bus) and from the CanTransmit call, to the entry of the callback on the notification
// thread; beside a raw ping-pong of the event status request over a UNIX socket.
#include <cstdio>

#include "protocol/driver_requests.h"
#include "support.h"

namespace {

using namespace kodr;
using namespace kodr::bench;

constexpr std::size_t kMaxSamples = 2000;

void Run(const Options& options) {
  Hardware hardware("[bus main]\ntiming = instant\n[board CAN000]\nchannels = 2\n");
  const std::int16_t board = Open("CAN000");
  Connect(board, 0, false);
  Connect(board, 1, false);
  BusProbe probe(hardware.bus(), false);
  CallbackStamp stamp;
  Require(CanNotifyEvent(board, 1, KODR_EVENT_RECEIVED, StampingCallback, &stamp),
          "CanNotifyEvent");

  std::printf("bench_board_notify: %.1f s per figure, at most %zu frames\n", options.seconds,
              kMaxSamples);
  // The ping-pong takes turns with the frames, sample by sample, so that both see the
  // same load of a shared machine.
  UnixRoundTrip raw(hardware.Path("raw.sock"));
  Messages frame(1);
  std::vector<double> fromTransmit;
  std::vector<double> pings;
  const std::vector<double> fromBus = Sample(options.seconds, kMaxSamples, [&] {
    const auto start = Clock::now();
    raw.Run(protocol::driver::EventStatus::kSize);
    pings.push_back(Micros(start, Clock::now()));
    const std::uint64_t seen = stamp.signals();
    const auto sent = Clock::now();
    Require(frame.Transmit(board, 0, 1), "CanTransmit");
    const auto called = stamp.WaitBeyond(seen);
    fromTransmit.push_back(Micros(sent, called));
    return Micros(probe.LastFrame(), called);
  });
  Require(CanStopNotifyEvent(board, 1, KODR_EVENT_RECEIVED), "CanStopNotifyEvent");
  Require(CanExit(board), "CanExit");

  const Spread ping = SpreadOf(pings);
  PrintLatency("frame into the driver -> callback", SpreadOf(fromBus), "UNIX ping-pong", ping);
  PrintLatency("CanTransmit call -> callback", SpreadOf(fromTransmit), "UNIX ping-pong", ping);
}

}  // namespace

int main(int argc, char** argv) {
  return Main(argc, argv, Run);
}
