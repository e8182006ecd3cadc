// Timing of a unit channel as the unit keeps it: five parameters, time segment 1 split
// in two halves.
#pragma once

#include <cstdint>

#include "dll/unit/limits.h"
#include "dll/unit/unit_context.h"

namespace kodr::unit {

struct Tseg1Parts {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

constexpr Tseg1Parts SplitTseg1(std::uint16_t tseg1) {
  return {static_cast<std::uint32_t>((tseg1 + 1) / 2), static_cast<std::uint32_t>(tseg1 / 2)};
}
constexpr std::uint16_t JoinTseg1(std::uint32_t first, std::uint32_t second) {
  return static_cast<std::uint16_t>(first + second);
}

// The first range or consistency check the timing fails against the model, else 0.
std::uint32_t CheckTiming(const ModelLimits& model, const CanTiming& timing);

// Writes the five parameters (first failure ends the sequence; 20500 for a refusal).
std::uint32_t WriteTiming(const UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                          const CanTiming& timing);
// Reads them back.
std::uint32_t ReadTiming(const UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                         CanTiming& timing);

}  // namespace kodr::unit
