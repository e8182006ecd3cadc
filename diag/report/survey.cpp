#include "diag/report/survey.h"

#include <array>
#include <cstring>

#include "diag/report/format.h"

namespace kodr::diag {
namespace {

constexpr std::uint16_t kCanCategory = 13;
constexpr std::size_t kRegistryTextCapacity = 100;
constexpr std::size_t kStringBuffer = 50;

enum InfoType : std::uint16_t { kRomRevisionInfo = 0, kBoardRevisionInfo = 1, kFirmwareInfo = 2 };

// Text up to its first zero byte, cut to the field length.
std::string Field(const char* bytes, std::size_t capacity) {
  const std::size_t length = ::strnlen(bytes, capacity);
  return std::string(bytes, length < kFieldLength ? length : kFieldLength);
}

std::string RegistryText(const platform::RegistryValue& value) {
  return Field(
      reinterpret_cast<const char*>(value.data.data()),
      value.data.size() < kRegistryTextCapacity ? value.data.size() : kRegistryTextCapacity);
}

bool IsText(const platform::RegistryValue& value) {
  return value.type == platform::RegistryType::kString ||
         value.type == platform::RegistryType::kExpandString;
}

bool IsCanCategory(const platform::RegistryTreeNode& key) {
  const platform::RegistryValue* category = key.FindValue("CategoryType");
  return category != nullptr && category->data.size() >= 2 &&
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
  record.serialNumber = Field(serial.data(), serial.size());
  record.romRevision = Printf("%d", rom);
  record.boardRevision = Printf("%d", boardRevision);
  record.firmwareVersion = FirmwareText(firmware);
}

}  // namespace

std::string FirmwareText(std::int32_t value) {
  return Printf("%d.%02d", value >> 8, value & 0xFF);
}

std::vector<DeviceRecord> SurveyDevices(const DeviceApi& api,
                                        const platform::RegistryTreeNode* classKey) {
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
    record.deviceName = Field(name.data(), name.size());
    record.boardName = Field(board.data(), board.size());
    record.boardId = LookUpBoardId(classKey, record.deviceName);
    devices.push_back(std::move(record));
  }
  return devices;
}

std::string LookUpBoardId(const platform::RegistryTreeNode* classKey, std::string_view deviceName) {
  std::string boardId;
  if (classKey == nullptr) return boardId;
  for (const auto& subkey : classKey->subkeys()) {
    if (!IsCanCategory(*subkey)) continue;
    std::string name, id;
    for (const platform::RegistryNamedValue& value : subkey->values()) {
      if (!IsText(value.value)) continue;
      if (SameName(value.name, "DeviceName")) name = RegistryText(value.value);
      if (SameName(value.name, "BoardID") || SameName(value.name, "ModuleID")) {
        id = RegistryText(value.value);
      }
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
