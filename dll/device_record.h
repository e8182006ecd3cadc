// What the registry scan keeps of one registered CAN device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dll/device_kind.h"
#include "dll/unit/unit_head.h"

namespace kodr {

constexpr std::size_t kEntries = 256;
// Counts the terminating zero, so the longest name FindByName accepts has 99 characters.
constexpr std::size_t kDeviceNameSize = 100;
constexpr std::size_t kPathSize = 256;
constexpr std::size_t kModelNameSize = 256;
// Marks a record without an identifier; DeviceTable::Find returns null for it without searching.
constexpr std::int16_t kNoDevice = -1;

struct DeviceRecord {
  std::array<char, kDeviceNameSize> deviceName{};
  std::array<char, kPathSize> devicePath{};
  std::array<char, kModelNameSize> modelName{};
  std::int16_t deviceId = kNoDevice;
  std::int32_t deviceType = 0;
  std::uint32_t modelFlag = 0;
  unit::UnitHead network;  // units only

  // Worked out anew on each call, so it follows later changes to deviceType or modelFlag.
  Kind kind() const { return KindOf(deviceType, modelFlag); }
};

}  // namespace kodr
