// Unit notification latency: one frame at a time from board channel 0 to channel 0 of
// NET000, timed from the CanTransmit call and from its delivery into the unit's channel
// (seen by a listening node on the same bus) to the entry of the callback on the unit's
// notification thread; beside a raw TCP ping-pong of a stream request and a one-record
// stream answer on loopback.
//
// The stream thread wakes that thread as it stores a frame. A pause of random length up
// to 10 ms before each frame keeps the frames from falling into step with anything
// periodic on the way.
#include <cstdio>
#include <random>
#include <thread>

#include "bench/support.h"
#include "protocol/unit_stream.h"
#include "support/loopback.h"

namespace {

using namespace kodr;
using namespace kodr::bench;
namespace stream = kodr::protocol::stream;

constexpr std::size_t kMaxSamples = 2000;
constexpr int kPollPeriodMicros = 10000;

void Run(const Options& options) {
  Hardware hardware(
      "[bus main]\ntiming = instant\n[board CAN000]\nchannels = 1\n"
      "[unit NET000]\naddress = " +
      test::OwnLoopbackText() + "\n");
  const std::int16_t board = Open("CAN000");
  const std::int16_t unit = Open("NET000");
  Connect(board, 0, false);
  Connect(unit, 0, true);
  BusProbe probe(hardware.bus(), false);
  CallbackStamp stamp;
  Require(CanNotifyEvent(unit, 0, KODR_EVENT_RECEIVED, StampingCallback, &stamp), "CanNotifyEvent");

  std::printf("bench_unit_notify: %.1f s per figure, at most %zu frames\n", options.seconds,
              kMaxSamples);
  Messages frame(1);
  std::vector<double> fromBus;
  std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<int> pause(0, kPollPeriodMicros - 1);
  const std::vector<double> fromTransmit = Sample(options.seconds, kMaxSamples, [&] {
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    const std::uint64_t seen = stamp.signals();
    const auto sent = Clock::now();
    Require(frame.Transmit(board, 0, 1), "CanTransmit");
    const auto called = stamp.WaitBeyond(seen);
    fromBus.push_back(Micros(probe.LastFrame(), called));
    return Micros(sent, called);
  });
  Require(CanStopNotifyEvent(unit, 0, KODR_EVENT_RECEIVED), "CanStopNotifyEvent");
  Require(CanExit(unit), "CanExit");
  Require(CanExit(board), "CanExit");

  TcpRoundTrip raw(test::OwnLoopback(), stream::kStreamRequestSize,
                   stream::StreamAnswer::RecordOffset(1));
  const Spread ping = SpreadOf(Sample(options.seconds, kMaxSamples, [&] {
    const auto start = Clock::now();
    raw.Run();
    return Micros(start, Clock::now());
  }));

  PrintLatency("CanTransmit call -> callback", SpreadOf(fromTransmit), "TCP ping-pong 16/58 B",
               ping);
  PrintLatency("frame into the unit -> callback", SpreadOf(fromBus), "TCP ping-pong 16/58 B", ping);
}

}  // namespace

int main(int argc, char** argv) {
  return Main(argc, argv, Run, 3.0);
}
