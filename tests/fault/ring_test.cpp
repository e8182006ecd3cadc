// The receive ring of a unit channel through the unit receive: a ring that filled up and
// was then emptied by receives hands out nothing more.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "kodr.h"
#include "protocol/bytes.h"
#include "protocol/unit_stream.h"
#include "unit/limits.h"
#include "unit/receive_ring.h"
#include "unit/unit.h"
#include "unit/unit_context.h"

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

TEST(UnitReceiveRing, AFullRingOnceEmptiedHandsOutNothingMore) {
  constexpr std::uint16_t kHandle = 1;
  UnitContext unit;
  unit.limits = {*FindModel(0x84), false};
  ChannelRecord& channel = unit.channels[0];
  channel.connected = 1;
  channel.ringMutex.Store(std::make_shared<std::mutex>());
  auto ring = std::make_shared<ReceiveRing>();
  channel.ring.Store(ring);
  const auto answer = AnswerOf(AnswerLayout::kMaxRecords);
  for (std::uint32_t i = 0; i < kRingSlots / AnswerLayout::kMaxRecords; ++i) {
    ring->StoreAnswer(answer, AnswerLayout::kMaxRecords, {});
  }
  ASSERT_EQ(ring->full, 1);

  std::vector<std::uint32_t> types(KODR_MAX_RECEIVE), ids(KODR_MAX_RECEIVE),
      errors(KODR_MAX_RECEIVE);
  std::vector<std::uint16_t> lengths(KODR_MAX_RECEIVE);
  std::vector<std::uint8_t> data(KODR_MAX_RECEIVE * KODR_DATA_SLOT);
  std::vector<std::uint64_t> ticks(KODR_MAX_RECEIVE);
  const auto receive = [&] {
    std::uint32_t count = KODR_MAX_RECEIVE;
    EXPECT_EQ(Receive(unit, kHandle, 0, &count, types.data(), ids.data(), lengths.data(),
                      data.data(), errors.data(), ticks.data()),
              KODR_SUCCESS);
    return count;
  };
  std::uint32_t delivered = 0;
  for (int call = 0; call < 100 && delivered < kRingSlots; ++call) delivered += receive();
  EXPECT_EQ(delivered, kRingSlots);
  EXPECT_EQ(receive(), 0u) << "records handed out a second time";
  // And the emptied ring takes records again rather than calling itself overflowed.
  ring->StoreAnswer(AnswerOf(3), 3, {});
  EXPECT_EQ(ring->overflow, 0);
  EXPECT_EQ(receive(), 3u);
}

}  // namespace
}  // namespace kodr::unit
