#include "dll/unit/receive.h"

#include <algorithm>
#include <mutex>

#include "dll/unit/checks.h"
#include "dll/unit/unit_device.h"
#include "kodr.h"
#include "protocol/unit_stream.h"

namespace kodr::unit {

namespace {

using Record = protocol::stream::MessageRecord;

// A record's length field counts its identifier word before the data.
constexpr std::uint32_t kRecordLengthBase = 4;

// A full ring hands out at most this many records in one pass.
constexpr std::uint32_t kFullRingPass = 256;

// One pass over the ring; false with `result` set when the receive ends. A loss ends it
// where it stands in the ring, after the records before it.
bool Pass(ReceiveRing& ring, std::uint32_t wanted, const IncomingArrays& out,
          std::uint32_t& delivered, std::uint32_t& result) {
  std::uint32_t slots = ring.Available();
  if (slots == 0 && ring.full != 0) slots = kFullRingPass;
  for (std::uint32_t i = 0;; ++i) {
    if (const std::uint32_t loss = ring.TakeLoss(); loss != 0) {
      result = loss;
      return false;
    }
    if (i == slots || delivered == wanted) return true;
    const Conversion c = ConvertRecord(ring.At(ring.read), out, delivered);
    ring.Advance();
    if (c == Conversion::kOverflow) {
      result = KODR_RECEIVE_OVERFLOW;
      return false;
    }
    if (c == Conversion::kDelivered) ++delivered;
  }
}

}  // namespace

StatusReport DecodeStatus(std::uint32_t classes, const std::array<std::uint8_t, 8>& d) {
  StatusReport s;
  const auto report = [&s](std::uint32_t code) {
    s.code = code;
    s.delivered = true;
  };
  if ((classes & (0x01 | 0x02 | 0x40 | 0x100 | 0x200)) != 0) s.delivered = false;
  if ((classes & 0x04) != 0) {
    s.delivered = false;
    if ((d[1] & 0x01) != 0) {
      s.overflow = true;
      return s;
    }
  }
  if ((classes & 0x08) != 0) {
    if ((d[2] & 0x01) != 0) report(1);
    if ((d[2] & 0x02) != 0) report(2);
    if ((d[2] & 0x04) != 0) report(3);
    // The tests run in rank order, and two ranks share one error kind.
    // NOLINTNEXTLINE(bugprone-branch-clone)
    if ((d[3] & 0x12) == 0x12) {
      report(2);
    } else if ((d[3] & 0x19) == 0x19) {
      report(4);
    } else if ((d[3] & 0x08) != 0) {
      report(5);
    } else if ((d[3] & 0x06) != 0) {
      report(2);
    }
  }
  if ((classes & 0x10) != 0 && (d[4] & (0x04 | 0x40 | 0x80)) != 0) report(6);
  if ((classes & 0x20) != 0) report(4);
  return s;
}

Conversion ConvertRecord(const RingRecord& record, const IncomingArrays& out, std::size_t k) {
  std::uint32_t type = record.kind == Record::kKindCan ? KODR_MSG_CAN : 0;
  std::uint32_t id = record.id;
  if ((id & Record::kIdRemote) != 0) {
    type |= KODR_MSG_REMOTE;
    id &= ~Record::kIdRemote;
  }
  std::uint8_t* slot = out.data + k * KODR_DATA_SLOT;
  if ((id & Record::kIdStatus) != 0) {
    const StatusReport s = DecodeStatus(id & Record::kIdMask, record.data);
    if (s.overflow) return Conversion::kOverflow;
    if (!s.delivered) return Conversion::kSkipped;
    out.types[k] = 0;
    out.ids[k] = 0;
    out.lengths[k] = 0;
    std::fill_n(slot, KODR_DATA_SLOT, std::uint8_t{0});
    out.errors[k] = s.code;
  } else {
    // A length field no message can have is never handed out (a caller indexes its
    // 64-byte slot by it): the record is dropped and reported as lost.
    if (record.length < kRecordLengthBase || record.length - kRecordLengthBase > KODR_DATA_SLOT) {
      return Conversion::kOverflow;
    }
    if ((record.flags & Record::kFlagExtended) != 0) type |= KODR_MSG_EXTENDED;
    const auto length = static_cast<std::uint16_t>(record.length - kRecordLengthBase);
    out.types[k] = type;
    out.ids[k] = id;
    out.lengths[k] = length;
    if (length > 0) {
      // The record carries 8 data bytes; a ring slot reads as zeros beyond them.
      const std::size_t carried = std::min<std::size_t>(length, kRecordDataBytes);
      std::copy_n(record.data.begin(), carried, slot);
      std::fill(slot + carried, slot + length, std::uint8_t{0});
    }
    out.errors[k] = 0;
  }
  out.ticks[k] = std::uint64_t{record.time} * 1000000u;
  return Conversion::kDelivered;
}

std::uint32_t UnitDevice::Receive(std::uint16_t channel, std::uint32_t& count,
                                  const IncomingArrays& out) {
  if (const std::uint32_t r = RunChecks(unit_, handle_, channel, kHandle | kUnitDevice | kChannel);
      r != 0) {
    return r;
  }
  const std::uint32_t wanted = count;
  if (wanted == 0 || wanted > LimitsOf(unit_, handle_).model.maxMessages) {
    return KODR_MESSAGE_COUNT_RANGE;
  }
  ChannelRecord& record = unit_.channels[channel];
  if (record.connected == 0) return KODR_BUS_NOT_CONNECTED;
  if (const std::uint32_t r = RunChecks(unit_, handle_, channel, kRestricted); r != 0) return r;

  std::uint32_t delivered = 0;
  std::uint32_t result = KODR_SUCCESS;
  // The ring and its mutex are taken once; a pass that finds nothing ends the call, since
  // every later pass would find the same (receive never waits).
  const auto ring = record.ring.Load();
  const auto mutex = record.ringMutex.Load();
  for (std::uint32_t pass = 0; pass < wanted && delivered < wanted; ++pass) {
    if (!ring || !ring->HasEvent()) break;
    if (!mutex) {
      result = KODR_RESOURCE;
      break;
    }
    std::lock_guard lock(*mutex);
    if (!Pass(*ring, wanted, out, delivered, result)) break;
  }
  count = delivered;
  return result;
}

bool ChannelHasEvent(UnitContext& unit, std::uint16_t channel) {
  if (channel >= kChannelRecords) return false;
  ChannelRecord& record = unit.channels[channel];
  const auto mutex = record.ringMutex.Load();
  if (!mutex) return false;
  std::lock_guard lock(*mutex);
  const auto ring = record.ring.Load();
  return ring && ring->HasEvent();
}

}  // namespace kodr::unit
