// Unit receive: the records the stream thread stored, converted into the caller's
// message arrays. Never waits and never talks to the unit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dll/message_arrays.h"
#include "dll/unit/receive_ring.h"
#include "dll/unit/unit_context.h"

namespace kodr::unit {

// What a status record (identifier bit 29) reports.
struct StatusReport {
  bool delivered = true;
  std::uint32_t code = 0;  // error code of the delivered element
  bool overflow = false;   // the unit's receive buffer overflowed
};

StatusReport DecodeStatus(std::uint32_t classes, const std::array<std::uint8_t, 8>& details);

enum class Conversion { kDelivered, kSkipped, kOverflow };

// Converts a ring record into element `index` of the arrays; a skipped record writes
// nothing.
Conversion ConvertRecord(const RingRecord& record, const IncomingArrays& out, std::size_t index);

// True while channel's receive ring holds something to report (records or a flag).
bool ChannelHasEvent(UnitContext& unit, std::uint16_t channel);

}  // namespace kodr::unit
