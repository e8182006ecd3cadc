// Unit receive: the records the stream thread stored, converted into the caller's
// message arrays. Never waits and never talks to the unit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "message_arrays.h"
#include "unit/receive_ring.h"

namespace kodr::unit {

// What a status record (identifier bit 29) reports.
struct StatusReport {
  bool delivered = true;
  std::uint32_t code = 0;  // error code of the delivered element
  bool overflow = false;   // the unit's receive buffer overflowed
};

StatusReport DecodeStatus(std::uint32_t classes, const std::array<std::uint8_t, 8>& details);

using MessageArrays = IncomingArrays;

enum class Conversion { kDelivered, kSkipped, kOverflow };

// Converts a ring record into element `index` of the arrays; a skipped record writes
// nothing.
Conversion ConvertRecord(const RingRecord& record, const MessageArrays& out, std::size_t index);

}  // namespace kodr::unit
