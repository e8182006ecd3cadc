// Where the registry describes the CAN devices: the device class key, one subkey per
// device ("0000", "0001", ...) with the values below. The library's scan, the simulator
// that writes the registry, the tools that look into it and busprobe all read this one
// description.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kodr::protocol {

inline constexpr std::string_view kDeviceClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{78A1C343-4539-11D3-B88D-00C04FAD5171}";

// The names of a device's values.
namespace device_value {
inline constexpr std::string_view kCategoryType = "CategoryType";  // dword, see IsCanCategory
inline constexpr std::string_view kSymbolicName = "SymbolicName";  // text: a board's driver path
inline constexpr std::string_view kDriverDesc = "DriverDesc";      // text: maker, blank, model
inline constexpr std::string_view kDeviceId = "DeviceID";          // decimal text
inline constexpr std::string_view kDeviceType = "DeviceType";      // dword
inline constexpr std::string_view kDeviceName = "DeviceName";      // text: the name to open
inline constexpr std::string_view kBoardId = "BoardID";            // text, boards
inline constexpr std::string_view kModuleId = "ModuleID";          // text, in place of BoardID
// Units only: dwords, of which the scan takes the low 16 bits, the address aside.
inline constexpr std::string_view kIpAddress = "IPAddress";  // first octet most significant
inline constexpr std::string_view kPort = "Port";
inline constexpr std::string_view kUnitNumber = "Net_UnitID";
inline constexpr std::string_view kUnitDevice = "Net_DeviceID";
inline constexpr std::string_view kUnitType = "Net_Type";
inline constexpr std::string_view kProductNumber = "Net_ProductID";
inline constexpr std::string_view kProductType = "Net_ProductType";
}  // namespace device_value

// Other device classes may share the key; only this category is a CAN device.
inline constexpr std::uint16_t kCanCategory = 13;

// Only the low 16 bits of CategoryType name the category; a key without one is no CAN
// device.
constexpr bool IsCanCategory(std::optional<std::uint32_t> categoryType) {
  return categoryType && (*categoryType & 0xFFFF) == kCanCategory;
}

// Unit models that DeviceType 3 may name; the scan compares them case-sensitively with
// the model of DriverDesc.
inline constexpr std::array<std::string_view, 2> kListedUnitModels = {"KL-480", "KL-490"};

// DriverDesc is the maker's name, a blank and the model; the model is what follows the
// first blank, and a text without one names no model.
inline constexpr std::string_view kMakerName = "KODR";
constexpr std::string_view::size_type kNoModel = std::string_view::npos;
constexpr std::string_view::size_type ModelStart(std::string_view driverDesc) {
  const auto blank = driverDesc.find(' ');
  return blank == std::string_view::npos ? kNoModel : blank + 1;
}

// IPAddress holds the first octet in its most significant byte.
constexpr std::array<std::uint8_t, 4> AddressOctets(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}
constexpr std::uint32_t AddressValue(const std::array<std::uint8_t, 4>& octets) {
  return (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) |
         (std::uint32_t{octets[2]} << 8) | octets[3];
}
static_assert(AddressValue(AddressOctets(0xC0A80164)) == 0xC0A80164);
static_assert(AddressOctets(0xC0A80164)[0] == 192 && AddressOctets(0xC0A80164)[3] == 100);

}  // namespace kodr::protocol
