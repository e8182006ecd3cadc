#include "cli/causes.h"

#include <algorithm>

#include "platform/driver_device.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "protocol/device_class.h"
#include "protocol/transport_functions.h"

namespace kodr::cli {

namespace {

// A unit answers on loopback at once; this only keeps a dead address from stalling.
constexpr int kUnitConnectMs = 1000;
constexpr const char* kIsTheSimulatorRunning = " (is kodr-sim running?)";

namespace names = protocol::device_value;
// Values far larger than any the scan reads are not theirs.
constexpr std::size_t kTextCapacity = 4096;

std::string Quoted(std::string_view s) {
  return "'" + std::string(s) + "'";
}

// Why the transport library cannot be bound, or nullopt when every function binds.
std::optional<std::string> TransportCause(const std::string& systemDirectory) {
  const std::string path = platform::JoinPath(systemDirectory, platform::SharedLibraryName("RNX"));
  std::string why;
  const auto library = platform::DynamicLibrary::Open(path, &why);
  if (!library) return "the transport library " + path + " cannot be loaded: " + why;
#define KODR_CAUSE_CHECK(name, bytes)                                         \
  if (const std::string f = platform::StdcallExportName("RNX_" #name, bytes); \
      library->Symbol(f.c_str()) == nullptr) {                                \
    return "the transport library " + path + " lacks " + f;                   \
  }
  KODR_TRANSPORT_FUNCTIONS(KODR_CAUSE_CHECK)
#undef KODR_CAUSE_CHECK
  return std::nullopt;
}

// What does not answer for one registered device: its board driver or its unit.
std::optional<std::string> DeviceCause(const platform::RegistryKey& key, const std::string& name,
                                       const std::string& systemDirectory) {
  if (const auto address = key.QueryDword(names::kIpAddress)) {
    const platform::Ipv4Endpoint unit{
        protocol::AddressOctets(*address),
        static_cast<std::uint16_t>(key.QueryDword(names::kPort).value_or(0))};
    if (auto cause = TransportCause(systemDirectory)) return cause;
    if (platform::Socket::ConnectTcp(unit, kUnitConnectMs)) return std::nullopt;
    return name + ": the unit at " + unit.Text() + " does not answer" + kIsTheSimulatorRunning;
  }
  const std::string path = key.QueryText(names::kSymbolicName, kTextCapacity).value_or("");
  if (path.empty()) return name + ": the registry gives no SymbolicName for the board";
  if (platform::DriverDevice::Open(path)) return std::nullopt;
  return name + ": the board's driver at " + path + " does not answer" + kIsTheSimulatorRunning;
}

}  // namespace

std::vector<std::string> FindCauses(std::optional<std::string_view> name,
                                    const std::string& systemDirectory) {
  // Without a private directory for its locks the library opens nothing (result 1).
  if (auto locks = platform::NamedMutexUnavailable()) return {*locks};
  if (auto unreadable = platform::RegistryUnreadable()) return {*unreadable};
  const auto devices = platform::RegistryKey::OpenLocalMachine(protocol::kDeviceClassKey);
  std::vector<std::string> causes;
  std::string listed;
  bool found = false;
  for (std::uint32_t i = 0; devices; ++i) {
    const auto subkey = devices->SubkeyName(i);
    if (!subkey) break;
    const auto key = devices->OpenSubkey(*subkey);
    if (!key || !protocol::IsCanCategory(key->QueryDword(names::kCategoryType))) continue;
    const std::string deviceName = key->QueryText(names::kDeviceName, kTextCapacity).value_or("");
    if (deviceName.empty()) continue;
    listed += (listed.empty() ? "" : ", ") + deviceName;
    if (name && deviceName != *name) continue;
    found = true;
    auto cause = DeviceCause(*key, deviceName, systemDirectory);
    // Units share one transport library: its cause is told once.
    if (cause && std::find(causes.begin(), causes.end(), *cause) == causes.end()) {
      causes.push_back(*cause);
    }
  }
  if (listed.empty()) return {platform::RegistryName() + " lists no device"};
  if (name && !found) {
    causes.push_back(platform::RegistryName() + " lists no device named " + Quoted(*name) +
                     " (it lists: " + listed + ")");
  }
  return causes;
}

}  // namespace kodr::cli
