// The registry scan: every CAN device of the device class key into the table, boards
// only when their driver device can be opened.
#include "registry_scan.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_request.h"
#include "device_table.h"
#include "platform/driver_device.h"
#include "platform/registry.h"
#include "protocol/bytes.h"
#include "protocol/device_class.h"

namespace kodr {

namespace {

constexpr std::size_t kValueBuffer = 512;
constexpr std::uint16_t kCategoryCan = 13;

struct ModelRow {
  const char* name;
  std::uint32_t flag;
};
constexpr ModelRow kModels[] = {{"KL-480", kModelFlagListed}, {"KL-490", kModelFlagListed}};

// Text of a value as RegQueryValueExA leaves it: up to its first NUL.
std::optional<std::string> Text(const platform::RegistryKey& key, std::string_view name,
                                std::size_t capacity) {
  auto value = key.QueryValue(name, capacity);
  if (!value) return std::nullopt;
  const auto& d = value->data;
  const auto end = std::find(d.begin(), d.end(), std::uint8_t{0});
  return std::string(d.begin(), end);
}

std::optional<std::uint32_t> Number(const platform::RegistryKey& key, std::string_view name) {
  auto value = key.QueryValue(name, kValueBuffer);
  if (!value) return std::nullopt;
  std::uint8_t bytes[4] = {};
  std::copy_n(value->data.begin(), std::min<std::size_t>(4, value->data.size()), bytes);
  return static_cast<std::uint32_t>(protocol::LoadLe(bytes, 4));
}

// Decimal text with leading blanks and a sign, stopping at the first non-digit.
std::int32_t DecimalText(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), 0x7FFFFFFF);
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

template <std::size_t N>
void CopyText(std::array<char, N>& field, std::string_view text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field.data(), text.data(), n);
  field[n] = '\0';
}

std::uint16_t Low16(std::uint32_t v) {
  return static_cast<std::uint16_t>(v & 0xFFFF);
}

std::optional<DeviceRecord> ReadDevice(const platform::RegistryKey& key) {
  auto category = Number(key, "CategoryType");
  if (!category || Low16(*category) != kCategoryCan) return std::nullopt;
  DeviceRecord r;
  if (auto path = Text(key, "SymbolicName", kPathSize)) CopyText(r.devicePath, *path);
  if (auto desc = Text(key, "DriverDesc", kValueBuffer)) {
    const auto blank = desc->find(' ');
    if (blank != std::string::npos) {
      CopyText(r.modelName, std::string_view(*desc).substr(blank + 1));
      if (auto id = Text(key, "DeviceID", kValueBuffer)) {
        r.deviceId = static_cast<std::int16_t>(DecimalText(*id) & 0xFFFF);
      } else {
        r.deviceId = 0;
      }
      r.deviceType = static_cast<std::int32_t>(Number(key, "DeviceType").value_or(0));
      r.modelFlag = 0;
      for (const ModelRow& row : kModels) {
        if (std::strcmp(r.modelName.data(), row.name) == 0) r.modelFlag = row.flag;
      }
    }
  }
  // A name that does not fit is cut rather than dropped, so the devices after it stay.
  if (auto name = Text(key, "DeviceName", 64 * 1024)) CopyText(r.deviceName, *name);
  if (r.deviceName[0] == '\0') return std::nullopt;  // nothing could ever open it by name
  if (r.kind() == Kind::kUnit) {
    unit::UnitHead& n = r.network;
    if (auto ip = Number(key, "IPAddress")) {
      n.address = {static_cast<std::uint8_t>(*ip >> 24), static_cast<std::uint8_t>(*ip >> 16),
                   static_cast<std::uint8_t>(*ip >> 8), static_cast<std::uint8_t>(*ip)};
    }
    if (auto v = Number(key, "Port")) n.port = Low16(*v);
    if (auto v = Number(key, "Net_UnitID")) n.unitNumber = Low16(*v);
    if (auto v = Number(key, "Net_DeviceID")) n.unitDevice = static_cast<std::int16_t>(Low16(*v));
    if (auto v = Number(key, "Net_Type")) n.unitType = Low16(*v);
    auto product = Number(key, "Net_ProductID");
    n.productNumber = product ? static_cast<std::int16_t>(Low16(*product)) : -1;
    auto type = Number(key, "Net_ProductType");
    n.productType = type ? static_cast<std::int16_t>(Low16(*type)) : -1;
  }
  return r;
}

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
  for (std::uint32_t index = 0; scanned.size() < kEntries; ++index) {
    auto name = classKey->SubkeyName(index);
    if (!name) break;
    auto key = classKey->OpenSubkey(*name);
    if (!key) continue;
    if (auto device = ReadDevice(*key)) scanned.push_back(*device);
  }
  Records kept;
  for (DeviceRecord& d : scanned) {
    if (d.kind() != Kind::kUnit && !BoardPresent(d)) continue;
    d.addressable = d.deviceId != kNoDevice &&
                    std::none_of(kept.begin(), kept.end(),
                                 [&d](const DeviceRecord& k) { return k.deviceId == d.deviceId; });
    kept.push_back(d);
  }
  Table().Replace(std::move(kept));
  return true;
}

}  // namespace kodr
