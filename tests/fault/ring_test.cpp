// The receive ring of a unit channel through the unit receive: a ring that filled up and
// was then emptied by receives hands out nothing more, and a record that found it full
// costs none of the records it holds.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "dll/hand_made_unit.h"
#include "dll/unit/limits.h"
#include "dll/unit/receive_ring.h"
#include "dll/unit/unit_context.h"
#include "kodr.h"
#include "protocol/bytes.h"
#include "protocol/unit_stream.h"

namespace kodr::unit {
namespace {

using AnswerLayout = protocol::stream::StreamAnswer;
using Record = protocol::stream::MessageRecord;

std::vector<std::uint8_t> AnswerOf(std::uint32_t records) {
  std::vector<std::uint8_t> answer(AnswerLayout::RecordOffset(records));
  protocol::Put<AnswerLayout::Count>(answer, records);
  for (std::uint32_t i = 0; i < records; ++i) {
    const auto record = std::span(answer).subspan(AnswerLayout::RecordOffset(i), Record::kSize);
    protocol::Put<Record::Kind>(record, Record::kKindCan);
    protocol::Put<Record::Length>(record, 4);
    protocol::StoreBe32(record.data() + Record::kIdOffset, i);
  }
  return answer;
}

class UnitReceiveRing : public ::testing::Test {
 protected:
  void SetUp() override {
    unit_.limits = {*FindModel(0x84), false};
    ChannelRecord& channel = unit_.channels[0];
    channel.connected = 1;
    channel.ringMutex.Store(std::make_shared<std::mutex>());
    channel.ring.Store(ring_);
  }
  void Fill() {
    const auto answer = AnswerOf(AnswerLayout::kMaxRecords);
    for (std::uint32_t i = 0; i < kRingSlots / AnswerLayout::kMaxRecords; ++i) {
      ring_->StoreAnswer(answer, AnswerLayout::kMaxRecords, {});
    }
    ASSERT_EQ(ring_->full, 1);
  }
  // One receive of as many as a call may take: its result, and the count in count_.
  std::uint32_t Receive() {
    count_ = KODR_MAX_RECEIVE;
    return hand_.device.Receive(
        0, count_,
        {types_.data(), ids_.data(), lengths_.data(), data_.data(), errors_.data(), ticks_.data()});
  }

  test::HandMadeUnit hand_;
  UnitContext& unit_ = hand_.unit;
  std::shared_ptr<ReceiveRing> ring_ = std::make_shared<ReceiveRing>();
  std::uint32_t count_ = 0;
  std::vector<std::uint32_t> types_ = std::vector<std::uint32_t>(KODR_MAX_RECEIVE), ids_ = types_,
                             errors_ = types_;
  std::vector<std::uint16_t> lengths_ = std::vector<std::uint16_t>(KODR_MAX_RECEIVE);
  std::vector<std::uint8_t> data_ = std::vector<std::uint8_t>(KODR_MAX_RECEIVE * KODR_DATA_SLOT);
  std::vector<std::uint64_t> ticks_ = std::vector<std::uint64_t>(KODR_MAX_RECEIVE);
};

TEST_F(UnitReceiveRing, AFullRingOnceEmptiedHandsOutNothingMore) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  std::uint32_t delivered = 0;
  for (int call = 0; call < 100 && delivered < kRingSlots; ++call) {
    EXPECT_EQ(Receive(), KODR_SUCCESS);
    delivered += count_;
  }
  EXPECT_EQ(delivered, kRingSlots);
  EXPECT_EQ(Receive(), KODR_SUCCESS);
  EXPECT_EQ(count_, 0u) << "records handed out a second time";
  // And the emptied ring takes records again rather than calling itself overflowed.
  ring_->StoreAnswer(AnswerOf(3), 3, {});
  EXPECT_EQ(ring_->loss, 0u);
  EXPECT_EQ(Receive(), KODR_SUCCESS);
  EXPECT_EQ(count_, 3u);
}

// 4097 records unread: the 4096 stored come out in order, the one lost is reported once
// after them, and then the ring is empty.
TEST_F(UnitReceiveRing, OverflowOfAFullRingComesAfterEveryRecordItHolds) {
  ASSERT_NO_FATAL_FAILURE(Fill());
  ring_->StoreAnswer(AnswerOf(1), 1, {});
  std::uint32_t delivered = 0;
  int reports = 0;
  for (int call = 0; call < 100 && reports == 0; ++call) {
    const std::uint32_t r = Receive();
    ASSERT_TRUE(r == KODR_SUCCESS || r == KODR_RECEIVE_OVERFLOW) << r;
    for (std::uint32_t k = 0; k < count_; ++k) {
      ASSERT_EQ(ids_[k], (delivered + k) % AnswerLayout::kMaxRecords) << "record " << delivered + k;
    }
    delivered += count_;
    if (r == KODR_RECEIVE_OVERFLOW) {
      ++reports;
      EXPECT_EQ(delivered, kRingSlots) << "the overflow came before records stored ahead of it";
    }
  }
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(Receive(), KODR_SUCCESS);
  EXPECT_EQ(count_, 0u);
}

}  // namespace
}  // namespace kodr::unit
