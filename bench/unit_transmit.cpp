// Unit transmit: CanTransmit on channel 0 of NET000, single messages and 90-message
// batches, in messages per second, beside a raw TCP request of the size a classic CAN
// message travels in (60 bytes) with its 22-byte answer, on loopback.
#include <cstdio>

#include "protocol/unit_stream.h"
#include "support.h"

namespace {

using namespace kodr;
using namespace kodr::bench;
namespace stream = kodr::protocol::stream;

constexpr std::array<std::uint8_t, 4> kAddress{127, 0, 30, 1};

void Run(const Options& options) {
  Hardware hardware("[bus main]\ntiming = instant\n[unit NET000]\naddress = 127.0.30.1\n");
  const std::int16_t unit = Open("NET000");
  Connect(unit, 0, true);
  BusProbe acknowledger(hardware.bus(), true);
  Messages batch(KODR_MAX_TRANSMIT);

  std::printf("bench_unit_transmit: %.1f s per figure\n", options.seconds);
  const auto transmit = [&](std::uint32_t count) {
    return Rate(options.seconds, [&] {
      Require(batch.Transmit(unit, 0, count), "CanTransmit");
      return count;
    });
  };
  const double single = transmit(1);
  const double batches = transmit(KODR_MAX_TRANSMIT);
  Require(CanExit(unit), "CanExit");

  TcpRoundTrip raw(kAddress, stream::TransmitRequest::kClassicSize, stream::TransmitAnswer::kSize);
  const double rawRate = Rate(options.seconds, [&] {
    raw.Run();
    return 1;
  });

  PrintRate("CanTransmit, single messages", single, "TCP 60 B request, 22 B answer", rawRate,
            "msgs/s");
  PrintRate("CanTransmit, 90-message batches", batches, "TCP 60 B request, 22 B answer", rawRate,
            "msgs/s");
}

}  // namespace

int main(int argc, char** argv) {
  return Main(argc, argv, Run);
}
