/*
 * Maps a unit's product code to the limits it must keep, and range-checks the handle and unit
 * device number used to address it. Both listed codes and the default share one set of limits, so
 * a change to that set reaches all three.
 */
#include "dll/unit/limits.h"

#include <array>
#include <cstddef>

namespace kodr::unit {

namespace {

struct ModelRow {
  std::uint16_t productCode;
  ModelLimits limits;
};

constexpr std::uint16_t kEndOfTable = 0x100;

constexpr ModelLimits kListedModel{
    .channels = 2,
    .secondChannels = 0,
    .timeoutMs = {10, 60000, 10000},
    .bitrate = {5000, 1000000, 125000},
    .tseg1 = {2, 16, 11},
    .tseg2 = {1, 8, 4},
    .sjw = {1, 4, 1},
    .reserved = 1,
    .maxMessages = 256,
    .maskBits = 0x35,
    .transmitTypes = 0x25,
    .eventTypes = 1,
};

constexpr std::array<ModelRow, 3> kModels{{
    {0x84, kListedModel},
    {0x83, kListedModel},
    {kEndOfTable, {}},
}};

}  // namespace

std::optional<ModelLimits> FindModel(std::uint16_t productCode) {
  for (const ModelRow& row : kModels) {
    // Tested before the match, so a product code of 0x100 yields no model instead of the empty
    // limits in the end row.
    if (row.productCode == kEndOfTable) break;
    if (row.productCode == productCode) return row.limits;
  }
  return std::nullopt;
}

const ModelLimits& DefaultModel() {
  return kListedModel;
}

bool HandleInRange(std::uint16_t handle) {
  return handle >= 1 && handle <= kMaxHandle;
}

bool UnitDeviceInRange(std::int16_t unitDevice) {
  // The cast folds both bounds into one comparison: -1 becomes 65535 and fails, while 0 to 128
  // pass.
  return static_cast<std::uint16_t>(unitDevice) <= kMaxUnitDevice;
}

}  // namespace kodr::unit
