/*
 * Turns a simulator configuration into a registry tree and writes that tree to a file.
 * BuildRegistry adds one subkey per board and then one per unit below the device class key;
 * AddDevice starts each with the shared values, and the loops add what the kind of device needs.
 * WriteRegistry renders the tree and hands the text over for replacement in one call. Nothing is
 * kept between calls.
 */
#include "sim/registry_writer.h"

#include <charconv>

#include "platform/files.h"
#include "sim/simulator.h"

namespace kodr::sim {

namespace {

namespace names = protocol::device_value;

// Pads on the left to at least four digits: 7 gives "0007", 12345 stays as it is. The size is
// tested before the subtraction because both sides are unsigned, and 4 - 5 would wrap to a huge
// count.
std::string SubkeyName(std::size_t index) {
  std::string digits = std::to_string(index);
  return std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

// Eight characters hold any 32-bit value in base 16. There are no leading zeros, so 0x1a2b gives
// "1A2B" and 0 gives "0"; to_chars writes lower case, hence the loop.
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
      .SetDword(names::kCategoryType, protocol::kCanCategory)
      .SetString(names::kDriverDesc, std::string(protocol::kMakerName) + " " + model)
      .SetString(names::kDeviceId, std::to_string(deviceId))
      .SetDword(names::kDeviceType, static_cast<std::uint32_t>(deviceType))
      .SetString(names::kDeviceName, name);
}

}  // namespace

platform::RegistryTree BuildRegistry(const Config& config, std::string_view runDir) {
  platform::RegistryTree tree;
  platform::RegistryTreeNode& classKey = tree.AddKey(kDeviceClassKey);
  // Runs on through both loops, so after two boards the first unit gets "0002" and no subkey name
  // repeats.
  std::size_t index = 0;
  for (const BoardConfig& b : config.boards) {
    AddDevice(classKey, index++, b.name, b.model, b.deviceId, b.deviceType)
        .SetString(names::kSymbolicName, BoardDevicePath(b, runDir))
        .SetString(names::kBoardId, UpperHex(b.boardId));
  }
  for (const UnitConfig& u : config.units) {
    // The cast of unitDevice to 16 bits keeps a negative number from filling the whole value: -1
    // is stored as 0x0000FFFF, not 0xFFFFFFFF.
    AddDevice(classKey, index++, u.name, u.model, u.deviceId, u.deviceType)
        .SetDword(names::kIpAddress, protocol::AddressValue(u.address))
        .SetDword(names::kPort, u.port)
        .SetDword(names::kUnitNumber, 0)
        .SetDword(names::kUnitDevice, static_cast<std::uint16_t>(u.unitDevice))
        .SetDword(names::kUnitType, 0)
        .SetDword(names::kProductNumber, u.productNumber)
        .SetDword(names::kProductType, u.product);
  }
  return tree;
}

bool WriteRegistry(const Config& config, std::string_view runDir, const std::string& path,
                   std::string* error) {
  // Readers (every process that loads the library) find the old file or the new one,
  // never half of one.
  return platform::ReplaceFileContent(
      path, platform::WriteRegistryFile(BuildRegistry(config, runDir)), error);
}

}  // namespace kodr::sim
