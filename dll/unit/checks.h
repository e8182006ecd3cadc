// The checks that begin most unit operations. Each operation names the ones it makes;
// they always run in the same order, and the first that fails gives the result.
#pragma once

#include <cstdint>

#include "dll/unit/limits.h"
#include "dll/unit/unit_context.h"

namespace kodr::unit {

enum Check : unsigned {
  kHandle = 1u << 0,      // 22017
  kUnitDevice = 1u << 1,  // 22065
  kChannel = 1u << 2,     // 20101
  kRestricted = 1u << 3,  // 20001
};
constexpr unsigned kAllChecks = kHandle | kUnitDevice | kChannel | kRestricted;

std::uint32_t RunChecks(const UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                        unsigned checks);

// The limits entry of the unit behind this handle.
const LimitsEntry& LimitsOf(const UnitContext& unit, std::uint16_t handle);

// Channels of the unit that have a record.
std::uint16_t ChannelCount(const UnitContext& unit, std::uint16_t handle);

// A transport result v as a result code: 0 stays 0, else 22000 + v.
constexpr std::uint32_t TransportCode(std::uint16_t v) {
  return v == 0 ? 0u : 22000u + v;
}

}  // namespace kodr::unit
