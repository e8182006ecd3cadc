#include "diag/report/survey.h"

#include <array>
#include <cstring>

#include "diag/report/format.h"
#include "diag/report/report.h"
#include "platform/system.h"

namespace kodr::diag {
namespace {

constexpr std::size_t kStringBuffer = 50;

enum InfoType : std::uint16_t { kRomRevisionInfo = 0, kBoardRevisionInfo = 1, kFirmwareInfo = 2 };

// Text up to its first zero byte, cut to the field length.
std::string Field(const char* bytes, std::size_t capacity) {
  const std::size_t length = ::strnlen(bytes, capacity);
  return std::string(bytes, length < kFieldLength ? length : kFieldLength);
}

Show Asked(std::uint32_t result) {
  return result == KODR_SUCCESS ? Show::kYes : Show::kNo;
}

// Fills the record from an opened device; each answer decides whether its line shows.
void AskDevice(const DeviceApi& api, std::int16_t id, DeviceRecord& record) {
  std::int32_t rom = 0, boardRevision = 0, firmware = 0;
  record.showBoardId = Show::kYes;
  record.showRomRevision =
      Asked(api.getCurrentDeviceInfo(id, kRomRevisionInfo, &rom, nullptr, nullptr));
  record.showBoardRevision =
      Asked(api.getCurrentDeviceInfo(id, kBoardRevisionInfo, &boardRevision, nullptr, nullptr));
  record.showFirmwareVersion =
      Asked(api.getCurrentDeviceInfo(id, kFirmwareInfo, &firmware, nullptr, nullptr));
  std::array<char, kStringBuffer> serial{};
  if (api.getCurrentDeviceStrings(id, 0, serial.data(), nullptr, nullptr) == KODR_SUCCESS) {
    record.showSerialNumber = Show::kYes;
    record.showBoardId = Show::kNo;
  } else {
    record.showSerialNumber = Show::kNo;
  }
  record.serialNumber = platform::Utf8FromNativeText(Field(serial.data(), serial.size()));
  record.romRevision = Printf("%d", rom);
  record.boardRevision = Printf("%d", boardRevision);
  record.firmwareVersion = FirmwareText(firmware);
}

}  // namespace

std::string FirmwareText(std::int32_t value) {
  return Printf("%d.%02d", value >> 8, value & 0xFF);
}

std::vector<DeviceRecord> SurveyDevices(const DeviceApi& api, ReportFacts& facts) {
  std::vector<DeviceRecord> devices;
  for (std::int32_t position = 0; position < static_cast<std::int32_t>(kMaxDevices); ++position) {
    std::array<char, 100> name{};
    std::array<char, 256> board{};
    const std::uint32_t query = api.queryDeviceName(position, name.data(), board.data());
    if (query == KODR_IN_USE_BY_OTHER_PROCESS) continue;
    if (query != KODR_SUCCESS) break;

    std::int16_t id = -1;
    const std::uint32_t opened = api.init(name.data(), &id);
    if (opened == KODR_RESUMED_FROM_STANDBY) {
      // The device wants a reset before use; without an identifier the reset simply fails
      // and the device is listed with whatever it still answers.
      api.resetDevice(id);
    } else if (opened >= KODR_DRIVER_FILE_NOT_FOUND && opened <= KODR_VERSION_MISMATCH) {
      // Driver and library do not belong together: nothing surveyed can be trusted.
      return {};
    } else if (opened != KODR_SUCCESS) {
      continue;
    }

    DeviceRecord record;
    AskDevice(api, id, record);
    api.exit(id);
    // The library and the registry speak the process's 8-bit encoding; the report UTF-8.
    const std::string deviceName = Field(name.data(), name.size());
    record.deviceName = platform::Utf8FromNativeText(deviceName);
    record.boardName = platform::Utf8FromNativeText(Field(board.data(), board.size()));
    const std::string boardId = facts.BoardId(deviceName);
    record.boardId = platform::Utf8FromNativeText(Field(boardId.c_str(), boardId.size()));
    devices.push_back(std::move(record));
  }
  return devices;
}

DeviceRecord SelectDevice(const std::vector<DeviceRecord>& devices,
                          std::optional<std::string_view> argument) {
  DeviceRecord selected;
  if (!argument) return selected;
  for (const DeviceRecord& record : devices) {
    if (record.deviceName == *argument) selected = record;
  }
  return selected;
}

}  // namespace kodr::diag
