// The bus with real timing against the wire: 10,000 frames back to back (fewer with
// --seconds below 1) from one node to another, as classic 8-byte frames at 1 Mbit/s,
// CAN FD 64-byte frames at 1/5 Mbit/s with bit rate switch, and 8-byte frames of 0x55 at
// 125 kbit/s, in frames per second beside the most the wire allows for them, which their
// exact bit count gives.
#include <algorithm>
#include <cstdio>
#include <string>

#include "sim/bus.h"
#include "support.h"

namespace {

using namespace kodr;
using namespace kodr::bench;

constexpr double kFramesAtOneSecond = 10000;

class WireNode final : public sim::Node {
 public:
  WireNode(std::uint32_t nominal, std::uint32_t data) : nominal_(nominal), data_(data) {}
  bool Online() const override { return true; }
  bool Monitor() const override { return false; }
  std::uint32_t NominalBitrate() const override { return nominal_; }
  std::uint32_t DataBitrate() const override { return data_; }
  void OnFrame(const sim::Frame&) override {}

 private:
  std::uint32_t nominal_;
  std::uint32_t data_;
};

struct Case {
  const char* name;
  std::uint32_t type;
  std::uint8_t length;
  std::uint8_t fill;
  std::uint32_t nominal;
  std::uint32_t data;
};

void RunCase(const Case& c, std::size_t frames) {
  sim::Bus bus("wire", sim::TimingModel::kReal);
  WireNode sender(c.nominal, c.data), receiver(c.nominal, c.data);
  bus.Attach(&sender);
  bus.Attach(&receiver);
  sim::Frame frame;
  frame.type = c.type;
  frame.id = 0x123;
  frame.length = c.length;
  std::fill_n(frame.data.begin(), c.length, c.fill);
  const auto start = Clock::now();
  for (std::size_t k = 0; k < frames; ++k) {
    Require(bus.Send(&sender, frame) == sim::SendResult::kAcknowledged, "a frame went unheard");
  }
  const double seconds = Micros(start, Clock::now()) / 1e6;
  const auto wire = std::chrono::duration<double>(sim::Bus::Duration(frame, c.nominal, c.data));
  PrintAgainstGoal(std::string(c.name) + " frames/s", static_cast<double>(frames) / seconds,
                   "wire maximum", 1.0 / wire.count(), "frames/s", Better::kMore, 0.99);
}

}  // namespace

int main(int argc, char** argv) {
  return Main(argc, argv, [](const Options& options) {
    const auto frames = static_cast<std::size_t>(
        std::max(100.0, kFramesAtOneSecond * std::min(1.0, options.seconds)));
    std::printf("%zu frames back to back on a bus with real timing\n", frames);
    const Case cases[] = {
        {"classic 8 bytes at 1 Mbit/s", protocol::type::kCan, 8, 0x00, 1000000, 0},
        {"CAN FD 64 bytes at 1/5 Mbit/s", protocol::type::kCanFd | protocol::type::kBitRateSwitch,
         64, 0x00, 1000000, 5000000},
        {"0x55 8 bytes at 125 kbit/s", protocol::type::kCan, 8, 0x55, 125000, 0},
    };
    for (const Case& c : cases) RunCase(c, frames);
  });
}
