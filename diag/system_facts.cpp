/*
 * Answers the report's questions from the running system, with nothing kept between calls. Paths
 * go out in the process's encoding and texts come back as UTF-8, so the path that ProgramPath
 * gives can be passed straight to FileVersion. BoardId differs: it walks the device class key
 * itself, compares and returns native text, and leaves converting the ID to its caller.
 */
#include "diag/system_facts.h"

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/registry_file.h"
#include "platform/system.h"
#include "platform/system_info.h"
#include "protocol/device_class.h"

namespace kodr::diag {

namespace {

namespace names = protocol::device_value;

// Registry texts are read into buffers of this many bytes; longer ones are passed over.
constexpr std::size_t kRegistryTextCapacity = 100;

// Two names are the same when neither sorts before the other, so equality follows the ordering
// that RegistryNameLess defines.
bool SameName(std::string_view a, std::string_view b) {
  return !platform::RegistryNameLess{}(a, b) && !platform::RegistryNameLess{}(b, a);
}

struct Registered {
  std::string deviceName;
  std::string boardId;
};

// What one device's subkey registers, each the last of its values in value order.
Registered ReadRegistered(const platform::RegistryKey& subkey) {
  Registered registered;
  for (std::uint32_t index = 0;; ++index) {
    const auto valueName = subkey.ValueName(index);
    // The first index without a value name ends the walk, the loop's only way out.
    if (!valueName) return registered;
    std::string* target = nullptr;
    if (SameName(*valueName, names::kDeviceName)) {
      target = &registered.deviceName;
    } else if (SameName(*valueName, names::kBoardId) || SameName(*valueName, names::kModuleId)) {
      target = &registered.boardId;
    } else {
      continue;
    }
    // A value that yields no text leaves an earlier one in place.
    if (auto text = subkey.QueryText(*valueName, kRegistryTextCapacity)) {
      *target = text->substr(0, kFieldLength);
    }
  }
}

}  // namespace

std::string SystemFacts::BoardId(std::string_view deviceName) {
  const auto classKey = platform::RegistryKey::OpenLocalMachine(protocol::kDeviceClassKey);
  std::string boardId;
  // Without the class key the loop body never runs and the ID stays empty.
  for (std::uint32_t index = 0; classKey; ++index) {
    const auto subkeyName = classKey->SubkeyName(index);
    if (!subkeyName) break;
    const auto subkey = classKey->OpenSubkey(*subkeyName);
    if (!subkey || !protocol::IsCanCategory(subkey->QueryDword(names::kCategoryType))) continue;
    Registered registered = ReadRegistered(*subkey);
    // No break here: a later match replaces the ID, even with an empty one.
    if (registered.deviceName == deviceName) boardId = std::move(registered.boardId);
  }
  return boardId;
}

std::optional<std::uint64_t> SystemFacts::PhysicalMemoryBytes() {
  return platform::PhysicalMemoryBytes();
}

std::optional<platform::LocalTime> SystemFacts::LocalNow() {
  return platform::Now();
}

std::string SystemFacts::ProgramPath() {
  // An unknown executable path becomes an empty one.
  return platform::Utf8FromNativeText(platform::ExecutablePath().value_or(""));
}

bool SystemFacts::FileExists(const std::string& path) {
  return platform::FileExists(platform::NativeText(path));
}

std::optional<std::string> SystemFacts::FileVersion(const std::string& path) {
  const auto version = platform::ReadFileVersion(platform::NativeText(path));
  if (!version) return std::nullopt;
  return platform::Utf8FromNativeText(*version);
}

std::optional<platform::LocalTime> SystemFacts::FileTime(const std::string& path) {
  return platform::LastWriteTime(platform::NativeText(path));
}

}  // namespace kodr::diag
