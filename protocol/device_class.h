// Where the registry describes the CAN devices: the device class key, one subkey per
// device ("0000", "0001", ...) with the values the library's registry scan reads.
#pragma once

#include <string_view>

namespace kodr::protocol {

inline constexpr std::string_view kDeviceClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{78A1C343-4539-11D3-B88D-00C04FAD5171}";

}  // namespace kodr::protocol
