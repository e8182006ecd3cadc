// The registry that describes the simulated devices: the device class key with one
// subkey per board and unit, holding every value the library's registry scan and the
// diagnosis report read.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry_file.h"
#include "sim/config.h"

namespace kodr::sim {

constexpr std::string_view kDeviceClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{78A1C343-4539-11D3-B88D-00C04FAD5171}";

// Subkeys "0000", "0001", ... for the boards, then the units, in configuration order.
platform::RegistryTree BuildRegistry(const Config& config, std::string_view runDir);

// Writes BuildRegistry's tree as a regedit export; false with a message on failure.
bool WriteRegistry(const Config& config, std::string_view runDir, const std::string& path,
                   std::string* error);

}  // namespace kodr::sim
