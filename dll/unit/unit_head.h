// Where a network unit is reached and what it must report to be the one registered.
#pragma once

#include <array>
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

}  // namespace kodr::unit
