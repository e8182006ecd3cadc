#include "dll/unit/checks.h"

#include <algorithm>

#include "kodr.h"

namespace kodr::unit {

namespace {
const LimitsEntry kNoLimits{};
}  // namespace

const LimitsEntry& LimitsOf(const UnitContext& unit, std::uint16_t handle) {
  // A pair out of range reads as a unit without channels.
  if (!HandleInRange(handle) || !UnitDeviceInRange(unit.head.unitDevice)) return kNoLimits;
  return unit.limits;
}

std::uint16_t ChannelCount(const UnitContext& unit, std::uint16_t handle) {
  return std::min<std::uint16_t>(LimitsOf(unit, handle).model.channels, kChannelRecords);
}

std::uint32_t RunChecks(const UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                        unsigned checks) {
  // A call that found the unit before its close: its handle may be another open's now.
  if (unit.closed) return KODR_INVALID_ID;
  if ((checks & kHandle) != 0 && !HandleInRange(handle)) return KODR_TRANSPORT_HANDLE;
  if ((checks & kUnitDevice) != 0 && !UnitDeviceInRange(unit.head.unitDevice)) {
    return KODR_TRANSPORT_NO_DEVICE;
  }
  if ((checks & kChannel) != 0 && channel >= ChannelCount(unit, handle)) {
    return KODR_CHANNEL_RANGE;
  }
  if ((checks & kRestricted) != 0 && LimitsOf(unit, handle).restricted) {
    return KODR_NOT_SUPPORTED;
  }
  return KODR_SUCCESS;
}

}  // namespace kodr::unit
