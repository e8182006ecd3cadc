// Board transfer: CanTransmit of 90-frame batches from channel 0 to channel 1 of one
// board on one bus (instant timing), and CanReceive of 170-frame batches, in frames per
// second, beside raw round trips of the same driver buffer sizes over a UNIX socket.
#include <cstdio>

#include "protocol/driver_requests.h"
#include "support.h"

namespace {

using namespace kodr;
using namespace kodr::bench;
namespace driver = kodr::protocol::driver;

// The receiving channel's FIFO holds 4096 frames: fill it with whole batches.
constexpr std::uint32_t kFillBatches = 45;

void Run(const Options& options) {
  Hardware hardware("[bus main]\ntiming = instant\n[board CAN000]\nchannels = 2\n");
  const std::int16_t board = Open("CAN000");
  Connect(board, 0, false);
  Connect(board, 1, false);
  Messages batch(KODR_MAX_TRANSMIT);
  Messages received(KODR_MAX_RECEIVE);
  const auto drain = [&] {
    for (std::uint32_t n = 1; n > 0;) Require(received.Receive(board, 1, n), "CanReceive");
  };

  std::printf("bench_board_transfer: %.1f s per figure\n", options.seconds);
  const double transmit = Rate(options.seconds, [&] {
    Require(batch.Transmit(board, 0, KODR_MAX_TRANSMIT), "CanTransmit");
    return KODR_MAX_TRANSMIT;
  });
  drain();

  // Only the receive calls count; refilling the FIFO between rounds does not.
  Clock::duration receiving{};
  std::uint64_t frames = 0;
  const auto budget = std::chrono::duration<double>(options.seconds);
  while (receiving < budget) {
    for (std::uint32_t b = 0; b < kFillBatches; ++b) {
      Require(batch.Transmit(board, 0, KODR_MAX_TRANSMIT), "CanTransmit");
    }
    const auto start = Clock::now();
    for (std::uint32_t n = 1; n > 0; frames += n) {
      Require(received.Receive(board, 1, n), "CanReceive");
    }
    receiving += Clock::now() - start;
  }
  const double receive =
      static_cast<double>(frames) / std::chrono::duration<double>(receiving).count();
  Require(CanExit(board), "CanExit");

  UnixRoundTrip raw(hardware.Path("raw.sock"));
  const double rawTransmit = Rate(options.seconds, [&] {
    raw.Run(driver::Transmit::kSize);
    return KODR_MAX_TRANSMIT;
  });
  const double rawReceive = Rate(options.seconds, [&] {
    raw.Run(driver::Receive::kSize);
    return KODR_MAX_RECEIVE;
  });

  PrintRate("CanTransmit, 90-frame batches", transmit, "UNIX round trip 6676 B x 90", rawTransmit,
            "frames/s");
  PrintRate("CanReceive, 170-frame batches", receive, "UNIX round trip 14640 B x 170", rawReceive,
            "frames/s");
}

}  // namespace

int main(int argc, char** argv) {
  return Main(argc, argv, Run);
}
