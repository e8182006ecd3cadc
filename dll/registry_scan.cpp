// The registry scan: every CAN device of the device class key into the table; and
// whether a board among them is present, asked of its driver once per scan.
#include "dll/registry_scan.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dll/board/board_request.h"
#include "dll/device_table.h"
#include "platform/driver_device.h"
#include "platform/registry.h"
#include "protocol/device_class.h"

namespace kodr {

namespace {

constexpr std::size_t kValueBuffer = 512;
namespace names = protocol::device_value;

// Decimal text with leading blanks and a sign, stopping at the first non-digit.
std::int32_t DecimalText(const std::string& text) {
  // Text without digits gives 0, and "  -12abc" gives -12.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Holding the value at 0x7FFFFFFF after each digit keeps the 64-bit product from overflowing
    // however long the text is: "99999999999" gives 2147483647.
    value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), 0x7FFFFFFF);
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

// Text longer than N - 1 characters is cut to leave room for the terminator. Bytes after the
// terminator keep what they held.
template <std::size_t N>
void CopyText(std::array<char, N>& field, std::string_view text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field.data(), text.data(), n);
  field[n] = '\0';
}

std::uint16_t Low16(std::uint32_t v) {
  return static_cast<std::uint16_t>(v & 0xFFFF);
}

// The model, its id and type, for a driver description that names a known model.
void ReadModel(const platform::RegistryKey& key, DeviceRecord& r) {
  // Without a description, or with one that names no known model, the record keeps its initial
  // model, id and type. The stored model name is the description from the start of the model
  // onwards.
  auto desc = key.QueryText(names::kDriverDesc, kValueBuffer);
  if (!desc) return;
  const auto model = protocol::ModelStart(*desc);
  if (model == protocol::kNoModel) return;
  CopyText(r.modelName, std::string_view(*desc).substr(model));
  if (auto id = key.QueryText(names::kDeviceId, kValueBuffer)) {
    // Only the low 16 bits are kept, read as signed: the text "65535" gives -1, an identifier that
    // Addressable rejects.
    r.deviceId = static_cast<std::int16_t>(DecimalText(*id) & 0xFFFF);
  } else {
    r.deviceId = 0;
  }
  r.deviceType = static_cast<std::int32_t>(key.QueryDword(names::kDeviceType).value_or(0));
  const bool listed =
      std::find(protocol::kListedUnitModels.begin(), protocol::kListedUnitModels.end(),
                r.modelName.data()) != protocol::kListedUnitModels.end();
  r.modelFlag = listed ? kModelFlagListed : 0;
}

// A missing value leaves the field at its initial setting, except for the product number and type,
// which become -1 so that absence differs from a stored 0.
void ReadUnitHead(const platform::RegistryKey& key, unit::UnitHead& n) {
  if (auto ip = key.QueryDword(names::kIpAddress)) n.address = protocol::AddressOctets(*ip);
  if (auto v = key.QueryDword(names::kPort)) n.port = Low16(*v);
  if (auto v = key.QueryDword(names::kUnitNumber)) n.unitNumber = Low16(*v);
  if (auto v = key.QueryDword(names::kUnitDevice)) {
    n.unitDevice = static_cast<std::int16_t>(Low16(*v));
  }
  if (auto v = key.QueryDword(names::kUnitType)) n.unitType = Low16(*v);
  auto product = key.QueryDword(names::kProductNumber);
  n.productNumber = product ? static_cast<std::int16_t>(Low16(*product)) : std::int16_t{-1};
  auto type = key.QueryDword(names::kProductType);
  n.productType = type ? static_cast<std::int16_t>(Low16(*type)) : std::int16_t{-1};
}

std::optional<DeviceRecord> ReadDevice(const platform::RegistryKey& key) {
  // The category is tested first, so a device of another kind costs one query and takes no place
  // in the table.
  if (!protocol::IsCanCategory(key.QueryDword(names::kCategoryType))) return std::nullopt;
  DeviceRecord r;
  if (auto path = key.QueryText(names::kSymbolicName, kPathSize)) CopyText(r.devicePath, *path);
  ReadModel(key, r);
  // A name that does not fit is cut rather than dropped, so the devices after it stay.
  if (auto name = key.QueryText(names::kDeviceName, std::size_t{64} * 1024))
    CopyText(r.deviceName, *name);
  // Nothing could ever open it by name; the devices after it are still scanned.
  if (r.deviceName[0] == '\0') return std::nullopt;
  if (r.kind() == Kind::kUnit) ReadUnitHead(key, r.network);
  return r;
}

// The path is rewritten in a copy, so the record keeps the form read from the registry. Opening is
// the whole test: no request is sent, and any failure to open counts as absent.
bool BoardPresent(const DeviceRecord& r) {
  std::array<char, kPathSize> path = r.devicePath;
  board::RewriteObjectManagerPath(path);
  auto device = platform::DriverDevice::Open(path.data());
  return device.has_value();
}

}  // namespace

bool ScanRegistry() {
  auto classKey = platform::RegistryKey::OpenLocalMachine(protocol::kDeviceClassKey);
  if (!classKey) return false;
  std::vector<DeviceRecord> scanned;
  // The limit counts devices kept, not subkeys seen, so skipped subkeys use up no room. Once
  // kEntries devices are found, later subkeys are not read.
  for (std::uint32_t index = 0; scanned.size() < kEntries; ++index) {
    auto name = classKey->SubkeyName(index);
    // No name at an index means the subkeys have run out, whereas a subkey that cannot be opened
    // is merely skipped.
    if (!name) break;
    auto key = classKey->OpenSubkey(*name);
    if (!key) continue;
    if (auto device = ReadDevice(*key)) scanned.push_back(*device);
  }
  // The new records go in as one whole after the loop, so the table is not seen half filled.
  Table().Replace(std::move(scanned));
  return true;
}

// The answers that cost nothing come first, then the one remembered from an earlier call; only a
// board not yet asked about has its driver opened. The answer is stored against these records, so
// it belongs to the scan that made them.
bool Listed(const Records& records, std::size_t index) {
  const DeviceRecord& record = records[index];
  if (record.kind() == Kind::kUnit || Table().At(index) != nullptr) return true;
  if (const auto present = Table().Present(records, index)) return *present;
  const bool present = BoardPresent(record);
  Table().SetPresent(records, index, present);
  return present;
}

bool Addressable(const Records& records, std::size_t index) {
  const std::int16_t id = records[index].deviceId;
  if (id == kNoDevice) return false;
  for (std::size_t i = 0; i < index; ++i) {
    // Comparing identifiers first means a driver is opened only for a real duplicate. If records 0
    // and 1 both hold identifier 5 and the board at 0 is absent, record 1 is addressable; if it is
    // present, record 1 is not.
    if (records[i].deviceId == id && Listed(records, i)) return false;
  }
  return true;
}

}  // namespace kodr
