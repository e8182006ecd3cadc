// The unit path's TCP side against a small fake unit on a loopback address of the
// test's own: the stream thread with answers in pieces, oversized, missing, late or cut
// off, its reconnection and its stop handshake, and unit transmit with silent, late,
// refusing and closing units.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "dll/hand_made_unit.h"
#include "dll/unit/channel_sockets.h"
#include "dll/unit/limits.h"
#include "dll/unit/named_mutexes.h"
#include "dll/unit/stream_thread.h"
#include "dll/unit_records.h"
#include "kodr.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "protocol/unit_stream.h"
#include "support/eventually.h"
#include "support/loopback.h"

namespace kodr::unit {
namespace {

namespace stream = protocol::stream;
using Bytes = std::vector<std::uint8_t>;

constexpr int kPatienceMs = 5000;  // bounds every wait of the fake unit
// More than the socket buffers of a loopback connection hold on either side.
constexpr std::size_t kBeyondBuffers = 32u << 20;

using kodr::test::Eventually;

// Waits for the fake unit's next request, on the connection `old` or on a fresh one from
// `listener` (kept in `fresh`), and reads it into `request`: the connection it came on,
// or null when none came. A connection the library shut down does not count.
platform::Socket* NextRequest(platform::Socket& old, platform::Socket& listener,
                              platform::Socket& fresh, std::span<std::uint8_t> request) {
  const std::uint64_t until = platform::MonotonicMs() + 4 * kPatienceMs;
  bool oldOpen = true;
  while (platform::MonotonicMs() < until) {
    if (oldOpen && old.WaitReadable(5) == platform::Readiness::kReady) {
      if (old.ReceiveAll(request, kPatienceMs)) return &old;
      oldOpen = false;
    }
    if (listener.WaitReadable(5) == platform::Readiness::kReady) {
      auto accepted = listener.Accept();
      if (!accepted) return nullptr;
      fresh = std::move(*accepted);
      return fresh.ReceiveAll(request, kPatienceMs) ? &fresh : nullptr;
    }
  }
  return nullptr;
}

class UnitSocketTest : public ::testing::Test {
 protected:
  // Listens on channel 0's two ports of the test's own address and connects the channel
  // to them.
  void Connect() {
    const kodr::test::LoopbackAddress address = kodr::test::OwnLoopback();
    auto receiveListener = platform::Socket::ListenTcp({address, stream::ReceivePort(0)});
    auto sendListener = platform::Socket::ListenTcp({address, stream::SendPort(0)});
    ASSERT_TRUE(receiveListener && sendListener);
    receiveListener_ = std::move(*receiveListener);
    sendListener_ = std::move(*sendListener);
    unit_.head.address = address;
    unit_.limits = {DefaultModel(), false};
    ChannelRecord& record = unit_.channels[0];
    record.connected = 1;
    record.ring.Store(ring_);
    record.ringMutex.Store(OpenNamedMutex("RING"));
    record.writeMutex.Store(OpenNamedMutex<TurnMutex>("WRITE"));
    ASSERT_TRUE(OpenSocketPair(unit_.channels[0].sockets, 0, address));
    auto r = receiveListener_.Accept();
    auto s = sendListener_.Accept();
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

  // The fake unit's channel comes back as a fresh stream connection.
  void StartThread() {
    thread_ = StreamThread::Start(
        std::shared_ptr<ChannelRecord>(hand_.context, &unit_.channels[0]),
        [this] { return ReopenSocket(unit_.channels[0].sockets, Side::kReceive) != nullptr; });
    ASSERT_TRUE(thread_);
  }
  // The next stream request of the thread.
  bool ExpectStreamRequest() {
    Bytes request(stream::kStreamRequestSize);
    if (!streamSide_.ReceiveAll(request, kPatienceMs)) return false;
    return protocol::Get<stream::Header::Code>(request) == stream::kStreamRequest &&
           protocol::Get<stream::Header::Size>(request) == stream::kStreamRequestSizeWord;
  }
  // Whether the thread's stream connection holds bytes it has not read.
  bool Unread() const {
    const auto socket = unit_.channels[0].sockets.receive.Load();
    return socket && socket->WaitReadable(0) == platform::Readiness::kReady;
  }
  std::uint32_t Stored() {
    std::lock_guard lock(*unit_.channels[0].ringMutex.Load());
    return ring_->Available();
  }
  // One receive from the channel: its result, the identifiers in ids_.
  std::uint32_t Take() {
    std::uint32_t count = 16;
    std::vector<std::uint32_t> types(count), ids(count), errors(count);
    std::vector<std::uint16_t> lengths(count);
    std::vector<std::uint8_t> data(count * KODR_DATA_SLOT);
    std::vector<std::uint64_t> ticks(count);
    const std::uint32_t r = hand_.device.Receive(
        0, count,
        {types.data(), ids.data(), lengths.data(), data.data(), errors.data(), ticks.data()});
    ids_.assign(ids.begin(), ids.begin() + count);
    return r;
  }

  test::HandMadeUnit hand_;
  UnitContext& unit_ = hand_.unit;
  std::shared_ptr<ReceiveRing> ring_ = std::make_shared<ReceiveRing>();
  std::unique_ptr<StreamThread> thread_;
  platform::Socket receiveListener_;
  platform::Socket sendListener_;
  platform::Socket streamSide_;
  platform::Socket sendSide_;
  std::vector<std::uint32_t> ids_;
};

TEST_F(UnitSocketTest, AnswerInPiecesIsStoredWhenComplete) {
  Connect();
  StartThread();
  ASSERT_TRUE(ExpectStreamRequest());
  const Bytes answer = test::AnswerOf({test::Frame(0x101), test::Frame(0x102)});
  ASSERT_TRUE(streamSide_.SendAll(std::span(answer).first(10)));
  ASSERT_TRUE(streamSide_.SendAll(std::span(answer).subspan(10, 30)));
  // The thread has taken in all it was sent (on loopback it is there once sent), and
  // stored nothing of it.
  ASSERT_TRUE(Eventually([&] { return !Unread(); }));
  EXPECT_EQ(Stored(), 0u);
  ASSERT_TRUE(streamSide_.SendAll(std::span(answer).subspan(40)));
  EXPECT_TRUE(Eventually([&] { return Stored() == 2; }));
  EXPECT_TRUE(ExpectStreamRequest());  // and the next cycle follows
}

TEST_F(UnitSocketTest, EmptyAnswerIsFollowedByTheNextRequest) {
  Connect();
  StartThread();
  ASSERT_TRUE(ExpectStreamRequest());
  ASSERT_TRUE(streamSide_.SendAll(test::AnswerOf({})));
  ASSERT_TRUE(ExpectStreamRequest());
  ASSERT_TRUE(streamSide_.SendAll(test::AnswerOf({test::Frame(0x7)})));
  EXPECT_TRUE(Eventually([&] { return Stored() == 1; }));
}

TEST_F(UnitSocketTest, OversizedAnswerIsReadOutAndReportedAsOverflow) {
  Connect();
  StartThread();
  ASSERT_TRUE(ExpectStreamRequest());
  // 300 records announced and carried: more than an answer holds.
  Bytes answer = test::AnswerOf({test::Frame(1)}, 300);
  answer.resize(stream::StreamAnswer::RecordOffset(300), 0);
  ASSERT_TRUE(streamSide_.SendAll(answer));
  // The thread stays in step: the next thing it sends is a well-formed request.
  ASSERT_TRUE(ExpectStreamRequest());
  EXPECT_EQ(ring_->loss, KODR_RECEIVE_OVERFLOW);
  EXPECT_EQ(Stored(), 0u);
}

// Bytes beyond what an answer announced are lost records, reported after the ones the
// answer did carry.
TEST_F(UnitSocketTest, StrayBytesAfterAnAnswerCostNoStoredRecord) {
  Connect();
  StartThread();
  ASSERT_TRUE(ExpectStreamRequest());
  Bytes answer = test::AnswerOf({test::Frame(0x31)});
  answer.resize(answer.size() + 8, 0xEE);
  ASSERT_TRUE(streamSide_.SendAll(answer));
  ASSERT_TRUE(ExpectStreamRequest());
  EXPECT_EQ(Take(), KODR_RECEIVE_OVERFLOW);
  EXPECT_EQ(ids_, std::vector<std::uint32_t>{0x31});
  EXPECT_EQ(Take(), KODR_SUCCESS);
  EXPECT_TRUE(ids_.empty());
}

TEST_F(UnitSocketTest, OversizedAnswerThatNeverEndsLeavesTheThreadStoppable) {
  Connect();
  StartThread();
  ASSERT_TRUE(ExpectStreamRequest());
  ASSERT_TRUE(streamSide_.SendAll(test::AnswerOf({test::Frame(1)}, 0xFFFFFFFF)));
  // More of it than the connection's buffers hold gets through only while the thread
  // reads: then it is inside the answer. A thread that gives up on it ends the
  // connection, which ends the send as well.
  streamSide_.SendAll(Bytes(kBeyondBuffers), 4 * kPatienceMs);
  EXPECT_TRUE(thread_->Stop());
  thread_.reset();
}

TEST_F(UnitSocketTest, SilentUnitDoesNotHoldTheStop) {
  Connect();
  StartThread();
  ASSERT_TRUE(ExpectStreamRequest());
  // The thread now sits in its wait for the answer; the stop must not have to outlast it.
  EXPECT_TRUE(thread_->Stop());
  thread_.reset();
  // Its socket was shut down to wake it: the unit sees the connection end.
  std::array<std::uint8_t, 1> byte{};
  ASSERT_EQ(streamSide_.WaitReadable(kPatienceMs), platform::Readiness::kReady);
  EXPECT_EQ(streamSide_.Receive(byte), 0);
}

TEST_F(UnitSocketTest, ClosedConnectionLeavesTheThreadStoppable) {
  Connect();
  StartThread();
  ASSERT_TRUE(ExpectStreamRequest());
  streamSide_.Close();
  // A few cycles against the closed connection: each time the thread connects again,
  // the fake unit hangs up.
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_EQ(receiveListener_.WaitReadable(4 * kPatienceMs), platform::Readiness::kReady)
        << "the thread did not connect again";
    ASSERT_TRUE(receiveListener_.Accept());
  }
  EXPECT_TRUE(thread_->Stop());
  thread_.reset();
}

// A unit that closes the stream: its records come first, then the loss of the stream
// (22016) once, and the thread connects again by itself, after which records flow.
TEST_F(UnitSocketTest, LostStreamIsReportedAfterItsRecordsAndTheThreadReconnects) {
  Connect();
  StartThread();
  ASSERT_TRUE(ExpectStreamRequest());
  ASSERT_TRUE(streamSide_.SendAll(test::AnswerOf({test::Frame(0x11)})));
  ASSERT_TRUE(ExpectStreamRequest());
  streamSide_.Close();
  ASSERT_EQ(receiveListener_.WaitReadable(4 * kPatienceMs), platform::Readiness::kReady)
      << "the thread never connected again";
  auto fresh = receiveListener_.Accept();
  ASSERT_TRUE(fresh);
  streamSide_ = std::move(*fresh);
  ASSERT_TRUE(ExpectStreamRequest());
  ASSERT_TRUE(streamSide_.SendAll(test::AnswerOf({test::Frame(0x22)})));
  ASSERT_TRUE(Eventually([&] { return Stored() == 2; }));
  EXPECT_EQ(Take(), KODR_TRANSPORT_TIMEOUT);
  EXPECT_EQ(ids_, std::vector<std::uint32_t>{0x11});
  EXPECT_EQ(Take(), KODR_SUCCESS);
  EXPECT_EQ(ids_, std::vector<std::uint32_t>{0x22});
}

// A unit that answers a stream request only after the thread gave up on it, and then
// the next request: the late answer must never be taken for the next one. The fake unit
// sends the late answer first, on the connection the request came on, wherever the next
// request arrives.
TEST_F(UnitSocketTest, LateStreamAnswerIsNeverTakenForTheNextOne) {
  Connect();
  StartThread();
  ASSERT_TRUE(ExpectStreamRequest());
  platform::Socket fresh;
  Bytes request(stream::kStreamRequestSize);
  platform::Socket* next = NextRequest(streamSide_, receiveListener_, fresh, request);
  ASSERT_NE(next, nullptr) << "no further request";
  streamSide_.SendAll(test::AnswerOf({test::Frame(0xBAD)}));
  ASSERT_TRUE(next->SendAll(test::AnswerOf({test::Frame(0x600)})));
  ASSERT_TRUE(Eventually([&] { return Stored() >= 1; }));
  std::vector<std::uint32_t> seen;
  std::vector<std::uint32_t> results;
  for (int i = 0; i < 3; ++i) {
    results.push_back(Take());
    seen.insert(seen.end(), ids_.begin(), ids_.end());
  }
  EXPECT_EQ(seen, std::vector<std::uint32_t>{0x600}) << "a late answer was taken for the next";
  EXPECT_EQ(std::count(results.begin(), results.end(), KODR_TRANSPORT_TIMEOUT), 1)
      << "the given-up answer is reported as the stream's loss, once";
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
    return hand_.device.Transmit(
        0, {static_cast<std::uint32_t>(n), types.data(), ids.data(), lengths.data(), data.data()});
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
  Connect();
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
  Connect();
  Serve({{.status = 1}, {}});
  EXPECT_EQ(Send({0x01, 0x01}), KODR_TIMEOUT);
  EXPECT_EQ(Send({0x01}), KODR_SUCCESS);
  server_.join();
  EXPECT_EQ(sizes_.size(), 2u);  // the second message of the refused call was not sent
}

// How TCP splits the answer is nobody's choice: its status counts all the same.
TEST_F(UnitTransmitTest, RefusalInTwoPiecesIsARefusal) {
  Connect();
  Serve({{.status = 1, .piece = 10, .gapMs = 50}});
  EXPECT_EQ(Send({0x01}), KODR_TIMEOUT);
}

// A unit that drips its answer gets one deadline for the whole of it, not one per byte.
TEST_F(UnitTransmitTest, DrippingAnswerRunsOutOfTheCallsTime) {
  Connect();
  unit_.timeoutMs = 100;  // the answer's deadline: 1.1 s; the drip takes 11 s
  Serve({{.piece = 1, .gapMs = 500}});
  EXPECT_EQ(Send({0x01}), KODR_TRANSPORT_TIMEOUT);
  EXPECT_FALSE(answered_) << "the call waited for the whole drip";
}

// Whatever waits on the send connection before a request is no answer to it.
TEST_F(UnitTransmitTest, StrayBytesBeforeTheRequestAreNotTakenForItsAnswer) {
  Connect();
  Bytes stray(stream::TransmitAnswer::kSize);
  protocol::Put<stream::TransmitAnswer::Status>(stray, 1);
  ASSERT_TRUE(sendSide_.SendAll(stray));
  const auto send = unit_.channels[0].sockets.send.Load();
  ASSERT_EQ(send->WaitReadable(kPatienceMs), platform::Readiness::kReady);
  Serve({{}});
  EXPECT_EQ(Send({0x01}), KODR_SUCCESS);
}

// The unit answers a transmit after the caller gave up, just before it refuses the next
// one: the next call must get the refusal, not the late acceptance.
TEST_F(UnitTransmitTest, LateAnswerIsNeverTakenForTheNextRequest) {
  Connect();
  unit_.timeoutMs = 10;  // the answer is given up on after about a second
  std::atomic<bool> gaveUp{false};
  const auto first = unit_.channels[0].sockets.send.Load();
  server_ = std::thread([this, &gaveUp, first] {
    Bytes request(60);
    if (!sendSide_.ReceiveAll(request, kPatienceMs)) return;
    if (!Eventually([&] { return gaveUp.load(); })) return;
    platform::Socket fresh;
    platform::Socket* next = NextRequest(sendSide_, sendListener_, fresh, request);
    if (next == nullptr) return;
    sendSide_.SendAll(Bytes(stream::TransmitAnswer::kSize));  // status 0: sent
    // The late answer is there for the library to read before the refusal is sent (or
    // the library has shut that connection and reads nothing more from it).
    first->WaitReadable(kPatienceMs);
    Bytes refusal(stream::TransmitAnswer::kSize);
    protocol::Put<stream::TransmitAnswer::Status>(refusal, 1);
    next->SendAll(refusal);
  });
  EXPECT_EQ(Send({0x01}), KODR_TRANSPORT_TIMEOUT);
  gaveUp = true;
  unit_.timeoutMs = 3000;
  EXPECT_EQ(Send({0x01}), KODR_TIMEOUT);
}

TEST_F(UnitTransmitTest, ClosedConnectionEndsTheWait) {
  Connect();
  unit_.timeoutMs = 60000;  // a wait that would otherwise last over 20 seconds
  server_ = std::thread([this] {
    Bytes request(60);
    sendSide_.ReceiveAll(request, kPatienceMs);
    sendSide_.Close();
  });
  EXPECT_EQ(Send({0x01}), KODR_TRANSPORT_TIMEOUT);
  server_.join();
  // The closed connection is not used again, and with the unit gone no new one is made.
  sendListener_.Close();
  EXPECT_EQ(Send({0x01}), KODR_TRANSPORT_TIMEOUT);
}

}  // namespace
}  // namespace kodr::unit
