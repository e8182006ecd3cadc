// A unit that misbehaves on the network: it stops answering, answers late, answers half
// a message, resets its connections or floods the stream. Every call comes back within
// its bound, the channel works again once the unit does, and every frame the board sent
// to the unit either arrives or is reported lost. The unit runs in a simulator of the
// test's own behind a proxy that plays the faulty network.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "fault/fault_proxy.h"
#include "fault/fault_support.h"
#include "protocol/unit_stream.h"
#include "sim/simulator.h"
#include "support/devices.h"
#include "support/loopback.h"
#include "support/sim_in_process.h"

namespace kodr::test {
namespace {

namespace stream = protocol::stream;

constexpr std::uint16_t kSpacePort = 5000;
const std::uint16_t kReceivePort = stream::ReceivePort(0);
const std::uint16_t kSendPort = stream::SendPort(0);
constexpr std::uint32_t kBoardSource = 0;
constexpr std::uint32_t kUnitSource = 1;
const std::vector<std::uint64_t> kNothing{0, 0};
// Far more than any of these faults needs to take effect, even on a loaded machine.
constexpr auto kFaultPatience = 120s;
// More than the socket buffers between proxy and library hold: the library has read it.
constexpr std::uint64_t kFloodSeen = 16u << 20;

std::string Config(const std::string& unitAddress) {
  return "[board CAN000]\ndevice_id = 0\nchannels = 1\n[unit NET000]\ndevice_id = 1\nchannels = 1\n"
         "address = " +
         unitAddress + "\n";
}

class UnitFaultTest : public ::testing::Test {
 protected:
  // The unit listens at the test's own address in slot 0; the library reaches it through
  // the proxy at slot 1.
  void Start() {
    ASSERT_EQ(StartSim(Config(OwnLoopbackText(0)), dir_.Path("run"), simulator_), "");
    proxy_ = std::make_unique<FaultProxy>(
        OwnLoopback(1), OwnLoopback(0),
        std::vector<std::uint16_t>{kSpacePort, kReceivePort, kSendPort});
    ASSERT_TRUE(proxy_->listening());
    ASSERT_EQ(
        PointLibraryAt(Config(OwnLoopbackText(1)), dir_.Path("run"), dir_.Path("registry.reg")),
        "");
    board_ = test::Open("CAN000");
    unit_ = test::Open("NET000");
    test::Connect(board_, 0, false);
    test::Connect(unit_, 0, true);
    // Short answer waits: a transmit without an answer gives up after about a second.
    ASSERT_EQ(CanSetTimeout(unit_, 100), KODR_SUCCESS);
  }
  void TearDown() override {
    if (unit_ >= 0) CanExit(unit_);
    if (board_ >= 0) CanExit(board_);
    proxy_.reset();
    if (simulator_) simulator_->Stop();
  }

  sim::SimUnit& Unit() { return *simulator_->unit("NET000"); }

  // `count` frames from the board to the unit.
  void BoardSends(std::uint32_t count) {
    while (count > 0) {
      const std::uint32_t n = std::min(count, KODR_MAX_TRANSMIT);
      ASSERT_EQ(fromBoard_.Send(board_, 0, n), KODR_SUCCESS);
      count -= n;
    }
  }
  std::vector<std::uint64_t> BoardSent() const { return {fromBoard_.sent(), 0}; }

  // Every frame the board sent arrived at the unit or was reported lost there.
  void ExpectAllAccountedFor() {
    atUnit_.Drain(unit_, 0, BoardSent());
    const auto counts = atUnit_.Close(BoardSent());
    EXPECT_TRUE(counts.Balanced()) << Describe(counts);
  }

  std::uint32_t UnitSends() {
    return Within("unit CanTransmit", [&] { return fromUnit_.Send(unit_, 0, 1); });
  }
  std::uint32_t UnitStatus() {
    return Within("unit CanGetChannelStatus", [&] {
      std::int16_t status = 0, tx = 0, rx = 0;
      return CanGetChannelStatus(unit_, 0, &status, &tx, &rx);
    });
  }

  TempDir dir_;
  std::unique_ptr<sim::Simulator> simulator_;
  std::unique_ptr<FaultProxy> proxy_;
  std::int16_t board_ = -1;
  std::int16_t unit_ = -1;
  StampedSender fromBoard_{kBoardSource};
  StampedSender fromUnit_{kUnitSource};
  TallyReceiver atUnit_{2};
};

TEST_F(UnitFaultTest, StopsAnsweringThenAnswersAgain) {
  ASSERT_NO_FATAL_FAILURE(Start());
  BoardSends(50);
  Unit().SetSilent(true);
  BoardSends(200);
  EXPECT_EQ(UnitSends(), KODR_TRANSPORT_TIMEOUT);
  EXPECT_EQ(UnitStatus(), KODR_TRANSPORT_TIMEOUT);
  // A unit that answers no stream request looks like a quiet bus unless it is reported.
  ASSERT_TRUE(Eventually(
      [&] {
        return Within("unit CanReceive", [&] { return atUnit_.Poll(unit_, 0); }) ==
               KODR_TRANSPORT_TIMEOUT;
      },
      kFaultPatience))
      << "the silent unit was never reported";
  Unit().SetSilent(false);
  BoardSends(50);
  // The channel comes back by itself; a call made while it does may still fail.
  EXPECT_TRUE(Eventually([&] { return UnitStatus() == KODR_SUCCESS; }, kFaultPatience));
  EXPECT_TRUE(Eventually([&] { return UnitSends() == KODR_SUCCESS; }, kFaultPatience));
  ExpectAllAccountedFor();
}

// Stream answers that come after the stream stopped waiting for them: each one given up
// on is reported, and none is taken for the answer to a later request (the tally would
// count its frames twice or out of order).
TEST_F(UnitFaultTest, AnswersLaterThanTheStreamWaits) {
  ASSERT_NO_FATAL_FAILURE(Start());
  BoardSends(40);
  Unit().SetAnswerDelay(4000);
  BoardSends(40);
  ASSERT_TRUE(Eventually(
      [&] {
        return Within("unit CanReceive", [&] { return atUnit_.Poll(unit_, 0); }) ==
               KODR_TRANSPORT_TIMEOUT;
      },
      kFaultPatience))
      << "no late answer was given up on";
  Unit().SetAnswerDelay(0);
  BoardSends(40);
  ExpectAllAccountedFor();
}

TEST_F(UnitFaultTest, AnswersHalfAMessage) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Half a transmit answer, then nothing: the transmit gives up, the next one works.
  proxy_->Cut(kSendPort, stream::TransmitAnswer::kSize / 2);
  EXPECT_EQ(UnitSends(), KODR_TRANSPORT_TIMEOUT);
  proxy_->Pass(kSendPort);
  EXPECT_EQ(UnitSends(), KODR_SUCCESS);

  // Half an address-space answer: the transport times out and connects afresh.
  proxy_->Cut(kSpacePort, 6);
  EXPECT_EQ(UnitStatus(), KODR_TRANSPORT_TIMEOUT);
  proxy_->Pass(kSpacePort);
  EXPECT_EQ(UnitStatus(), KODR_SUCCESS);

  // A stream answer broken off in its second record: those frames are lost, and that
  // must be reported.
  BoardSends(10);
  atUnit_.Drain(unit_, 0, BoardSent());
  proxy_->Cut(kReceivePort, stream::StreamAnswer::kHeadSize + stream::MessageRecord::kSize + 10);
  BoardSends(20);
  ASSERT_TRUE(
      Eventually([&] { return proxy_->TrafficOf(kReceivePort).dropped > 0; }, kFaultPatience))
      << "no stream answer was cut";
  proxy_->Pass(kReceivePort);
  BoardSends(20);
  ExpectAllAccountedFor();
}

// The unit resets every connection while frames flow and calls run beside it: the loss
// is reported, the channel comes back by itself, and no frame comes twice or out of
// order.
TEST_F(UnitFaultTest, ResetsItsConnections) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::atomic<bool> stop{false};
  std::thread traffic([&] {
    StampedSender sender(kBoardSource);
    while (!stop) {
      sender.Send(board_, 0, 30);
      std::this_thread::sleep_for(2ms);
    }
  });
  std::thread transmits([&] {
    while (!stop) UnitSends();
  });
  const auto received = [&] { return atUnit_.Close(kNothing).received; };
  ASSERT_TRUE(Eventually([&] {
    atUnit_.Poll(unit_, 0);
    return received() > 0;
  }));
  for (int round = 0; round < 3; ++round) {
    proxy_->ResetAll();
    ASSERT_TRUE(Eventually(
        [&] {
          return Within("unit CanReceive", [&] { return atUnit_.Poll(unit_, 0); }) ==
                 KODR_TRANSPORT_TIMEOUT;
        },
        kFaultPatience))
        << "round " << round << ": the reset was never reported";
    const std::uint64_t before = received();
    EXPECT_TRUE(Eventually(
        [&] {
          atUnit_.Poll(unit_, 0);
          return received() > before;
        },
        kFaultPatience))
        << "round " << round << ": no frame after the reset";
  }
  stop = true;
  traffic.join();
  transmits.join();
  EXPECT_TRUE(Eventually([&] { return UnitSends() == KODR_SUCCESS; }, kFaultPatience));
  const auto counts = atUnit_.Close(kNothing);
  EXPECT_EQ(counts.outOfOrder, 0u);
  EXPECT_EQ(counts.foreign, 0u);
  // And a disconnect and connect of its own still work after all that.
  EXPECT_EQ(Within("CanBusDisconnect", [&] { return CanBusDisconnect(unit_, 0); }), KODR_SUCCESS);
  EXPECT_EQ(Within("CanBusConnect", [&] { return CanBusConnect(unit_, 0); }), KODR_SUCCESS);
  EXPECT_EQ(UnitSends(), KODR_SUCCESS);
}

TEST_F(UnitFaultTest, FloodsTheStream) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // An answer announcing far more records than an answer holds, all of them sent: read
  // and dropped, and reported.
  Unit().OversizeNextAnswer(0, 100000);
  EXPECT_TRUE(Eventually([&] { return atUnit_.Poll(unit_, 0) == KODR_RECEIVE_OVERFLOW; }));

  // Bytes without end on the stream connection: the calls stay within their bounds and
  // a disconnect ends it.
  proxy_->Flood(kReceivePort, 0xFF);
  ASSERT_TRUE(Eventually([&] { return proxy_->TrafficOf(kReceivePort).flooded >= kFloodSeen; },
                         kFaultPatience))
      << "the flood did not flow";
  Within("unit CanReceive", [&] { return atUnit_.Poll(unit_, 0); });
  EXPECT_EQ(UnitSends(), KODR_SUCCESS);
  EXPECT_EQ(Within("CanBusDisconnect", [&] { return CanBusDisconnect(unit_, 0); }), KODR_SUCCESS);
  proxy_->Pass(kReceivePort);
  EXPECT_EQ(Within("CanBusConnect", [&] { return CanBusConnect(unit_, 0); }), KODR_SUCCESS);
  TallyReceiver fresh(2);
  StampedSender sender(kBoardSource);
  ASSERT_EQ(sender.Send(board_, 0, 10), KODR_SUCCESS);
  const std::vector<std::uint64_t> sent{10, 0};
  fresh.Drain(unit_, 0, sent);
  const auto counts = fresh.Close(sent);
  EXPECT_TRUE(counts.Balanced()) << Describe(counts);
  EXPECT_EQ(counts.received, 10u);
}

}  // namespace
}  // namespace kodr::test
