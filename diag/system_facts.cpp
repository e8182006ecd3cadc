#include "diag/system_facts.h"

#include "platform/files.h"
#include "platform/system.h"
#include "platform/system_info.h"

namespace kodr::diag {

std::optional<std::uint64_t> SystemFacts::PhysicalMemoryBytes() {
  return platform::PhysicalMemoryBytes();
}

std::optional<platform::LocalTime> SystemFacts::LocalNow() {
  return platform::Now();
}

std::string SystemFacts::ProgramPath() {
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
