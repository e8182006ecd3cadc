// The unit path's TCP side against a small fake unit on a loopback address of the
// test's own: the stream thread with answers in pieces, oversized, missing or cut off,
// its stop handshake, and unit transmit with silent, late, refusing and closing units.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "kodr.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "protocol/unit_stream.h"
#include "unit/channel_sockets.h"
#include "unit/limits.h"
#include "unit/named_mutexes.h"
#include "unit/stream_thread.h"
#include "unit/unit.h"
#include "unit_records.h"

namespace kodr::unit {
namespace {

namespace stream = protocol::stream;
using Address = std::array<std::uint8_t, 4>;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kHandle = 9;
constexpr int kPatienceMs = 5000;  // bounds every wait of the fake unit

// Waits up to kPatienceMs for `done`.
template <typename F>
bool Eventually(F done) {
  const std::uint64_t until = platform::MonotonicMs() + kPatienceMs;
  while (!done()) {
    if (platform::MonotonicMs() > until) return false;
    platform::SleepMs(2);
  }
  return true;
}

class UnitSocketTest : public ::testing::Test {
 protected:
  // Listens on channel 0's two ports of `address` and connects the channel to them.
  void Connect(const Address& address) {
    auto receiveListener = platform::Socket::ListenTcp({address, stream::ReceivePort(0)});
    auto sendListener = platform::Socket::ListenTcp({address, stream::SendPort(0)});
    ASSERT_TRUE(receiveListener && sendListener);
    unit_.head.address = address;
    unit_.limits = {DefaultModel(), false};
    ChannelRecord& record = unit_.channels[0];
    record.connected = 1;
    record.ring.Store(ring_);
    record.ringMutex.Store(OpenNamedMutex("RING"));
    record.writeMutex.Store(OpenNamedMutex("WRITE"));
    ASSERT_TRUE(CreateSocketPair(unit_.channels[0].sockets));
    ASSERT_TRUE(ConnectSocketPair(unit_.channels[0].sockets, 0, address));
    auto r = receiveListener->Accept();
    auto s = sendListener->Accept();
    ASSERT_TRUE(r && s);
    streamSide_ = std::move(*r);
    sendSide_ = std::move(*s);
  }
  void TearDown() override {
    if (thread_) {
      EXPECT_TRUE(thread_->Stop());
    }
    CloseSocketPair(unit_.channels[0].sockets);
  }

  void StartThread() {
    thread_ = StreamThread::Start(std::shared_ptr<ChannelRecord>(context_, &unit_.channels[0]));
    ASSERT_TRUE(thread_);
  }
  // The next stream request of the thread.
  bool ExpectStreamRequest() {
    Bytes request(stream::kStreamRequestSize);
    if (!streamSide_.ReceiveAll(request, kPatienceMs)) return false;
    return protocol::Get<stream::Header::Code>(request) == stream::kStreamRequest &&
           protocol::Get<stream::Header::Size>(request) == stream::kStreamRequestSizeWord;
  }
  std::uint32_t Stored() {
    std::lock_guard lock(*unit_.channels[0].ringMutex.Load());
    return ring_->Available();
  }

  std::shared_ptr<UnitContext> context_ = std::make_shared<UnitContext>();
  UnitContext& unit_ = *context_;
  std::shared_ptr<ReceiveRing> ring_ = std::make_shared<ReceiveRing>();
  std::unique_ptr<StreamThread> thread_;
  platform::Socket streamSide_;
  platform::Socket sendSide_;
};

TEST_F(UnitSocketTest, AnswerInPiecesIsStoredWhenComplete) {
  Connect({127, 0, 20, 1});
  StartThread();
  ASSERT_TRUE(ExpectStreamRequest());
  const Bytes answer = test::AnswerOf({test::Frame(0x101), test::Frame(0x102)});
  ASSERT_TRUE(streamSide_.SendAll(std::span(answer).first(10)));
  ASSERT_TRUE(streamSide_.SendAll(std::span(answer).subspan(10, 30)));
  platform::SleepMs(50);
  EXPECT_EQ(Stored(), 0u);
  ASSERT_TRUE(streamSide_.SendAll(std::span(answer).subspan(40)));
  EXPECT_TRUE(Eventually([&] { return Stored() == 2; }));
  EXPECT_TRUE(ExpectStreamRequest());  // and the next cycle follows
}

TEST_F(UnitSocketTest, EmptyAnswerIsFollowedByTheNextRequest) {
  Connect({127, 0, 20, 2});
  StartThread();
  ASSERT_TRUE(ExpectStreamRequest());
  ASSERT_TRUE(streamSide_.SendAll(test::AnswerOf({})));
  ASSERT_TRUE(ExpectStreamRequest());
  ASSERT_TRUE(streamSide_.SendAll(test::AnswerOf({test::Frame(0x7)})));
  EXPECT_TRUE(Eventually([&] { return Stored() == 1; }));
}

TEST_F(UnitSocketTest, OversizedAnswerIsReadOutAndReportedAsOverflow) {
  Connect({127, 0, 20, 3});
  StartThread();
  ASSERT_TRUE(ExpectStreamRequest());
  // 300 records announced and carried: more than an answer holds.
  Bytes answer = test::AnswerOf({test::Frame(1)}, 300);
  answer.resize(stream::StreamAnswer::RecordOffset(300), 0);
  ASSERT_TRUE(streamSide_.SendAll(answer));
  // The thread stays in step: the next thing it sends is a well-formed request.
  ASSERT_TRUE(ExpectStreamRequest());
  EXPECT_EQ(ring_->overflow, 1);
  EXPECT_EQ(Stored(), 0u);
}

TEST_F(UnitSocketTest, OversizedAnswerThatNeverEndsLeavesTheThreadStoppable) {
  Connect({127, 0, 20, 4});
  StartThread();
  ASSERT_TRUE(ExpectStreamRequest());
  ASSERT_TRUE(streamSide_.SendAll(test::AnswerOf({test::Frame(1)}, 0xFFFFFFFF)));
  platform::SleepMs(50);
  EXPECT_TRUE(thread_->Stop());
  thread_.reset();
}

TEST_F(UnitSocketTest, SilentUnitDoesNotHoldTheStop) {
  Connect({127, 0, 20, 5});
  StartThread();
  ASSERT_TRUE(ExpectStreamRequest());
  // The thread now sits in a one-second wait; the stop must not have to outlast it.
  EXPECT_TRUE(thread_->Stop());
  thread_.reset();
  // Its socket was shut down to wake it: the unit sees the connection end.
  std::array<std::uint8_t, 1> byte{};
  ASSERT_EQ(streamSide_.WaitReadable(kPatienceMs), platform::Readiness::kReady);
  EXPECT_EQ(streamSide_.Receive(byte), 0);
}

TEST_F(UnitSocketTest, ClosedConnectionLeavesTheThreadStoppable) {
  Connect({127, 0, 20, 6});
  StartThread();
  ASSERT_TRUE(ExpectStreamRequest());
  streamSide_.Close();
  platform::SleepMs(300);  // a few cycles against the closed connection
  EXPECT_TRUE(thread_->Stop());
  thread_.reset();
}

TEST_F(UnitSocketTest, NewConnectionIsPickedUpByARunningThread) {
  const Address address{127, 0, 20, 7};
  Connect(address);
  StartThread();
  ASSERT_TRUE(ExpectStreamRequest());
  // The unit drops the stream connection; a later connect of the channel brings a new
  // pair while the thread still runs.
  auto listener = platform::Socket::ListenTcp({address, stream::ReceivePort(0)});
  auto sendListener = platform::Socket::ListenTcp({address, stream::SendPort(0)});
  ASSERT_TRUE(listener && sendListener);
  streamSide_.Close();
  ASSERT_TRUE(CreateSocketPair(unit_.channels[0].sockets));
  ASSERT_TRUE(ConnectSocketPair(unit_.channels[0].sockets, 0, address));
  auto fresh = listener->Accept();
  ASSERT_TRUE(fresh);
  streamSide_ = std::move(*fresh);
  ASSERT_TRUE(ExpectStreamRequest());
  ASSERT_TRUE(streamSide_.SendAll(test::AnswerOf({test::Frame(0x55)})));
  EXPECT_TRUE(Eventually([&] { return Stored() == 1; }));
}

// What the fake unit does with one transmit request.
struct Reply {
  std::uint32_t status = 0;
  int delayMs = 0;
  bool answer = true;
  // Sent in pieces of this many bytes, gapMs apart; 0: whole.
  std::size_t piece = 0;
  int gapMs = 0;
};

class UnitTransmitTest : public UnitSocketTest {
 protected:
  // Serves transmit requests on the send connection, one reply each, recording sizes
  // and remaining times.
  void Serve(std::vector<Reply> replies) {
    server_ = std::thread([this, replies] {
      for (const Reply& reply : replies) {
        Bytes head(stream::Header::kSize);
        if (!sendSide_.ReceiveAll(head, kPatienceMs)) return;
        const auto size = static_cast<std::uint32_t>(protocol::Get<stream::Header::Size>(head));
        Bytes rest(size - head.size());
        if (!sendSide_.ReceiveAll(rest, kPatienceMs)) return;
        sizes_.push_back(size);
        remaining_.push_back(protocol::Le32(rest, 4));
        if (!reply.answer) continue;
        platform::SleepMs(static_cast<std::uint32_t>(reply.delayMs));
        Bytes answer(stream::TransmitAnswer::kSize);
        protocol::Put<stream::TransmitAnswer::Status>(answer, reply.status);
        const std::size_t piece = reply.piece == 0 ? answer.size() : reply.piece;
        for (std::size_t at = 0; at < answer.size() && !stopServing_; at += piece) {
          if (at > 0) platform::SleepMs(static_cast<std::uint32_t>(reply.gapMs));
          const std::size_t n = std::min(piece, answer.size() - at);
          sendSide_.SendAll(std::span(answer).subspan(at, n));
          if (at + n == answer.size()) answered_ = true;
        }
      }
    });
  }
  std::uint32_t Send(std::vector<std::uint32_t> types) {
    const std::size_t n = types.size();
    std::vector<std::uint32_t> ids(n, 0x10);
    std::vector<std::uint16_t> lengths(n, 8);
    std::vector<std::uint8_t> data(n * 64, 0xAB);
    return Transmit(unit_, kHandle, 0, static_cast<std::uint32_t>(n), types.data(), ids.data(),
                    lengths.data(), data.data());
  }
  void TearDown() override {
    stopServing_ = true;
    if (server_.joinable()) server_.join();
    UnitSocketTest::TearDown();
  }
  std::atomic<bool> stopServing_{false};
  std::atomic<bool> answered_{false};
  std::thread server_;
  std::vector<std::uint32_t> sizes_;
  std::vector<std::uint32_t> remaining_;
};

TEST_F(UnitTransmitTest, OneRequestPerMessageSizedByItsType) {
  Connect({127, 0, 20, 10});
  unit_.timeoutMs = 3000;
  Serve({{}, {}, {}});
  EXPECT_EQ(Send({0x01, 0x20, 0x21}), KODR_SUCCESS);
  server_.join();
  EXPECT_EQ(sizes_, (std::vector<std::uint32_t>{60, 4176, 60}));
  ASSERT_EQ(remaining_.size(), 3u);
  EXPECT_LE(remaining_[0], 3000u);
  EXPECT_GE(remaining_[0], remaining_[2]);
}

TEST_F(UnitTransmitTest, RefusalEndsTheCallAndTheNextCallWorks) {
  Connect({127, 0, 20, 11});
  Serve({{.status = 1}, {}});
  EXPECT_EQ(Send({0x01, 0x01}), KODR_TIMEOUT);
  EXPECT_EQ(Send({0x01}), KODR_SUCCESS);
  server_.join();
  EXPECT_EQ(sizes_.size(), 2u);  // the second message of the refused call was not sent
}

// How TCP splits the answer is nobody's choice: its status counts all the same.
TEST_F(UnitTransmitTest, RefusalInTwoPiecesIsARefusal) {
  Connect({127, 0, 20, 14});
  Serve({{.status = 1, .piece = 10, .gapMs = 50}});
  EXPECT_EQ(Send({0x01}), KODR_TIMEOUT);
}

// A unit that drips its answer gets one deadline for the whole of it, not one per byte.
TEST_F(UnitTransmitTest, DrippingAnswerRunsOutOfTheCallsTime) {
  Connect({127, 0, 20, 15});
  unit_.timeoutMs = 100;  // the answer's deadline: 1.1 s; the drip takes 11 s
  Serve({{.piece = 1, .gapMs = 500}});
  EXPECT_EQ(Send({0x01}), KODR_TRANSPORT_TIMEOUT);
  EXPECT_FALSE(answered_) << "the call waited for the whole drip";
}

// Whatever waits on the send connection before a request is no answer to it.
TEST_F(UnitTransmitTest, StrayBytesBeforeTheRequestAreNotTakenForItsAnswer) {
  Connect({127, 0, 20, 16});
  Bytes stray(stream::TransmitAnswer::kSize);
  protocol::Put<stream::TransmitAnswer::Status>(stray, 1);
  ASSERT_TRUE(sendSide_.SendAll(stray));
  const auto pair = unit_.channels[0].sockets.pair.Load();
  ASSERT_EQ(pair->send.WaitReadable(kPatienceMs), platform::Readiness::kReady);
  Serve({{}});
  EXPECT_EQ(Send({0x01}), KODR_SUCCESS);
}

TEST_F(UnitTransmitTest, SilentUnitGivesUpAndALateAnswerIsWaitedFor) {
  Connect({127, 0, 20, 12});
  unit_.timeoutMs = 10;  // each answer wait lasts (10 + 1000) / 3 ms
  Serve({{.answer = false}, {.delayMs = 100}});
  EXPECT_EQ(Send({0x01}), KODR_TRANSPORT_TIMEOUT);
  EXPECT_EQ(Send({0x01}), KODR_SUCCESS);
}

TEST_F(UnitTransmitTest, ClosedConnectionEndsTheWait) {
  Connect({127, 0, 20, 13});
  unit_.timeoutMs = 60000;  // a wait that would otherwise last over 20 seconds
  server_ = std::thread([this] {
    Bytes request(60);
    sendSide_.ReceiveAll(request, kPatienceMs);
    sendSide_.Close();
  });
  EXPECT_EQ(Send({0x01}), KODR_TRANSPORT_TIMEOUT);
  server_.join();
  EXPECT_EQ(Send({0x01}), KODR_TRANSPORT_TIMEOUT);  // and again, without hanging
}

}  // namespace
}  // namespace kodr::unit
