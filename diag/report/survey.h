// The device survey: every registered device asked for its names, revisions, firmware
// version and serial number, and its board ID from the report's facts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diag/report/device_api.h"

namespace kodr::diag {

class ReportFacts;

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

// Asks every position in turn, and `facts` for each listed device's board ID. Empty when
// a device fails the library's version check (8 to 11), whatever was listed before. The
// records' texts are UTF-8.
std::vector<DeviceRecord> SurveyDevices(const DeviceApi& api, ReportFacts& facts);

// The last listed record with exactly this device name; an empty record when none
// matches or there is no argument.
DeviceRecord SelectDevice(const std::vector<DeviceRecord>& devices,
                          std::optional<std::string_view> argument);

// "major.minor" of a firmware value: major in the high byte, minor in the low byte.
std::string FirmwareText(std::int32_t value);

}  // namespace kodr::diag
