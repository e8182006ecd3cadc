// A unit's device information: channel counts from the limits entry,
// revisions, firmware version and serial number read from the unit.
#include <algorithm>
#include <array>
#include <cstring>

#include "dll/unit/checks.h"
#include "dll/unit/transport.h"
#include "dll/unit/unit_device.h"
#include "kodr.h"
#include "protocol/unit_map.h"

namespace kodr::unit {

namespace {

namespace map = protocol::unit;

// These selectors share one numbering across two calls: 1 and 2 are answered by GetDeviceInfo and
// 0 by GetDeviceStrings, and each call refuses the other's values with KODR_INFO_TYPE_INVALID.
constexpr std::uint16_t kBoardRevision = 1;
constexpr std::uint16_t kFirmwareVersion = 2;
constexpr std::uint16_t kSerialNumber = 0;

}  // namespace

// The counts come from the limits entry that connecting filled, not from a transport read. Both
// outputs are written only once the checks pass, so a refused call leaves them as they were.
std::uint32_t UnitDevice::GetMaxChannels(std::uint16_t& first, std::uint16_t& second) {
  if (const std::uint32_t r = RunChecks(unit_, handle_, 0, kHandle | kUnitDevice); r != 0) {
    return r;
  }
  const ModelLimits& model = LimitsOf(unit_, handle_).model;
  first = model.channels;
  second = model.secondChannels;
  return KODR_SUCCESS;
}

// The answer is gathered in a local and copied out last, so a failed read or an unknown type
// leaves the caller's value untouched. The second and third values are never written. With a null
// value1 the unit is still read, and a read error is still returned.
std::uint32_t UnitDevice::GetDeviceInfo(std::uint16_t type, std::int32_t* value1, std::int32_t*,
                                        std::int32_t*) {
  std::int32_t value = 0;
  if (type == kBoardRevision) {
    std::array<std::uint8_t, 1> b{};
    if (const std::uint32_t r =
            TransportCode(transport::Read(handle_, map::kBoardRevisionAddress, b));
        r != 0) {
      return r;
    }
    value = b[0];
  } else if (type == kFirmwareVersion) {
    // The block is fetched in one read, and the 16-bit version is then picked out of it by offset.
    std::array<std::uint8_t, map::kFirmwareBlockSize> b{};
    if (const std::uint32_t r =
            TransportCode(transport::Read(handle_, map::kFirmwareBlockAddress, b));
        r != 0) {
      return r;
    }
    value = protocol::Le16(b, map::kFirmwareVersionOffset);
  } else {
    return KODR_INFO_TYPE_INVALID;
  }
  if (value1 != nullptr) *value1 = value;
  return KODR_SUCCESS;
}

std::uint32_t UnitDevice::GetDeviceStrings(std::uint16_t type, char* s1, char*, char*) {
  if (type != kSerialNumber) return KODR_INFO_TYPE_INVALID;
  std::array<std::uint8_t, map::kSerialSize> serial{};
  if (const std::uint32_t r = TransportCode(transport::Read(handle_, map::kSerialAddress, serial));
      r != 0) {
    return r;
  }
  // Strings 2 and 3 are never filled, so their buffers are left as they are.
  if (s1 != nullptr) std::memcpy(s1, serial.data(), serial.size());
  return KODR_SUCCESS;
}

}  // namespace kodr::unit
