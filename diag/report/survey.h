// The device survey: every registered device asked for its names, revisions, firmware
// version and serial number, and the board ID from its registry key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diag/report/device_api.h"
#include "platform/registry.h"
#include "protocol/device_class.h"

namespace kodr::diag {

// Whether a line of the device block is printed; kEmpty only in a record never filled.
enum class Show : std::uint16_t { kEmpty = 0, kYes = 1, kNo = 2 };

// Text fields hold at most this many bytes; longer texts are cut.
inline constexpr std::size_t kFieldLength = 49;
// The device list holds at most this many records, as many as the library's table.
inline constexpr std::size_t kMaxDevices = 256;

struct DeviceRecord {
  std::string deviceName;
  std::string boardName;
  std::string boardId;
  std::string serialNumber;
  std::string romRevision;
  std::string boardRevision;
  std::string firmwareVersion;
  Show showBoardId = Show::kEmpty;
  Show showSerialNumber = Show::kEmpty;
  Show showRomRevision = Show::kEmpty;
  Show showBoardRevision = Show::kEmpty;
  Show showFirmwareVersion = Show::kEmpty;
};

inline constexpr std::string_view kDeviceClassKey = protocol::kDeviceClassKey;

// Asks every position in turn. Empty when a device fails the library's version check
// (8 to 11), whatever was listed before. `classKey` is the device class key, null when
// it cannot be opened (every board ID then stays empty). The records' texts are UTF-8.
std::vector<DeviceRecord> SurveyDevices(const DeviceApi& api,
                                        const platform::RegistryKey* classKey);

// The board ID registered for a device name, both in the process's 8-bit encoding: of
// the CAN category subkeys in order, the last whose DeviceName matches; within a subkey
// the later of BoardID and ModuleID in value order.
std::string LookUpBoardId(const platform::RegistryKey* classKey, std::string_view deviceName);

// The last listed record with exactly this device name; an empty record when none
// matches or there is no argument.
DeviceRecord SelectDevice(const std::vector<DeviceRecord>& devices,
                          std::optional<std::string_view> argument);

// "major.minor" of a firmware value: major in the high byte, minor in the low byte.
std::string FirmwareText(std::int32_t value);

}  // namespace kodr::diag
