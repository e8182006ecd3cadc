// The unit's TCP protocol over raw sockets: stream start, stream requests and answers,
// transmit requests and answers, frames between channels on buses, and the faults.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/system.h"
#include "protocol/unit_map.h"
#include "protocol/unit_stream.h"
#include "sim/unit_rig.h"
#include "support/eventually.h"

namespace kodr::sim::test {
namespace {

namespace um = protocol::unit;
namespace st = protocol::stream;

// An answer head is three words, 2 bytes, the count and 4 more bytes: 12 + 2 + 4 + 4 = 22. A
// record is six words, the identifier and 8 data bytes: 24 + 4 + 8 = 36.
constexpr std::size_t kHead = 22;
constexpr std::size_t kRecord = 36;

Bytes StreamRequest() {
  return Le32s({1, 0x8002, 0, 36});
}

// The mask lands at byte 44 and the code at byte 72, both big-endian among little-endian words.
// The fourth word, 88, counts the bytes after the first 16, which gives the 104 bytes in all.
Bytes StreamStart(std::uint32_t mask, std::uint32_t code) {
  Bytes out = Le32s({1, 0x8004, 0, 88, 1, 5, 0, 0, 0, 4, 0});
  AppendBe32(out, mask);
  const Bytes middle = Le32s({5, 0, 0, 0, 4, 0});
  out.insert(out.end(), middle.begin(), middle.end());
  AppendBe32(out, code);
  out.resize(104, 0);
  return out;
}

// The tests fill this by position, so the order of the fields matters. `{}` is a standard data
// frame with identifier 0x123 and no data.
struct TxFrame {
  std::uint32_t id = 0x123;
  bool extended = false;
  bool remote = false;
  Bytes data;
};

// Twelve words put the identifier at byte 48 and the data at 52, so a 60-byte request has room for
// exactly 8 data bytes. Unlike in a stream start, the fourth word is the size of the whole
// request. The length word counts the identifier too: 3 data bytes give 7.
Bytes Transmit(const TxFrame& f, std::uint32_t size = 60, std::uint32_t remainingMs = 1000) {
  Bytes out = Le32s({1, 0x8003, 0, size, 1, remainingMs, 5, 0, f.extended ? 0x100u : 0u, 0,
                     static_cast<std::uint32_t>(f.data.size() + 4), 0});
  // The remote mark travels inside the identifier word, while the extended mark has its own word
  // above.
  AppendBe32(out, f.id | (f.remote ? 0x40000000u : 0u));
  out.insert(out.end(), f.data.begin(), f.data.end());
  out.resize(size, 0);
  return out;
}

// The status sits at byte 18 of 22, behind 2 zero bytes, so it is not on a 4-byte boundary.
// TransmitStatus reads it from there.
Bytes TransmitAnswer(std::uint32_t status) {
  Bytes out = Le32s({1, 0x8003, 0, 6});
  AppendLe(out, 0, 2);
  AppendLe(out, status, 4);
  return out;
}

// 24 bytes with a 16-bit status at byte 20, where a transmit answer has 32 bits at 18.
Bytes StreamStartAnswer(std::uint16_t status) {
  Bytes out = Le32s({1, 0x8004, 0, 8, 0});
  AppendLe(out, status, 2);
  AppendLe(out, 0, 2);
  return out;
}

// This head has no length word: the count at byte 14 is what tells a reader how many records
// follow.
Bytes AnswerHead(std::uint32_t count) {
  Bytes out = Le32s({1, 0x8002, 0});
  AppendLe(out, 0, 2);
  AppendLe(out, count, 4);
  AppendLe(out, 0, 4);
  return out;
}

// A record as the unit reports it, its time value taken from `time`.
Bytes ExpectedRecord(std::uint32_t flags, std::uint32_t idWord, const Bytes& data,
                     std::uint32_t time) {
  // Callers pass the time read from the record itself, so a comparison covers every field but the
  // time. The length word is the data size plus 4 for the identifier: 2 data bytes give 6, and the
  // rest is padded with zeros up to 36.
  Bytes out = Le32s({5, flags, 0, time, static_cast<std::uint32_t>(data.size() + 4), 0});
  AppendBe32(out, idWord);
  out.insert(out.end(), data.begin(), data.end());
  out.resize(kRecord, 0);
  return out;
}

// An answer shorter than 18 bytes makes ReadLe32 throw, which ends the test as a failure.
std::uint32_t Count(const Bytes& answer) {
  return ReadLe32(answer, 14);
}
// The bounds are not checked, so callers first assert the size or count. Record 1 starts at 22 +
// 36 = 58.
Bytes RecordAt(const Bytes& answer, std::size_t i) {
  const auto from = answer.begin() + static_cast<std::ptrdiff_t>(kHead + kRecord * i);
  return Bytes(from, from + kRecord);
}
std::uint32_t TimeOf(const Bytes& record) {
  return ReadLe32(record, 12);
}

// One complete stream answer: the head, then as many records as it announces.
Bytes ReadStreamAnswer(platform::Socket& socket) {
  Bytes answer = ReceiveBytes(socket, kHead);
  // A cut head is returned as it is, because its count may be missing. The caller's comparison
  // then fails on the size.
  if (answer.size() < kHead) return answer;
  const Bytes records = ReceiveBytes(socket, kRecord * Count(answer));
  answer.insert(answer.end(), records.begin(), records.end());
  return answer;
}

// A channel of the unit with its two connections open.
struct Channel {
  // Stream requests and their records use this connection; stream starts and transmits use the
  // other one.
  platform::Socket receive;
  platform::Socket send;

  // answerSize must be the exact size of the expected answer. Too small leaves bytes behind for
  // the next call, and too large waits out the receive timeout.
  Bytes Ask(const Bytes& request, std::size_t answerSize) {
    EXPECT_TRUE(send.SendAll(request));
    return ReceiveBytes(send, answerSize);
  }
  std::uint32_t TransmitStatus(const TxFrame& f, std::uint32_t size = 60,
                               std::uint32_t remainingMs = 1000) {
    const Bytes answer = Ask(Transmit(f, size, remainingMs), 22);
    // All bits set stands for an answer that did not come complete, so it differs from the
    // statuses the tests expect.
    return answer.size() == 22 ? ReadLe32(answer, 18) : 0xFFFFFFFF;
  }
  Bytes Stream() {
    EXPECT_TRUE(receive.SendAll(StreamRequest()));
    return ReadStreamAnswer(receive);
  }
  // Stream answers until one carries records (bounded).
  Bytes StreamWithRecords() {
    for (int i = 0; i < 50; ++i) {
      Bytes answer = Stream();
      // A short answer is returned too, so that a broken connection ends the loop at once instead
      // of using up all 50 tries.
      if (answer.size() < kHead || Count(answer) != 0) return answer;
    }
    return {};
  }
};

class StreamTest : public UnitTest {
 protected:
  // Connects the two sockets and no more. The channel is not on the bus until a kStart command
  // goes through the transport handle.
  Channel Open(std::uint16_t c) {
    return {ConnectTo(address, st::ReceivePort(c)), ConnectTo(address, st::SendPort(c))};
  }
  // The library's connect: on the bus, then the stream start.
  Channel Connect(std::uint16_t c) {
    Channel channel = Open(c);
    EXPECT_EQ(Command(c, um::kStart).status, kCommandAccepted);
    EXPECT_EQ(channel.Ask(StreamStart(0, 0), 24), StreamStartAnswer(0));
    return channel;
  }
};

TEST_F(StreamTest, StreamStartIsAnsweredAndChecked) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  // The channel is opened but never put on the bus: a stream start is answered all the same.
  Channel c = Open(1);
  EXPECT_EQ(c.Ask(StreamStart(0x7FF, 0x123), 24), StreamStartAnswer(0));
  Bytes wrong = StreamStart(0, 0);
  wrong[20] = 6;  // the word at 20 must be 5
  EXPECT_EQ(c.Ask(wrong, 24), StreamStartAnswer(kStreamStartMalformed));
  // The injected status replaces one answer, 9, and the request after it gets 0 again on the same
  // connection.
  unit->FailNextStatus(StatusPoint::kStreamStart, 9);
  EXPECT_EQ(c.Ask(StreamStart(0, 0), 24), StreamStartAnswer(9));
  EXPECT_EQ(c.Ask(StreamStart(0, 0), 24), StreamStartAnswer(0));
}

TEST_F(StreamTest, StreamRequestWithNothingToDeliverIsAnsweredEmpty) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  Channel c = Connect(0);
  EXPECT_EQ(c.Stream(), AnswerHead(0));
  // A request that arrives byte by byte is the same request.
  for (const std::uint8_t byte : StreamRequest()) {
    // The unit has to gather all 16 bytes before it answers; an answer to a part would show up as
    // a wrong or extra head.
    ASSERT_TRUE(c.receive.SendAll(std::span(&byte, 1)));
  }
  EXPECT_EQ(ReadStreamAnswer(c.receive), AnswerHead(0));
}

// A claim on a channel lasts while any of its connections is open, and no longer than
// the unit's grace once none is; then the channel is off the bus as after a disconnect.
TEST_F(StreamTest, AnOwnerWithoutConnectionsIsFreedAfterTheGrace) {
  UnitConfig config = MakeConfig(2);
  // With no grace, a claim made while no connection is open is already gone at the next read, so
  // the test needs no waiting.
  config.ownerGraceMs = 0;
  ASSERT_NO_FATAL_FAILURE(StartUnit(config, {&bus, &bus}));
  const std::uint32_t owner = um::OwnerAddress(0);
  const Bytes released = Le32s({0, 0, 60000, 60000});
  const Bytes claim = Le32s({4242, 0x7F000001, 10000, 60000});
  ASSERT_EQ(rnx.write(handle, owner, 16, claim.data()), 0);
  EXPECT_EQ(ReadSpace(owner, 16), released) << "a claim without connections";

  Channel c = Open(0);
  // An answer on each connection shows the unit has taken both.
  EXPECT_EQ(c.Stream(), AnswerHead(0));
  // The channel is not started yet, so this is the status for a channel off the bus. The start
  // that follows gives the later release something to undo.
  EXPECT_EQ(c.TransmitStatus({}), kTransmitNotOnBus);
  EXPECT_EQ(Command(0, um::kStart).status, kCommandAccepted);
  ASSERT_EQ(rnx.write(handle, owner, 16, claim.data()), 0);
  EXPECT_EQ(ReadSpace(owner, 16), claim);
  c.receive.Close();
  EXPECT_EQ(ReadSpace(owner, 16), claim) << "the send connection is still open";
  c.send.Close();
  // The unit notices the closed socket in its own time, hence the polling instead of a single
  // read.
  EXPECT_TRUE(kodr::test::Eventually([&] { return ReadSpace(owner, 16) == released; }));

  // Still on the bus, a frame nobody acknowledges would time out instead.
  Channel again = Open(0);
  EXPECT_EQ(again.TransmitStatus({}, 60, 20), kTransmitNotOnBus);
}

TEST_F(StreamTest, FramesTravelBetweenChannelsOfOneBusOnly) {
  ASSERT_NO_FATAL_FAILURE(StartUnit(MakeConfig(3), {&bus, &bus, &otherBus}));
  Channel a = Connect(0);
  Channel b = Connect(1);
  Channel elsewhere = Connect(2);

  struct Case {
    const char* what;
    TxFrame frame;
    std::uint32_t size;
    std::uint32_t flags;
    std::uint32_t idWord;
  };
  // The extended mark comes back in the flags and the remote mark in the identifier word: 0x45
  // with 0x40000000 gives 0x40000045. Both request sizes must lead to the same 36-byte record.
  const Case cases[] = {
      {"standard in a 60-byte request",
       {0x7FF, false, false, {1, 2, 3, 4, 5, 6, 7, 8}},
       60,
       0,
       0x7FF},
      {"extended in a 4176-byte request",
       {0x1FFFFFFF, true, false, {0xAA, 0xBB}},
       4176,
       0x100,
       0x1FFFFFFF},
      {"remote frame", {0x45, false, true, {}}, 60, 0, 0x40000045},
      {"empty data frame", {0x0, false, false, {}}, 4176, 0, 0},
  };
  for (const Case& c : cases) {
    // Sent means that another node acknowledged the frame, which here is channel 1 on the same
    // bus.
    EXPECT_EQ(a.TransmitStatus(c.frame, c.size), kTransmitSent) << c.what;
    const Bytes answer = b.StreamWithRecords();
    ASSERT_EQ(answer.size(), kHead + kRecord) << c.what;
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + kHead), AnswerHead(1)) << c.what;
    const Bytes record = RecordAt(answer, 0);
    EXPECT_EQ(record, ExpectedRecord(c.flags, c.idWord, c.frame.data, TimeOf(record))) << c.what;
  }
  // After four frames on the other bus this channel still has nothing to deliver.
  EXPECT_EQ(elsewhere.Stream(), AnswerHead(0));
  // Alone on its bus, channel 2 is never acknowledged.
  EXPECT_EQ(elsewhere.TransmitStatus({}, 60, 20), kTransmitNotAcknowledged);
}

TEST_F(StreamTest, RecordTimesAreMillisecondsSinceTheUnitStarted) {
  // Taken before the unit starts, while `after` is taken once both frames are sent. The span
  // between them is thus an upper limit for both record times.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  Channel a = Connect(0);
  Channel b = Connect(1);
  for (const std::uint32_t id : {0x10u, 0x11u}) {
    ASSERT_EQ(a.TransmitStatus({id, false, false, {1}}), kTransmitSent);
  }
  const auto after = std::chrono::steady_clock::now();
  Bytes answer = b.StreamWithRecords();
  // The two frames may come in one answer or in two. The second answer is appended without its
  // head, so the size and RecordAt hold for the joined bytes while the count in the head still
  // says 1.
  if (Count(answer) == 1) {
    const Bytes more = b.StreamWithRecords();
    answer.insert(answer.end(), more.begin() + kHead, more.end());
  }
  ASSERT_EQ(answer.size(), kHead + 2 * kRecord);
  // Whole milliseconds: within the time the unit has run, a count of microseconds or
  // ticks would not fit.
  const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(after - before).count();
  const std::uint32_t first = TimeOf(RecordAt(answer, 0));
  const std::uint32_t second = TimeOf(RecordAt(answer, 1));
  EXPECT_LE(first, second);
  EXPECT_LE(second, static_cast<std::uint32_t>(ran));
}

TEST_F(StreamTest, RequestsArriveInPieces) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  Channel a = Connect(0);
  Channel b = Connect(1);
  const Bytes request = Transmit({0x321, false, false, {9, 8, 7}});
  // The 60 bytes go out as eight pieces of 7 and one of 4. The identifier at bytes 48 to 51 is
  // split, its first byte ending one piece and the other three starting the next.
  for (std::size_t at = 0; at < request.size(); at += 7) {
    const std::size_t n = std::min<std::size_t>(7, request.size() - at);
    ASSERT_TRUE(a.send.SendAll(std::span(request).subspan(at, n)));
    platform::SleepMs(1);
  }
  EXPECT_EQ(ReceiveBytes(a.send, 22), TransmitAnswer(0));
  const Bytes answer = b.StreamWithRecords();
  ASSERT_EQ(answer.size(), kHead + kRecord);
  EXPECT_EQ(RecordAt(answer, 0), ExpectedRecord(0, 0x321, {9, 8, 7}, TimeOf(RecordAt(answer, 0))));
}

// A peer may send its next requests before the answers: each is answered in turn,
// whatever sizes share one piece on the wire.
TEST_F(StreamTest, RequestsBackToBackAreAnsweredInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  Channel a = Connect(0);
  // Without a second started channel on the bus no transmit would be acknowledged, and the
  // expected kTransmitSent would not come.
  Channel acknowledger = Connect(1);
  Bytes requests;
  Bytes expected;
  const auto add = [&](const Bytes& request, const Bytes& answer) {
    requests.insert(requests.end(), request.begin(), request.end());
    expected.insert(expected.end(), answer.begin(), answer.end());
  };
  // One round is 60 + 4176 + 4176 + 104 = 8516 bytes of requests and 3 × 22 + 24 = 90 bytes of
  // answers.
  for (int round = 0; round < 3; ++round) {
    add(Transmit({0x100, false, false, {1}}), TransmitAnswer(kTransmitSent));
    add(Transmit({0x1000, true, false, {2}}, 4176), TransmitAnswer(kTransmitSent));
    // 0x800 does not fit the 11 bits of a standard identifier. The refusal must still consume the
    // whole 4176 bytes, or the next request would be read from the wrong place.
    add(Transmit({0x800, false, false, {}}, 4176), TransmitAnswer(kTransmitBadFrame));
    add(StreamStart(0, 0), StreamStartAnswer(0));
  }
  ASSERT_TRUE(a.send.SendAll(requests));
  EXPECT_EQ(ReceiveBytes(a.send, expected.size()), expected);
  // Matching bytes alone would not show a surplus answer, so the connection must also stay quiet
  // afterwards.
  EXPECT_TRUE(Quiet(a.send, 50));
}

TEST_F(StreamTest, UnitAcceptanceFiltersFrames) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  Channel a = Connect(0);
  // Set before the channel starts. The stream start in Connect carries mask 0 and code 0, and the
  // filter must still hold after it.
  EXPECT_EQ(Command(1, um::kSetAcceptance, 0x7FF, 0x123).status, kCommandAccepted);
  Channel b = Connect(1);
  // The filter decides what is delivered, not what is acknowledged: the rejected frame still
  // counts as sent.
  EXPECT_EQ(a.TransmitStatus({0x124, false, false, {1}}), kTransmitSent);
  EXPECT_EQ(a.TransmitStatus({0x123, false, false, {2}}), kTransmitSent);
  const Bytes answer = b.StreamWithRecords();
  ASSERT_EQ(Count(answer), 1u);
  EXPECT_EQ(RecordAt(answer, 0), ExpectedRecord(0, 0x123, {2}, TimeOf(RecordAt(answer, 0))));
}

TEST_F(StreamTest, TransmitNeedsAStartedChannelThatMayTalk) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  Channel a = Open(0);
  EXPECT_EQ(a.TransmitStatus({}), kTransmitNotOnBus);
  // The channel is still off the bus, so a bad frame is reported ahead of that state.
  EXPECT_EQ(a.TransmitStatus({0x800, false, false, {}}), kTransmitBadFrame);
  // Nine data bytes need the large request: in 60 bytes the ninth would be cut off when the
  // request is resized.
  EXPECT_EQ(a.TransmitStatus({0x1, false, false, Bytes(9, 0)}, 4176), kTransmitBadFrame);

  // A listen-only channel receives but neither transmits nor acknowledges.
  const Bytes monitor = Le32s({5, 1 | 0x1000800, 125000, 1, 100});
  // The open block is written before Connect starts the channel, so that it starts as listen-only.
  ASSERT_EQ(rnx.write(handle, um::ChannelOpenAddress(1), 20, monitor.data()), 0);
  Channel m = Connect(1);
  EXPECT_EQ(m.TransmitStatus({}), kTransmitListenOnly);
  EXPECT_EQ(Command(0, um::kStart).status, kCommandAccepted);
  // No time left: one attempt, so the monitor hears the frame once.
  EXPECT_EQ(a.TransmitStatus({0x10, false, false, {}}, 60, 0), kTransmitNotAcknowledged);
  EXPECT_EQ(Count(m.StreamWithRecords()), 1u);

  // Without the injected status this transmit would not be acknowledged, since the monitor is the
  // only other channel on the bus.
  unit->FailNextStatus(StatusPoint::kTransmit, 0x55);
  EXPECT_EQ(a.TransmitStatus({}), 0x55u);
}

TEST_F(StreamTest, UnacknowledgedTransmitsLeadToErrorPassive) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  Channel a = Connect(0);
  // 16 attempts of +8 make 128; the unit retries for the whole remaining time.
  while (Command(0, um::kGetParameter, um::kErrorCounters).value >> 16 < 128) {
    // How many attempts fit into 10 ms is not fixed, so the loop watches the counter instead of
    // counting transmits.
    ASSERT_EQ(a.TransmitStatus({}, 60, 10), kTransmitNotAcknowledged);
  }
  // The transmit counter is the upper half of the value. It must be exactly 128, however many
  // attempts the last transmit made.
  EXPECT_EQ(Command(0, um::kGetParameter, um::kErrorCounters).value, 128u << 16);
  EXPECT_EQ(Command(0, um::kGetParameter, um::kChannelStatus).value, 1u);
  const Bytes answer = a.StreamWithRecords();
  // Many failed attempts, but one status record: it reports the change of state and not each
  // error.
  ASSERT_EQ(Count(answer), 1u);
  const Bytes record = RecordAt(answer, 0);
  EXPECT_EQ(record, ExpectedRecord(0, 0x20000008, {0, 0, 0x02, 0, 0, 0, 0, 0}, TimeOf(record)));

  // Acknowledged transmits bring the counter down again.
  Channel b = Connect(1);
  EXPECT_EQ(a.TransmitStatus({}), kTransmitSent);
  // One acknowledged transmit takes one off, 128 to 127, which is enough to leave the
  // error-passive state.
  EXPECT_EQ(Command(0, um::kGetParameter, um::kErrorCounters).value, 127u << 16);
  EXPECT_EQ(Command(0, um::kGetParameter, um::kChannelStatus).value, 0u);
}

// A node of the test's own that puts frames straight onto the bus.
struct Feeder final : Node {
  // Online and not a monitor, so the bus treats it as an ordinary node; what it receives is
  // dropped.
  bool Online() const override { return true; }
  bool Monitor() const override { return false; }
  std::uint32_t NominalBitrate() const override { return 125000; }
  void OnFrame(const Frame&) override {}
};

TEST_F(StreamTest, LostFramesAreReportedByAnOverflowRecord) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  Channel b = Connect(1);
  Feeder feeder;
  bus.Attach(&feeder);
  Frame frame;
  // Ten frames more than the queue holds, with nobody reading the stream meanwhile.
  for (std::size_t i = 0; i < SimUnit::kQueueLimit + 10; ++i) {
    frame.id = static_cast<std::uint32_t>(i & 0x7FF);
    // Frames past the limit are acknowledged as well: they are lost in the channel's queue and not
    // on the bus, so the sender cannot tell.
    ASSERT_EQ(bus.Send(&feeder, frame), SendResult::kAcknowledged);
  }
  bus.Detach(&feeder);
  const Bytes first = b.Stream();
  // A full answer carries 256 records, here the overflow record and 255 frames.
  ASSERT_EQ(Count(first), 256u);
  EXPECT_EQ(ReadLe32(RecordAt(first, 0), 4), st::MessageRecord::kFlagOverflow);
  // Byte 27 is the low byte of the big-endian identifier, and the first frame sent had identifier
  // 0.
  EXPECT_EQ(RecordAt(first, 1)[27], 0x00) << "the oldest frame follows";
  std::size_t delivered = Count(first) - 1;
  // Reads until an empty answer. The overflow is reported once, so the later answers must begin
  // with ordinary records.
  for (Bytes next = b.Stream(); Count(next) != 0; next = b.Stream()) {
    EXPECT_EQ(ReadLe32(RecordAt(next, 0), 4), 0u);
    delivered += Count(next);
  }
  // The overflow record takes no frame's place: the queue's full number of frames is still
  // delivered beside it.
  EXPECT_EQ(delivered, SimUnit::kQueueLimit);
}

TEST_F(StreamTest, InjectedStreamFaults) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  Channel c = Connect(0);

  unit->ReportOverflow(0);
  Bytes answer = c.Stream();
  ASSERT_EQ(Count(answer), 1u);
  // The overflow record has no data, so its length word is 4 for the identifier alone.
  EXPECT_EQ(RecordAt(answer, 0), ExpectedRecord(0x40, 0, {}, TimeOf(RecordAt(answer, 0))));

  unit->QueueStatusRecord(0, 0x04, {0, 0x01, 0, 0, 0, 0, 0, 0});
  answer = c.Stream();
  ASSERT_EQ(Count(answer), 1u);
  EXPECT_EQ(RecordAt(answer, 0),
            ExpectedRecord(0, 0x20000004, {0, 1, 0, 0, 0, 0, 0, 0}, TimeOf(RecordAt(answer, 0))));

  unit->OversizeNextAnswer(0, 1000);
  answer = c.Stream();
  EXPECT_EQ(Count(answer), 1000u);
  // 22 + 36 × 1000 = 36022 bytes, far more than the 256 records of a full ordinary answer.
  EXPECT_EQ(answer.size(), kHead + kRecord * 1000);

  unit->MalformNextAnswer(0, Malformation::kGarbageRecord);
  answer = c.Stream();
  ASSERT_EQ(Count(answer), 1u);
  EXPECT_EQ(ReadLe32(RecordAt(answer, 0), 0), 0xDEADBEEFu);
  // The word at 16 normally holds the data size plus 4. The record keeps its 36 bytes, so just the
  // content is wrong and the framing holds.
  EXPECT_EQ(ReadLe32(RecordAt(answer, 0), 16), 0xFFFFFFFFu);

  unit->MalformNextAnswer(0, Malformation::kShort);
  ASSERT_TRUE(c.receive.SendAll(StreamRequest()));
  // Read directly, because Stream would wait for the other 12 bytes of the head until its timeout.
  EXPECT_EQ(ReceiveBytes(c.receive, 10).size(), 10u);
  EXPECT_TRUE(Quiet(c.receive, 200)) << "nothing after the short answer";
  // The connection still serves the next request.
  EXPECT_EQ(c.Stream(), AnswerHead(0));
}

TEST_F(StreamTest, SilentSlowAndClosedConnections) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  Channel c = Connect(0);
  unit->SetSilent(true);
  // This request is dropped and not kept for later: the stream start below must get its own answer
  // first on the same connection.
  ASSERT_TRUE(c.send.SendAll(Transmit({})));
  EXPECT_TRUE(Quiet(c.send, 300));
  unit->SetSilent(false);

  unit->SetAnswerDelay(150);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Ask(StreamStart(0, 0), 24), StreamStartAnswer(0));
  // Only a lower limit is checked, since a busy machine may add any amount to the delay.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(150));
  unit->SetAnswerDelay(0);

  Channel other = Connect(1);
  // Closes both connections of channel 0 from the unit's side; channel 1 and later connections to
  // channel 0 must go on working.
  unit->CloseConnections(0);
  EXPECT_EQ(ReceiveBytes(c.receive, 1).size(), 0u) << "closed by the unit";
  EXPECT_EQ(ReceiveBytes(c.send, 1).size(), 0u) << "closed by the unit";
  EXPECT_EQ(other.Stream(), AnswerHead(0)) << "channel 1 untouched";
  Channel again = Open(0);
  EXPECT_EQ(again.Stream(), AnswerHead(0));
}

TEST_F(StreamTest, StopEndsEverythingAndStartRefusesATakenPort) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  Channel c = Connect(1);
  // A request held for frames does not keep the unit from stopping.
  ASSERT_TRUE(c.receive.SendAll(StreamRequest()));
  unit->Stop();
  // Asks for one byte more than an empty answer has, so the read ends when the connection closes
  // and not when the head is complete.
  EXPECT_LE(ReceiveBytes(c.receive, kHead + 1).size(), kHead) << "at most the last answer";
  EXPECT_FALSE(platform::Socket::ConnectTcp({address, st::SendPort(1)}, 1000).has_value());
  EXPECT_FALSE(platform::Socket::ConnectTcp({address, kSpacePort}, 1000).has_value());

  // Holds one of the ports the unit needs, so the restart must fail even though its other ports
  // are free.
  auto squatter = platform::Socket::ListenTcp({address, st::SendPort(1)});
  ASSERT_TRUE(squatter.has_value());
  std::string error;
  EXPECT_FALSE(unit->Start(&error));
  // The message has to name the address and port that were taken. 20531 is written out, so a
  // change to the port layout shows here.
  EXPECT_NE(error.find(kodr::test::DottedText(address) + ":20531"), std::string::npos) << error;
  EXPECT_FALSE(platform::Socket::ConnectTcp({address, kSpacePort}, 1000).has_value())
      << "a failed start leaves nothing listening";
  squatter->Close();
  // The failed start must leave the same object able to start once the port is free.
  EXPECT_TRUE(unit->Start(&error)) << error;
}

}  // namespace
}  // namespace kodr::sim::test
