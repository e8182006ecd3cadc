// Board notification latency: one frame at a time to channel 1, timed to the entry of
// the callback on the notification thread, from the moment the frame is put on the bus
// (by a node of the benchmark's own, so the bus delivering it into the driver counts)
// and from a CanTransmit call on channel 0; beside a raw ping-pong of the event status
// request over a UNIX socket, taken in turns with the frames.
#include <cstdio>

#include "bench/support.h"
#include "protocol/driver_requests.h"

namespace {

using namespace kodr;
using namespace kodr::bench;

constexpr std::size_t kMaxSamples = 2000;

void Run(const Options& options) {
  Hardware hardware("[bus main]\ntiming = instant\n[board CAN000]\nchannels = 2\n");
  const std::int16_t board = Open("CAN000");
  Connect(board, 0, false);
  Connect(board, 1, false);
  BusProbe probe(hardware.bus(), true);
  CallbackStamp stamp;
  Require(CanNotifyEvent(board, 1, KODR_EVENT_RECEIVED, StampingCallback, &stamp),
          "CanNotifyEvent");

  std::printf("bench_board_notify: %.1f s per figure, at most %zu frames each\n", options.seconds,
              kMaxSamples);
  UnixRoundTrip raw(hardware.Path("raw.sock"));
  const auto ping = [&] {
    const auto start = Clock::now();
    raw.Run(protocol::driver::EventStatus::kSize);
    return Micros(start, Clock::now());
  };
  sim::Frame frame;
  frame.id = 0x123;
  frame.length = 8;
  Messages message(1);
  std::vector<double> pings;
  std::vector<double> fromBus;
  std::vector<double> fromTransmit;
  const auto until = Clock::now() + std::chrono::duration<double>(2 * options.seconds);
  while (fromBus.size() < kMaxSamples && Clock::now() < until) {
    pings.push_back(ping());
    std::uint64_t seen = stamp.signals();
    const auto put = Clock::now();
    Require(probe.Put(frame), "a frame put on the bus was not acknowledged");
    fromBus.push_back(Micros(put, stamp.WaitBeyond(seen)));

    pings.push_back(ping());
    seen = stamp.signals();
    const auto sent = Clock::now();
    Require(message.Transmit(board, 0, 1), "CanTransmit");
    fromTransmit.push_back(Micros(sent, stamp.WaitBeyond(seen)));
  }
  Require(CanStopNotifyEvent(board, 1, KODR_EVENT_RECEIVED), "CanStopNotifyEvent");
  Require(CanExit(board), "CanExit");

  const Spread pingPong = SpreadOf(pings);
  PrintLatency("frame onto the bus -> callback", SpreadOf(fromBus), "UNIX ping-pong", pingPong);
  PrintLatency("CanTransmit call -> callback", SpreadOf(fromTransmit), "UNIX ping-pong", pingPong);
}

}  // namespace

int main(int argc, char** argv) {
  return Main(argc, argv, Run);
}
