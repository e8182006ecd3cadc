// The unit path's pure pieces: timing split and checks, status record decoding, the
// acceptance filter, ring bookkeeping, record conversion and the request layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "dll/unit/bus_connection.h"
#include "dll/unit/configuration.h"
#include "dll/unit/receive.h"
#include "dll/unit/receive_ring.h"
#include "dll/unit/transmit.h"
#include "dll/unit/unit_context.h"
#include "dll/unit_records.h"
#include "kodr.h"
#include "protocol/unit_map.h"
#include "protocol/unit_stream.h"

namespace kodr::unit {
namespace {

using test::AnswerOf;
using test::Frame;
using test::RingOf;
using test::Status;

// The two marks travel in different places: remote is a bit of the identifier word and is or-ed
// into the id, while extended is a record flag and is passed to Frame separately.
constexpr std::uint32_t kRemote = protocol::stream::MessageRecord::kIdRemote;
constexpr std::uint32_t kExtended = protocol::stream::MessageRecord::kFlagExtended;

// The first part takes the extra unit of an odd value, so 11 becomes 6 and 5, and 3 becomes 2 and
// 1. Joining the parts must give back exactly what was split.
TEST(UnitTiming, TimeSegment1TravelsInTwoHalvesAndIsSummedBack) {
  struct Case {
    std::uint16_t tseg1;
    std::uint32_t first, second;
  };
  for (const Case c : {Case{11, 6, 5}, Case{2, 1, 1}, Case{3, 2, 1}, Case{16, 8, 8}}) {
    const Tseg1Parts parts = SplitTseg1(c.tseg1);
    EXPECT_EQ(parts.first, c.first) << c.tseg1;
    EXPECT_EQ(parts.second, c.second) << c.tseg1;
    EXPECT_EQ(JoinTseg1(parts.first, parts.second), c.tseg1);
  }
}

// Each value is tested against its own range before the values are compared with each other.
TEST(UnitTiming, RangeAndConsistencyChecksInTheirOrder) {
  struct Case {
    CanTiming timing;
    std::uint32_t code;
  };
  // Rows with several faults pin the order. {125000, 17, 0, 0} has three bad values and answers
  // for time segment 1; {125000, 11, 5, 9} answers for the jump width before time segment 2.
  // {125000, 11, 4, 3} has each value in range and fails only because 4 exceeds 3.
  const Case cases[] = {
      {{125000, 11, 1, 4}, KODR_SUCCESS},       {{5000, 2, 1, 1}, KODR_SUCCESS},
      {{1000000, 16, 4, 8}, KODR_SUCCESS},      {{4999, 11, 1, 4}, KODR_BITRATE_RANGE},
      {{1000001, 1, 0, 0}, KODR_BITRATE_RANGE},  // bitrate is tested first
      {{125000, 1, 1, 1}, KODR_TSEG1_RANGE},    {{125000, 17, 0, 0}, KODR_TSEG1_RANGE},
      {{125000, 11, 0, 4}, KODR_SJW_RANGE},     {{125000, 11, 5, 9}, KODR_SJW_RANGE},
      {{125000, 11, 1, 0}, KODR_TSEG2_RANGE},   {{125000, 11, 1, 9}, KODR_TSEG2_RANGE},
      {{125000, 11, 4, 3}, KODR_SJW_RANGE},   // jump width above time segment 2
      {{125000, 4, 1, 5}, KODR_TSEG2_RANGE},  // time segment 2 above time segment 1
  };
  for (const Case& c : cases) {
    const CanTiming& t = c.timing;
    EXPECT_EQ(CheckTiming(DefaultModel(), t), c.code)
        << t.bitrate << " " << t.tseg1 << " " << t.sjw << " " << t.tseg2;
  }
}

// The class bits choose which data bytes are looked at: byte 1 for 0x04, bytes 2 and 3 for 0x08,
// byte 4 for 0x10 when counted in fours is wrong to assume, so the rows write the bytes out in
// full.
TEST(UnitStatusRecords, DecodingRulesInOrder) {
  struct Case {
    std::uint32_t classes;
    // Indexed from 0; bytes a row leaves out are zero and so raise nothing.
    std::array<std::uint8_t, 8> d;
    bool delivered;
    std::uint32_t code;
    bool overflow;
  };
  // Rules run in turn and a later one may overwrite the code. For class 0x08 with {0, 0, 0x04,
  // 0x19}, byte 2 first gives 3 and byte 3 then replaces it with 4. An overflow is different: it
  // stops the decoding, so 0x20 next to it no longer delivers anything.
  const Case cases[] = {
      {0x01, {}, false, 0, false},
      {0x02, {}, false, 0, false},
      {0x40, {}, false, 0, false},
      {0x100, {}, false, 0, false},
      {0x200, {}, false, 0, false},
      {0x04, {0, 0x00}, false, 0, false},
      {0x04, {0, 0x01}, false, 0, true},
      {0x08, {0, 0, 0x01}, true, 1, false},
      {0x08, {0, 0, 0x02}, true, 2, false},
      {0x08, {0, 0, 0x04}, true, 3, false},
      {0x08, {0, 0, 0x03}, true, 2, false},  // each test in turn, the last one wins
      {0x08, {0, 0, 0x04, 0x19}, true, 4, false},
      {0x08, {0, 0, 0, 0x12}, true, 2, false},
      {0x08, {0, 0, 0, 0x1B}, true, 2, false},  // 0x12 is tested before 0x19
      {0x08, {0, 0, 0, 0x08}, true, 5, false},
      {0x08, {0, 0, 0, 0x04}, true, 2, false},
      {0x08, {}, true, 0, false},
      {0x10, {0, 0, 0, 0, 0x40}, true, 6, false},
      {0x10, {0, 0, 0, 0, 0x80}, true, 6, false},
      {0x10, {0, 0, 0, 0, 0x01}, true, 0, false},
      {0x20, {}, true, 4, false},
      {0x41 | 0x20, {}, true, 4, false},            // a later rule overrides "not delivered"
      {0x04 | 0x08, {0, 0, 0x01}, true, 1, false},  // likewise
      {0x04 | 0x20, {0, 0x01}, false, 0, true},     // the overflow ends the decoding
  };
  for (const Case& c : cases) {
    const StatusReport s = DecodeStatus(c.classes, c.d);
    EXPECT_EQ(s.delivered, c.delivered) << std::hex << c.classes;
    EXPECT_EQ(s.code, c.code) << std::hex << c.classes;
    EXPECT_EQ(s.overflow, c.overflow) << std::hex << c.classes;
  }
}

// A record has to pass both halves. The identifier half compares only the bits set in the mask:
// with 0x7F0 and 0x120, identifier 0x12F reduces to 0x120 and passes.
TEST(UnitAcceptanceFilter, IdentifierMaskThenTypeMask) {
  struct Case {
    AcceptanceFilter filter;
    test::WireRecord record;
    bool accepted;
  };
  // The filter's fields are identifier mask, identifier code and type mask. A set type bit
  // excludes that sort of message, so a mask of 0 lets everything through, and 0x01 shuts out even
  // a plain CAN frame.
  const Case cases[] = {
      {{0x7FF, 0x123, 0}, Frame(0x123), true},
      {{0x7FF, 0x123, 0}, Frame(0x124), false},
      {{0x7F0, 0x120, 0}, Frame(0x12F), true},
      {{0, 0, 0x04}, Frame(0x10 | kRemote), false},
      {{0, 0, 0x04}, Frame(0x10), true},
      {{0, 0, 0x01}, Frame(0x10), false},
      {{0, 0, 0x10}, Frame(0x10), false},             // standard excluded
      {{0, 0, 0x10}, Frame(0x10, kExtended), true},   // extended passes
      {{0, 0, 0x20}, Frame(0x10, kExtended), false},  // extended excluded
      {{0, 0, 0x20}, Frame(0x10), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Accepts(c.filter, RingOf(c.record)), c.accepted)
        << std::hex << c.record.id << " mask " << c.filter.idMask << " type " << c.filter.typeMask;
  }
}

class RingTest : public ::testing::Test {
 protected:
  // The record count is read from the answer's own header, as encoded by AnswerOf, so the two
  // cannot disagree in a test.
  void Store(const std::vector<std::uint8_t>& answer, const AcceptanceFilter& filter = {}) {
    using A = protocol::stream::StreamAnswer;
    ring_.StoreAnswer(answer, static_cast<std::uint32_t>(protocol::Get<A::Count>(answer)), filter);
  }
  // Sends one answer per record, so the ring's positions are carried across many calls. The mask
  // keeps identifiers within 11 bits.
  void Fill(std::uint32_t records) {
    for (std::uint32_t i = 0; i < records; ++i) Store(AnswerOf({Frame(i & 0x7FF)}));
  }
  ReceiveRing ring_;
};

TEST_F(RingTest, StatusRecordsBypassTheFilter) {
  // The filter wants identifier 0x123, so frame 0x124 is dropped. The status passes although its
  // identifier word would not match, and it keeps its place before the frame.
  Store(AnswerOf({Frame(0x124), Status(0x20), Frame(0x123)}), {0x7FF, 0x123, 0});
  ASSERT_EQ(ring_.Available(), 2u);
  // Only the low 29 bits are compared; the bits above them are not part of the status classes.
  EXPECT_EQ(ring_.At(0).id & 0x1FFFFFFF, 0x20u);
  EXPECT_EQ(ring_.At(1).id, 0x123u);
}

// The unit's overflow report stands between the records around it; nothing after it
// in the answer, or in later answers, is thrown away.
TEST_F(RingTest, ReportedOverflowIsALossBetweenTheRecordsAroundIt) {
  // The record carrying the overflow flag is not stored itself. Its loss waits until frame 3 is
  // stored and then moves into that record's lossBefore.
  Store(AnswerOf({Frame(1), Frame(2, protocol::stream::MessageRecord::kFlagOverflow), Frame(3)}));
  ASSERT_EQ(ring_.Available(), 2u);
  EXPECT_EQ(ring_.At(0).lossBefore, 0u);
  EXPECT_EQ(ring_.At(1).id, 3u);
  EXPECT_EQ(ring_.At(1).lossBefore, KODR_RECEIVE_OVERFLOW);
  Store(AnswerOf({Frame(4)}));
  EXPECT_EQ(ring_.Available(), 3u);
  // Zero because the loss now belongs to a record; left here too, it would be reported twice.
  EXPECT_EQ(ring_.loss, 0u);
}

TEST_F(RingTest, FullRingKeepsItsRecordsAndMarksWhatFindsNoRoom) {
  Fill(kRingSlots - 1);
  EXPECT_EQ(ring_.full, 0);
  Fill(1);
  EXPECT_EQ(ring_.full, 1);
  // Equal positions also describe an empty ring, so code that compares them has to look at the
  // full flag as well.
  EXPECT_EQ(ring_.write, ring_.read);
  EXPECT_EQ(ring_.loss, 0u);
  // Newcomers are the ones given up, not the stored records. Both find no room, and together they
  // leave a single overflow mark.
  Store(AnswerOf({Frame(0x555), Frame(0x556)}));
  EXPECT_EQ(ring_.loss, KODR_RECEIVE_OVERFLOW);
  EXPECT_EQ(ring_.full, 1);
  // The position wrapped to 0 when the ring filled and has not moved since.
  EXPECT_EQ(ring_.write, 0u);
  EXPECT_EQ(ring_.At(0).id, 0u) << "a stored record was overwritten";
}

// The order of marking does not matter: the timeout replaces the earlier overflow and is not
// replaced by the later one. Taking it clears it, and with no records stored the ring then has no
// event left.
TEST_F(RingTest, LostStreamOutranksLostRecordsAndIsTakenOnce) {
  ring_.MarkLoss(KODR_RECEIVE_OVERFLOW);
  ring_.MarkLoss(KODR_TRANSPORT_TIMEOUT);
  ring_.MarkLoss(KODR_RECEIVE_OVERFLOW);
  EXPECT_TRUE(ring_.HasEvent());
  EXPECT_EQ(ring_.TakeLoss(), KODR_TRANSPORT_TIMEOUT);
  EXPECT_EQ(ring_.TakeLoss(), 0u);
  EXPECT_FALSE(ring_.HasEvent());
}

class ConversionTest : public ::testing::Test {
 protected:
  // Converts into element 0 of one-element arrays, so a test sees exactly what one record writes.
  Conversion Convert(const test::WireRecord& w) {
    return ConvertRecord(
        RingOf(w),
        {types_.data(), ids_.data(), lengths_.data(), data_.data(), errors_.data(), ticks_.data()},
        0);
  }
  // 99 and the 0xEE below are values no conversion here produces, so an element that still holds
  // them was not written.
  std::array<std::uint32_t, 1> types_{99}, ids_{99}, errors_{99};
  std::array<std::uint16_t, 1> lengths_{99};
  std::array<std::uint64_t, 1> ticks_{99};
  std::array<std::uint8_t, 64> data_ = [] {
    std::array<std::uint8_t, 64> d;
    d.fill(0xEE);
    return d;
  }();
};

// The remote and extended marks leave the identifier and turn into type bits. A record time of 5
// becomes 5000000 ticks, a factor of one million.
TEST_F(ConversionTest, ExtendedRemoteFrameWithTicks) {
  test::WireRecord w = Frame(0x1ABCDEF | kRemote, kExtended);
  w.time = 5;
  EXPECT_EQ(Convert(w), Conversion::kDelivered);
  EXPECT_EQ(types_[0], KODR_MSG_CAN | KODR_MSG_REMOTE | KODR_MSG_EXTENDED);
  EXPECT_EQ(ids_[0], 0x1ABCDEFu);
  EXPECT_EQ(lengths_[0], 0);
  EXPECT_EQ(errors_[0], 0u);
  EXPECT_EQ(ticks_[0], 5000000u);
  EXPECT_EQ(data_[0], 0xEE);  // length 0 leaves the slot alone
}

// The steps build on each other: each conversion writes over the slot the previous one left, so
// their order matters.
TEST_F(ConversionTest, DataLengthDecidesHowMuchOfTheSlotChanges) {
  test::WireRecord w = Frame(0x12, 0, 3);
  w.data = {1, 2, 3, 4, 5, 6, 7, 8};
  Convert(w);
  EXPECT_EQ(lengths_[0], 3);
  EXPECT_EQ(std::vector<std::uint8_t>(data_.begin(), data_.begin() + 4),
            (std::vector<std::uint8_t>{1, 2, 3, 0xEE}));

  // The field includes the 4-byte identifier word, so this asks for 12 data bytes: 8 from the
  // record, zeros in 8 to 11, and byte 12 untouched.
  w.length = 12 + 4;  // more than a record carries: the rest reads as zeros
  Convert(w);
  EXPECT_EQ(data_[7], 8);
  EXPECT_EQ(data_[8], 0);
  EXPECT_EQ(data_[11], 0);
  EXPECT_EQ(data_[12], 0xEE);

  w.length = 100 + 4;  // beyond a slot: never handed out, a loss
  // The length is judged before anything is written, which is why the element still shows the 12
  // of the previous call.
  EXPECT_EQ(Convert(w), Conversion::kOverflow);
  EXPECT_EQ(lengths_[0], 12);  // the element is left as it was
}

TEST_F(ConversionTest, RecordOfAnotherKindHasNoCanBit) {
  test::WireRecord w = Frame(0x12);
  w.kind = 7;
  Convert(w);
  EXPECT_EQ(types_[0], 0u);
}

// Only a delivered status writes to the arrays. It carries type, identifier and length 0 with the
// code in the error field, and clears all 64 data bytes, so old contents do not pass for data.
TEST_F(ConversionTest, StatusRecords) {
  EXPECT_EQ(Convert(Status(0x40)), Conversion::kSkipped);
  EXPECT_EQ(types_[0], 99u);  // nothing written
  EXPECT_EQ(Convert(Status(0x04, {0, 1})), Conversion::kOverflow);
  EXPECT_EQ(Convert(Status(0x08, {0, 0, 0x04, 0x19})), Conversion::kDelivered);
  EXPECT_EQ(types_[0], 0u);
  EXPECT_EQ(ids_[0], 0u);
  EXPECT_EQ(lengths_[0], 0);
  EXPECT_EQ(errors_[0], 4u);
  EXPECT_TRUE(std::all_of(data_.begin(), data_.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(UnitTransmitChecks, MessagesTheUnitCannotSend) {
  struct Case {
    std::uint32_t type, id;
    std::uint16_t length;
    std::uint32_t code;
  };
  // Type 0x21 raises the identifier limit from 0x7FF to 0x1FFFFFFF. A remote frame, 0x05, may
  // carry no data at all, so length 1 is refused. Type 0x20 lacks the CAN bit and is allowed 64
  // bytes, where 0x01 stops at 8.
  const Case cases[] = {
      {0x01, 0x7FF, 8, KODR_SUCCESS},
      {0x01, 0x800, 0, KODR_CAN_ID_RANGE},
      {0x21, 0x1FFFFFFF, 0, KODR_SUCCESS},
      {0x21, 0x20000000, 0, KODR_CAN_ID_RANGE},
      {0x30, 0, 0, KODR_MESSAGE_TYPE_RANGE},
      {0x11, 0, 0, KODR_MESSAGE_TYPE_RANGE},  // standard format is not a transmit type
      {0x02, 0, 0, KODR_MESSAGE_TYPE_RANGE},
      {0x08, 0, 0, KODR_MESSAGE_TYPE_RANGE},
      {0x05, 0x10, 1, KODR_DATA_LENGTH_RANGE},
      {0x05, 0x10, 0, KODR_SUCCESS},
      {0x01, 0x10, 9, KODR_DATA_LENGTH_RANGE},
      {0x20, 0x10, 64, KODR_SUCCESS},
      {0x02, 0x800, 9, KODR_MESSAGE_TYPE_RANGE},  // type before identifier before length
      {0x01, 0x800, 9, KODR_CAN_ID_RANGE},
  };
  // One zeroed 64-byte block serves every row, enough for the longest length accepted.
  const std::array<std::uint8_t, 64> data{};
  for (const Case& c : cases) {
    EXPECT_EQ(CheckMessage(DefaultModel(), {c.type, c.id, c.length, data.data()}), c.code)
        << std::hex << c.type << " " << c.id << " " << std::dec << c.length;
  }
}

TEST(UnitTransmitRequest, ClassicFrameTravelsInSixtyBytes) {
  using R = protocol::stream::TransmitRequest;
  using M = protocol::stream::MessageRecord;
  std::array<std::uint8_t, 64> data{};
  // Numbered from 1, so a byte in the request shows which data byte it came from and none is
  // mistaken for padding.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
  TransmitBuffer request;
  request.fill(0xEE);
  // A remote frame without data still has a record length of 4, the identifier word alone. That
  // word is stored most significant byte first, unlike the header fields around it.
  ASSERT_EQ(BuildTransmitRequest(request, {0x05, 0x123, 0, data.data()}, 777), 60u);
  const auto record = std::span(request).subspan(R::kRecordOffset);
  EXPECT_EQ(protocol::Get<protocol::stream::Header::Code>(request), 0x8003u);
  EXPECT_EQ(protocol::Get<protocol::stream::Header::Size>(request), 60u);
  EXPECT_EQ(protocol::Get<R::One>(request), 1u);
  EXPECT_EQ(protocol::Get<R::RemainingMs>(request), 777u);
  EXPECT_EQ(protocol::Get<M::Kind>(record), 5u);
  EXPECT_EQ(protocol::Get<M::Extended>(record), 0u);
  EXPECT_EQ(protocol::Get<M::Length>(record), 4u);
  EXPECT_EQ(protocol::LoadBe32(record.data() + M::kIdOffset), 0x123u | kRemote);

  ASSERT_EQ(BuildTransmitRequest(request, {0x01, 0x7FF, 8, data.data()}, 5), 60u);
  // The last of the 60 bytes is the eighth data byte, so a full classic frame fits exactly.
  EXPECT_EQ(request[59], 8);
}

TEST(UnitTransmitRequest, ExtendedFrameWithoutCanBitTravelsWhole) {
  using R = protocol::stream::TransmitRequest;
  using M = protocol::stream::MessageRecord;
  std::array<std::uint8_t, 64> data{};
  data.fill(0x5A);
  TransmitBuffer request;
  // Without the CAN bit the whole 4176-byte request is sent. Its record length is 68: 64 data
  // bytes and the identifier word.
  ASSERT_EQ(BuildTransmitRequest(request, {0x20, 0x1FFFFFFF, 64, data.data()}, 10), 4176u);
  const auto record = std::span(request).subspan(R::kRecordOffset);
  EXPECT_EQ(protocol::Get<protocol::stream::Header::Size>(request), 4176u);
  EXPECT_EQ(protocol::Get<M::Extended>(record), 0x100u);
  EXPECT_EQ(protocol::Get<M::Length>(record), 68u);
  EXPECT_EQ(protocol::LoadBe32(record.data() + M::kIdOffset), 0x1FFFFFFFu);
  EXPECT_EQ(record[M::kDataOffset + 63], 0x5A);
  // The buffer was not filled beforehand here, so a zero right after the data shows that the
  // builder clears what it does not use.
  EXPECT_EQ(record[M::kDataOffset + 64], 0);
}

TEST(UnitStreamStart, RequestCarriesTheAcceptanceWordsMostSignificantByteFirst) {
  const auto r = StreamStartRequest(0x11223344, 0xA1B2C3D4);
  using S = protocol::stream::StreamStartRequest;
  // The first 44 bytes as little-endian words. Only the two acceptance words are stored the other
  // way round, which is why they are checked apart from these.
  const std::vector<std::uint32_t> words = {1, 0x8004, 0, 88, 1, 5, 0, 0, 0, 4, 0};
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(protocol::Le32(r, 4 * i), words[i]) << i;
  }
  EXPECT_EQ(r[S::kMaskOffset], 0x11);
  EXPECT_EQ(protocol::LoadBe32(r.data() + S::kMaskOffset), 0x11223344u);
  EXPECT_EQ(protocol::Le32(r, 48), 5u);
  EXPECT_EQ(protocol::Le32(r, 64), 4u);
  EXPECT_EQ(protocol::LoadBe32(r.data() + S::kCodeOffset), 0xA1B2C3D4u);
  // Everything from byte 76 to the end must be zero, so no leftover memory travels with the
  // request.
  EXPECT_TRUE(std::all_of(r.begin() + 76, r.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(UnitHead, TransportOpenGetsTheFixedLayout) {
  UnitContext unit;
  // The values are chosen so that their bytes differ, which makes a swapped or shifted field
  // visible; -1 checks that a negative device number keeps both of its bytes.
  unit.head = {{192, 168, 1, 100}, 0x1234, 7, -1, 0x20, 0x0102, 0x84};
  unit.timeoutMs = 0xA0B0C0D0;
  const auto b = EncodeHead(unit);
  // The address keeps its byte order, while the numbers go least significant byte first: 0x1234 as
  // 34 12, and the timeout 0xA0B0C0D0 as D0 C0 B0 A0 in the last four bytes.
  const std::array<std::uint8_t, 24> expected = {192,  168, 1,    100,  0x34, 0x12, 0,    0,
                                                 7,    0,   0xFF, 0xFF, 0x20, 0,    0x02, 0x01,
                                                 0x84, 0,   0,    0,    0xD0, 0xC0, 0xB0, 0xA0};
  EXPECT_EQ(b, expected);
}

}  // namespace
}  // namespace kodr::unit
