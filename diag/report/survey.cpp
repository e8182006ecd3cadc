#include "diag/report/survey.h"

#include <array>
#include <cstring>

#include "diag/report/format.h"
#include "platform/registry_file.h"
#include "platform/system.h"

namespace kodr::diag {
namespace {

constexpr std::uint16_t kCanCategory = 13;
// Registry values are read into buffers of this many bytes; longer ones are passed over.
constexpr std::size_t kRegistryTextCapacity = 100;
constexpr std::size_t kStringBuffer = 50;

enum InfoType : std::uint16_t { kRomRevisionInfo = 0, kBoardRevisionInfo = 1, kFirmwareInfo = 2 };

// Text up to its first zero byte, cut to the field length.
std::string Field(const char* bytes, std::size_t capacity) {
  const std::size_t length = ::strnlen(bytes, capacity);
  return std::string(bytes, length < kFieldLength ? length : kFieldLength);
}

// The text of a registry value up to its first zero byte, cut to the field length;
// nullopt when it is missing, too long to read or not text.
std::optional<std::string> RegistryText(const platform::RegistryKey& key, std::string_view name) {
  const auto value = key.QueryValue(name, kRegistryTextCapacity);
  if (!value || (value->type != platform::RegistryType::kString &&
                 value->type != platform::RegistryType::kExpandString)) {
    return std::nullopt;
  }
  const std::string bytes(value->data.begin(), value->data.end());
  return Field(bytes.c_str(), bytes.size());
}

bool IsCanCategory(const platform::RegistryKey& key) {
  const auto category = key.QueryValue("CategoryType", kRegistryTextCapacity);
  return category && category->data.size() >= 2 &&
         (category->data[0] | (category->data[1] << 8)) == kCanCategory;
}

bool SameName(std::string_view a, std::string_view b) {
  return !platform::RegistryNameLess{}(a, b) && !platform::RegistryNameLess{}(b, a);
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

std::vector<DeviceRecord> SurveyDevices(const DeviceApi& api,
                                        const platform::RegistryKey* classKey) {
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
    record.boardId = platform::Utf8FromNativeText(LookUpBoardId(classKey, deviceName));
    devices.push_back(std::move(record));
  }
  return devices;
}

std::string LookUpBoardId(const platform::RegistryKey* classKey, std::string_view deviceName) {
  std::string boardId;
  if (classKey == nullptr) return boardId;
  for (std::uint32_t index = 0;; ++index) {
    const auto subkeyName = classKey->SubkeyName(index);
    if (!subkeyName) break;
    const auto subkey = classKey->OpenSubkey(*subkeyName);
    if (!subkey || !IsCanCategory(*subkey)) continue;
    std::string name, id;
    for (std::uint32_t value = 0;; ++value) {
      const auto valueName = subkey->ValueName(value);
      if (!valueName) break;
      std::string* target = SameName(*valueName, "DeviceName") ? &name
                            : SameName(*valueName, "BoardID") || SameName(*valueName, "ModuleID")
                                ? &id
                                : nullptr;
      if (target == nullptr) continue;
      if (auto text = RegistryText(*subkey, *valueName)) *target = std::move(*text);
    }
    if (name == deviceName) boardId = id;
  }
  return boardId;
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
