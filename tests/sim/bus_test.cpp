// Virtual buses with nodes of the test's own: who hears a frame, who acknowledges it,
// how long it takes on the wire and when it passed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "sim/bus.h"

namespace kodr::sim {
namespace {

// Keeps what it is handed in two parallel vectors, so heard[i] and stamps[i] belong to the same
// frame. There is no lock around them: the tests read them on the sending thread or after the
// sending threads have been joined.
class FakeNode final : public Node {
 public:
  explicit FakeNode(std::uint32_t bitrate = 125000) : bitrate_(bitrate) {}
  bool Online() const override { return online; }
  bool Monitor() const override { return monitor; }
  std::uint32_t NominalBitrate() const override { return bitrate_; }
  // The bus calls its nodes one frame at a time.
  void OnFrame(const Frame& frame) override {
    heard.push_back(frame.id);
    stamps.push_back(frame.passed);
  }

  // Both flags may change while the node is attached. One test clears online between two sends and
  // expects the very next one to give kOffline, so the bus has to ask the node again instead of
  // remembering its state from Attach.
  bool online = true;
  bool monitor = false;
  std::vector<std::uint32_t> heard;
  std::vector<std::chrono::steady_clock::time_point> stamps;

 private:
  std::uint32_t bitrate_;
};

// Type and data stay at the defaults of Frame, and a length of 0 does for the tests that look at
// nothing but ids.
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
  // The listener alone makes this an acknowledgement: it is online, no monitor, and shares the
  // sender's 125000. The node at 250000 is online too but counts for nothing.
  EXPECT_EQ(bus.Send(&sender, Standard(1)), SendResult::kAcknowledged);
  EXPECT_EQ(bus.Send(&sender, Standard(2)), SendResult::kAcknowledged);
  EXPECT_EQ(listener.heard, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(sender.heard.empty());
  EXPECT_TRUE(offline.heard.empty());
  EXPECT_TRUE(slower.heard.empty());

  bus.Detach(&listener);
  // With the listener gone, an offline node and one of another bitrate remain, and neither can
  // acknowledge.
  EXPECT_EQ(bus.Send(&sender, Standard(3)), SendResult::kNotAcknowledged);
  EXPECT_EQ(listener.heard.size(), 2u);
}

TEST(BusTest, MonitorsHearButNeitherAcknowledgeNorSend) {
  Bus bus("a", TimingModel::kInstant);
  FakeNode sender, monitor;
  monitor.monitor = true;
  bus.Attach(&sender);
  bus.Attach(&monitor);
  // Delivery and acknowledgement are separate: the frame reaches the monitor and the sender is
  // still told that nobody acknowledged it.
  EXPECT_EQ(bus.Send(&sender, Standard(7)), SendResult::kNotAcknowledged);
  EXPECT_EQ(monitor.heard, std::vector<std::uint32_t>{7});
  // A monitor that tries to send gets the same result as a node that is offline, although its
  // online flag is true.
  EXPECT_EQ(bus.Send(&monitor, Standard(8)), SendResult::kOffline);
  EXPECT_TRUE(sender.heard.empty());
  sender.online = false;
  EXPECT_EQ(bus.Send(&sender, Standard(9)), SendResult::kOffline);
}

TEST(BusTest, AFrameLastsItsBitsAtTheSendersRates) {
  // 0x55 data under identifier 0x123: 112 bits for 8 bytes; as CAN FD with 64 bytes, 30
  // bits at the nominal rate and 549 at the data rate (see the frame bits table).
  Frame classic = Standard(0x123, 8);
  // Bit stuffing makes the length of a CAN frame depend on its content. 0x55 alternates its bits,
  // so the data adds no stuff bits of its own.
  classic.data.fill(0x55);
  // 112 bits at 125000 bit/s take 8 us each, 896 us together.
  EXPECT_EQ(Bus::Duration(classic, 125000, 0), std::chrono::microseconds(896));
  Frame fd = Standard(0x123, 64);
  fd.type = protocol::type::kCanFd | protocol::type::kBitRateSwitch;
  fd.data.fill(0x55);
  // 30 bits of 1000 ns at the nominal rate, then 549 bits of 200 ns at the data rate.
  EXPECT_EQ(Bus::Duration(fd, 1000000, 5000000), std::chrono::nanoseconds(30000 + 109800));
  // A data rate of 0 leaves all bits at the nominal rate even though the frame has the bit rate
  // switch flag: 30 + 549 = 579 bits of 1 us.
  EXPECT_EQ(Bus::Duration(fd, 1000000, 0), std::chrono::microseconds(579));
}

TEST(BusTest, InstantStampsAreDistinctAndInBusOrderWhateverTheSenders) {
  Bus bus("a", TimingModel::kInstant);
  FakeNode listener;
  std::vector<std::unique_ptr<FakeNode>> senders;
  bus.Attach(&listener);
  for (int k = 0; k < 4; ++k) {
    // Held by pointer because the bus keeps the address given to Attach, which must survive the
    // growth of the vector.
    senders.push_back(std::make_unique<FakeNode>());
    bus.Attach(senders.back().get());
  }
  // 667 batches of 3 end at exactly 2001. With 2000 the batch senders would overshoot to 2001
  // while the single senders stopped at 2000, and the total checked below would not match.
  constexpr int kFrames = 2001;  // whole batches of 3
  std::vector<std::thread> threads;
  for (std::uint32_t k = 0; k < senders.size(); ++k) {
    // k is captured by value since the loop goes on counting while the thread starts; the rest is
    // shared by reference and outlives the join.
    threads.emplace_back([&, k] {
      // Single frames and batches alike.
      std::vector<Frame> batch(3, Standard(k, 8));
      for (int i = 0; i < kFrames; i += k % 2 == 0 ? 1 : static_cast<int>(batch.size())) {
        if (k % 2 == 0) {
          bus.Send(senders[k].get(), Standard(k, 8));
        } else {
          // A failed ASSERT leaves just this thread's lambda. The test goes on, and the count of
          // stamps then fails as well.
          ASSERT_EQ(bus.SendAcknowledged(senders[k].get(), batch), batch.size());
        }
      }
    });
  }
  // The listener's vectors may be read only after this, when no sender can still be adding to
  // them.
  for (auto& t : threads) t.join();
  ASSERT_EQ(listener.stamps.size(), senders.size() * kFrames);
  for (std::size_t i = 1; i < listener.stamps.size(); ++i) {
    // The stamps lie in the order of delivery, so a gap of at least 1 us between neighbours makes
    // them distinct and rising across all four senders, however quickly the frames follow each
    // other.
    ASSERT_GE(listener.stamps[i] - listener.stamps[i - 1], std::chrono::microseconds(1)) << i;
  }
}

// SendAcknowledged either delivers the whole batch and returns its size or returns 0. Each of the
// last three cases changes one condition of the first, and each change alone must bring the result
// to 0.
TEST(BusTest, ABatchGoesInOneOnlyOnAnInstantBusWhereSomeoneAcknowledges) {
  struct Case {
    const char* name;
    TimingModel model;
    bool listenerMonitors;
    bool senderOnline;
    bool inOne;
  };
  for (const Case& c : {Case{"acknowledged", TimingModel::kInstant, false, true, true},
                        Case{"monitors only", TimingModel::kInstant, true, true, false},
                        Case{"sender offline", TimingModel::kInstant, false, false, false},
                        Case{"real timing", TimingModel::kReal, false, true, false}}) {
    Bus bus("a", c.model);
    FakeNode sender, listener, monitor, slower(250000);
    sender.online = c.senderOnline;
    listener.monitor = c.listenerMonitors;
    monitor.monitor = true;
    for (Node* n : {static_cast<Node*>(&sender), static_cast<Node*>(&listener),
                    static_cast<Node*>(&monitor), static_cast<Node*>(&slower)}) {
      bus.Attach(n);
    }
    std::vector<Frame> batch{Standard(1), Standard(2), Standard(3)};
    const std::size_t sent = bus.SendAcknowledged(&sender, batch);
    if (!c.inOne) {
      EXPECT_EQ(sent, 0u) << c.name;
      // A result of 0 also means that no frame got out, not even to the monitor, so the same
      // frames can be sent singly without being heard twice.
      EXPECT_TRUE(listener.heard.empty() && monitor.heard.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(sent, batch.size()) << c.name;
    for (const FakeNode* heard : {&listener, &monitor}) {
      EXPECT_EQ(heard->heard, (std::vector<std::uint32_t>{1, 2, 3})) << c.name;
    }
    EXPECT_TRUE(slower.heard.empty() && sender.heard.empty()) << c.name;
    // A single frame after the batch must carry on from the batch's last stamp, which shows that
    // both ways of sending share one sequence.
    ASSERT_EQ(bus.Send(&sender, Standard(4)), SendResult::kAcknowledged);
    ASSERT_EQ(listener.stamps.size(), 4u);
    for (std::size_t i = 1; i < listener.stamps.size(); ++i) {
      EXPECT_GE(listener.stamps[i] - listener.stamps[i - 1], std::chrono::microseconds(1)) << i;
      // i runs from 1 to 3, so the three frames of the batch are compared with the first three
      // stamps; the fourth stamp belongs to the single frame.
      EXPECT_EQ(batch[i - 1].passed, listener.stamps[i - 1])
          << "the sender's frames carry their stamps";
    }
  }
}

TEST(BusTest, RealFramesPassNoSoonerThanTheirTimeOnTheWireAfterEachOther) {
  Bus bus("a", TimingModel::kReal);
  FakeNode sender(1000000), listener(1000000);
  bus.Attach(&sender);
  bus.Attach(&listener);
  const Frame frame = Standard(0x123, 8);
  const auto duration = Bus::Duration(frame, 1000000, 0);
  const auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(bus.Send(&sender, frame), SendResult::kAcknowledged);
  ASSERT_EQ(listener.stamps.size(), 20u);
  // The first frame has no predecessor to wait for, yet its stamp is still a full duration after
  // the start: it marks the end of the frame on the wire, not its beginning.
  EXPECT_GE(listener.stamps.front() - before, duration);
  for (std::size_t i = 1; i < listener.stamps.size(); ++i) {
    EXPECT_GE(listener.stamps[i] - listener.stamps[i - 1], duration) << i;
  }
  // The upper bound: Send comes back once the frame has passed, so no stamp may lie in the future.
  EXPECT_LE(listener.stamps.back(), std::chrono::steady_clock::now());
}

}  // namespace
}  // namespace kodr::sim
