/*
 * Turns stream answers into ring records, filters them, and keeps each loss at its place in the
 * sequence. A loss waits in the ring's pending field until the next stored record takes it along,
 * or until a receive finds the ring empty.
 */
#include "dll/unit/receive_ring.h"

#include <algorithm>
#include <utility>

#include "kodr.h"

#include "protocol/unit_stream.h"

namespace kodr::unit {

namespace {
using Record = protocol::stream::MessageRecord;
using Answer = protocol::stream::StreamAnswer;
}  // namespace

RingRecord RecordFromAnswer(std::span<const std::uint8_t> answer, std::size_t index) {
  const auto bytes = answer.subspan(Answer::RecordOffset(index), Record::kSize);
  RingRecord r;
  r.kind = static_cast<std::uint32_t>(protocol::Get<Record::Kind>(bytes));
  r.flags = static_cast<std::uint32_t>(protocol::Get<Record::Flags>(bytes));
  r.time = static_cast<std::uint32_t>(protocol::Get<Record::Time>(bytes));
  r.length = static_cast<std::uint32_t>(protocol::Get<Record::Length>(bytes));
  r.id = protocol::LoadBe32(bytes.data() + Record::kIdOffset);
  std::copy_n(bytes.begin() + Record::kDataOffset, kRecordDataBytes, r.data.begin());
  return r;
}

// The identifier must match the code in the masked bits, so a zero idMask passes every identifier.
// Type bit 0x01 rejects everything that is left, and so do 0x10 and 0x20 together, since one drops
// standard and the other extended messages.
bool Accepts(const AcceptanceFilter& filter, const RingRecord& record) {
  if ((record.id & filter.idMask) != (filter.idCode & filter.idMask)) return false;
  const std::uint32_t t = filter.typeMask;
  if (t == 0) return true;
  if ((t & 0x01) != 0) return false;
  if ((t & 0x04) != 0 && (record.id & Record::kIdRemote) != 0) return false;
  const bool extended = (record.flags & Record::kFlagExtended) != 0;
  if ((t & 0x10) != 0 && !extended) return false;
  if ((t & 0x20) != 0 && extended) return false;
  return true;
}

bool ReceiveRing::HasEvent() const {
  return read != write || full != 0 || loss != 0;
}

void ReceiveRing::StoreAnswer(std::span<const std::uint8_t> answer, std::uint32_t count,
                              const AcceptanceFilter& filter) {
  for (std::uint32_t i = 0; i < count; ++i) {
    RingRecord record = RecordFromAnswer(answer, i);
    // The unit lost records before this one; the record itself carries nothing.
    if ((record.flags & Record::kFlagOverflow) != 0) {
      MarkLoss(KODR_RECEIVE_OVERFLOW);
      continue;
    }
    // Status records bypass the filter. A rejected message leaves before the pending loss is
    // taken, so the loss stays for the next record stored.
    if ((record.id & Record::kIdStatus) == 0 && !Accepts(filter, record)) continue;
    if (full != 0) {
      MarkLoss(KODR_RECEIVE_OVERFLOW);
      continue;
    }
    record.lossBefore = loss.exchange(0);
    slots_[write] = record;
    write = (write + 1) % kRingSlots;
    // Equal positions alone would read as empty. With read at 0, a store into slot 4095 wraps
    // write to 0, and this flag marks the ring as full.
    if (write == read) full = 1;
  }
}

void ReceiveRing::MarkLoss(std::uint32_t code) {
  // The first code pending stays, except that a transport timeout replaces an overflow; a later
  // overflow does not replace the timeout.
  if (loss == 0 || code == KODR_TRANSPORT_TIMEOUT) loss = code;
}

std::uint32_t ReceiveRing::TakeLoss() {
  if (read == write && full == 0) return loss.exchange(0);
  // Clearing the slot's loss lets the next receive hand out the record itself, which stays in the
  // ring when a loss ends a pass.
  return std::exchange(slots_[read].lossBefore, 0u);
}

}  // namespace kodr::unit
