// Per-entry state of a network unit: the head filled by the registry scan and the
// channel records the unit operations keep.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kodr::unit {

struct UnitHead {
  std::array<std::uint8_t, 4> address{};  // first octet first
  std::uint16_t port = 0;
  std::uint16_t unitNumber = 0;
  std::int16_t unitDevice = 0;
  std::uint16_t unitType = 0;
  std::int16_t productNumber = -1;
  std::int16_t productType = -1;
};

struct UnitContext {
  UnitHead head;
  // The unit operations add their own state below (time-out, channel records).
};

UnitContext& Context(std::size_t entryIndex);

}  // namespace kodr::unit
