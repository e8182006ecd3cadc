#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kodr {

// Whether the library file and the driver file of `base` carry the same version in
// their first three parts: 0, or 8 (no driver file), 9, 10 (version unreadable), 11.
std::uint32_t CheckVersions(std::string_view base, const std::string& systemDirectory);

}  // namespace kodr
