// A unit device around a unit context set up by hand, as its open would leave it but with
// no transport connection behind the handle: the unit path's tests set what they need in
// `unit` and call the device's operations.
#pragma once

#include <cstdint>
#include <memory>

#include "dll/device_table.h"
#include "dll/unit/limits.h"
#include "dll/unit/unit_context.h"
#include "dll/unit/unit_device.h"

namespace kodr::unit::test {

inline constexpr std::uint16_t kHandle = 7;
inline constexpr std::int16_t kUnitDevice = 3;

struct HandMadeUnit {
  explicit HandMadeUnit(std::uint16_t handle = kHandle, std::int16_t deviceId = kNoDevice)
      : unit(*context), device(0, Record(deviceId), entry, context, handle) {
    unit.head.unitDevice = kUnitDevice;
    unit.limits = {DefaultModel(), false};
  }
  static DeviceRecord Record(std::int16_t deviceId) {
    DeviceRecord record;
    record.deviceId = deviceId;
    return record;
  }

  EntryState entry;
  // Shared with the stream threads a test starts.
  std::shared_ptr<UnitContext> context = std::make_shared<UnitContext>();
  UnitContext& unit;
  UnitDevice device;
};

}  // namespace kodr::unit::test
