// What a unit model allows, and the limits entry that the unit connect fills for each
// pair of transport handle and unit device number.
#pragma once

#include <cstdint>
#include <optional>

namespace kodr::unit {

template <typename T>
struct Range {
  T minimum = 0;
  T maximum = 0;
  T fallback = 0;  // the default
  bool Contains(T v) const { return v >= minimum && v <= maximum; }
};

struct ModelLimits {
  std::uint16_t channels = 0;
  std::uint16_t secondChannels = 0;
  Range<std::uint32_t> timeoutMs;
  Range<std::uint32_t> bitrate;
  Range<std::uint16_t> tseg1;
  Range<std::uint16_t> tseg2;
  Range<std::uint16_t> sjw;
  std::uint16_t reserved = 0;
  std::uint32_t maxMessages = 0;  // per transmit and per receive
  std::uint32_t maskBits = 0;     // message type mask bits a filter may set
  std::uint32_t transmitTypes = 0;
  std::uint32_t eventTypes = 0;
};

struct LimitsEntry {
  ModelLimits model;
  bool restricted = false;
};

// The model row of a product code, if the unit is one the library knows.
std::optional<ModelLimits> FindModel(std::uint16_t productCode);
// The defaults every known model shares; a context starts with them.
const ModelLimits& DefaultModel();

constexpr std::uint16_t kMaxHandle = 128;
constexpr std::uint16_t kMaxUnitDevice = 128;

bool HandleInRange(std::uint16_t handle);
bool UnitDeviceInRange(std::int16_t unitDevice);

}  // namespace kodr::unit
