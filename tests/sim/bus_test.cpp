// Virtual buses with nodes of the test's own: who hears a frame, who acknowledges it,
// and how long it takes on the wire.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "sim/bus.h"

namespace kodr::sim {
namespace {

class FakeNode final : public Node {
 public:
  explicit FakeNode(std::uint32_t bitrate = 125000) : bitrate_(bitrate) {}
  bool Online() const override { return online; }
  bool Monitor() const override { return monitor; }
  std::uint32_t NominalBitrate() const override { return bitrate_; }
  void OnFrame(const Frame& frame) override { heard.push_back(frame.id); }

  bool online = true;
  bool monitor = false;
  std::vector<std::uint32_t> heard;

 private:
  std::uint32_t bitrate_;
};

Frame Standard(std::uint32_t id, std::uint8_t length = 0) {
  Frame f;
  f.id = id;
  f.length = length;
  return f;
}

TEST(BusTest, DeliversInOrderToOtherOnlineNodesOfTheSameBitrate) {
  Bus bus("a", TimingModel::kInstant);
  FakeNode sender, listener, offline, slower(250000);
  offline.online = false;
  for (Node* n : {static_cast<Node*>(&sender), static_cast<Node*>(&listener),
                  static_cast<Node*>(&offline), static_cast<Node*>(&slower)}) {
    bus.Attach(n);
  }
  EXPECT_EQ(bus.Send(&sender, Standard(1)), SendResult::kAcknowledged);
  EXPECT_EQ(bus.Send(&sender, Standard(2)), SendResult::kAcknowledged);
  EXPECT_EQ(listener.heard, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(sender.heard.empty());
  EXPECT_TRUE(offline.heard.empty());
  EXPECT_TRUE(slower.heard.empty());

  bus.Detach(&listener);
  EXPECT_EQ(bus.Send(&sender, Standard(3)), SendResult::kNotAcknowledged);
  EXPECT_EQ(listener.heard.size(), 2u);
}

TEST(BusTest, MonitorsHearButNeitherAcknowledgeNorSend) {
  Bus bus("a", TimingModel::kInstant);
  FakeNode sender, monitor;
  monitor.monitor = true;
  bus.Attach(&sender);
  bus.Attach(&monitor);
  EXPECT_EQ(bus.Send(&sender, Standard(7)), SendResult::kNotAcknowledged);
  EXPECT_EQ(monitor.heard, std::vector<std::uint32_t>{7});
  EXPECT_EQ(bus.Send(&monitor, Standard(8)), SendResult::kOffline);
  EXPECT_TRUE(sender.heard.empty());
  sender.online = false;
  EXPECT_EQ(bus.Send(&sender, Standard(9)), SendResult::kOffline);
}

TEST(BusTest, FrameBitsCountStuffingInTheWorstCase) {
  EXPECT_EQ(Bus::FrameBits(Standard(1, 8)), 135u);
  Frame extended = Standard(1, 8);
  extended.type = 0x21;
  EXPECT_EQ(Bus::FrameBits(extended), 160u);
  Frame remote = Standard(1, 8);
  remote.type = 0x05;
  EXPECT_EQ(Bus::FrameBits(remote), Bus::FrameBits(Standard(1, 0)));

  Frame fd = Standard(1, 64);
  fd.type = 0x02;
  Frame brs = fd;
  brs.type = 0x0A;
  EXPECT_EQ(Bus::FrameBits(fd), Bus::FrameBits(brs));
  EXPECT_EQ(Bus::CountBits(fd).data, 0u);
  EXPECT_GT(Bus::CountBits(brs).data, 8u * 64) << "the data field goes at the data rate";
  EXPECT_LT(Bus::Duration(brs, 500000, 4000000), Bus::Duration(fd, 500000, 4000000));
  EXPECT_EQ(Bus::Duration(brs, 500000, 0), Bus::Duration(fd, 500000, 0));
}

TEST(BusTest, RealTimingTakesTheFramesTimeOnTheWire) {
  Bus bus("a", TimingModel::kReal);
  FakeNode sender(125000), listener(125000);
  bus.Attach(&sender);
  bus.Attach(&listener);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(bus.Send(&sender, Standard(1, 8)), SendResult::kAcknowledged);
  // Ten frames of 135 bits at 125 kbit/s.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(10 * 1080));
  EXPECT_EQ(Bus::Duration(Standard(1, 8), 125000, 0), std::chrono::microseconds(1080));
}

}  // namespace
}  // namespace kodr::sim
