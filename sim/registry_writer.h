// The registry that describes the simulated devices: the device class key with one
// subkey per board and unit, holding every value the library's registry scan and the
// diagnosis report read.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry_file.h"
#include "protocol/device_class.h"
#include "sim/config.h"

namespace kodr::sim {

inline constexpr std::string_view kDeviceClassKey = protocol::kDeviceClassKey;

// Subkeys "0000", "0001", ... for the boards, then the units, in configuration order.
platform::RegistryTree BuildRegistry(const Config& config, std::string_view runDir);

// Writes BuildRegistry's tree as a regedit export; false with a message on failure.
bool WriteRegistry(const Config& config, std::string_view runDir, const std::string& path,
                   std::string* error);

}  // namespace kodr::sim
