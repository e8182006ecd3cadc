#include "sim/registry_writer.h"

#include <charconv>

#include "platform/files.h"
#include "sim/simulator.h"

namespace kodr::sim {

namespace {

// The category of CAN devices in the device class key.
constexpr std::uint32_t kCanCategory = 13;

std::string SubkeyName(std::size_t index) {
  std::string digits = std::to_string(index);
  return std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

std::string UpperHex(std::uint32_t value) {
  char text[8];
  const auto end = std::to_chars(std::begin(text), std::end(text), value, 16).ptr;
  std::string out(text, end);
  for (char& c : out) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Values that boards and units share, in the order the scan reads them.
platform::RegistryTreeNode& AddDevice(platform::RegistryTreeNode& classKey, std::size_t index,
                                      std::string_view name, const std::string& model,
                                      std::int16_t deviceId, std::int32_t deviceType) {
  return classKey.AddKey(SubkeyName(index))
      .SetDword("CategoryType", kCanCategory)
      .SetString("DriverDesc", "KODR " + model)
      .SetString("DeviceID", std::to_string(deviceId))
      .SetDword("DeviceType", static_cast<std::uint32_t>(deviceType))
      .SetString("DeviceName", name);
}

}  // namespace

platform::RegistryTree BuildRegistry(const Config& config, std::string_view runDir) {
  platform::RegistryTree tree;
  platform::RegistryTreeNode& classKey = tree.AddKey(kDeviceClassKey);
  std::size_t index = 0;
  for (const BoardConfig& b : config.boards) {
    AddDevice(classKey, index++, b.name, b.model, b.deviceId, b.deviceType)
        .SetString("SymbolicName", BoardDevicePath(b, runDir))
        .SetString("BoardID", UpperHex(b.boardId));
  }
  for (const UnitConfig& u : config.units) {
    const std::uint32_t address = (std::uint32_t{u.address[0]} << 24) |
                                  (std::uint32_t{u.address[1]} << 16) |
                                  (std::uint32_t{u.address[2]} << 8) | u.address[3];
    AddDevice(classKey, index++, u.name, u.model, u.deviceId, u.deviceType)
        .SetDword("IPAddress", address)
        .SetDword("Port", u.port)
        .SetDword("Net_UnitID", 0)
        .SetDword("Net_DeviceID", static_cast<std::uint16_t>(u.unitDevice))
        .SetDword("Net_Type", 0)
        .SetDword("Net_ProductID", u.productNumber)
        .SetDword("Net_ProductType", u.product);
  }
  return tree;
}

bool WriteRegistry(const Config& config, std::string_view runDir, const std::string& path,
                   std::string* error) {
  // Readers (every process that loads the library) find the old file or the new one,
  // never half of one.
  return platform::ReplaceFile(path, platform::WriteRegistryFile(BuildRegistry(config, runDir)),
                               error);
}

}  // namespace kodr::sim
