// The device types the registry names and the two kinds of device the library drives.
#pragma once

#include <cstdint>

namespace kodr {

enum class DeviceType : std::int32_t {
  kModelUnit = 3,        // a unit when its model is listed, else unsupported
  kExclusiveBoard = 10,  // a board that its first close shuts, whatever its open count
  kUnit = 20,
};

enum class Kind { kBoard, kUnit, kUnsupported };

constexpr std::uint32_t kModelFlagListed = 0x1000000;

constexpr bool Is(std::int32_t type, DeviceType t) {
  return type == static_cast<std::int32_t>(t);
}

constexpr Kind KindOf(std::int32_t type, std::uint32_t modelFlag) {
  if (Is(type, DeviceType::kUnit)) return Kind::kUnit;
  if (Is(type, DeviceType::kModelUnit)) {
    return modelFlag == kModelFlagListed ? Kind::kUnit : Kind::kUnsupported;
  }
  return Kind::kBoard;
}

// Types whose first CanExit closes the device even while other opens are counted.
constexpr bool ClosesAtFirstExit(std::int32_t type) {
  return Is(type, DeviceType::kModelUnit) || Is(type, DeviceType::kExclusiveBoard);
}

// Types whose board name is the registered model name, never asked of a driver.
constexpr bool NamedByModel(std::int32_t type) {
  return Is(type, DeviceType::kModelUnit) || Is(type, DeviceType::kUnit);
}

}  // namespace kodr
