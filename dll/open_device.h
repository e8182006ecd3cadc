// The first step of every call that takes a device identifier: the open entry and its
// kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "device_table.h"
#include "unit/unit_context.h"

namespace kodr {

struct OpenDevice {
  std::size_t index;
  DeviceEntry& entry;

  bool IsUnit() const { return KindOf(entry) == Kind::kUnit; }
  unit::UnitContext& Unit() const { return unit::Context(index); }
  std::uint16_t TransportHandle() const { return static_cast<std::uint16_t>(entry.handle.load()); }
};

inline std::optional<OpenDevice> FindDevice(std::int16_t id) {
  auto index = LookupOpen(id);
  if (!index) return std::nullopt;
  return OpenDevice{*index, Entry(*index)};
}

}  // namespace kodr
