#include "diag/windows_facts.h"

#include "diag/report/format.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/system.h"

namespace kodr::diag {
namespace {

// A processor value is read into a buffer of 256 bytes, of which the text takes 255.
constexpr std::size_t kProcessorValueCapacity = 255;

const char* RegistryName(ProcessorField field) {
  switch (field) {
    case ProcessorField::kName:
      return "ProcessorNameString";
    case ProcessorField::kIdentifier:
      return "Identifier";
    case ProcessorField::kVendor:
      return "VendorIdentifier";
  }
  return "";
}

// A file below a base directory, as Windows writes paths whatever the platform.
std::string Below(const std::string& directory, const char* name) {
  return directory + "\\" + name;
}

}  // namespace

WindowsMachine RunningWindowsMachine(const std::string& systemDirectory) {
  return WindowsMachine{platform::OperatingSystemVersion(), platform::ProcessorArchitecture(),
                        platform::Utf8FromNativeText(systemDirectory),
                        platform::Utf8FromNativeText(platform::WindowsDirectory().value_or(""))};
}

std::string WindowsFacts::OperatingSystemName() {
  return WindowsSystemName(machine_.version, machine_.architecture);
}

std::string WindowsFacts::ProcessorValue(int processor, ProcessorField field) {
  const auto key = platform::RegistryKey::OpenLocalMachine(
      Printf("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\%d", processor));
  if (!key) return "";
  const auto value = key->QueryValue(RegistryName(field), kProcessorValueCapacity);
  if (!value) return "";
  const std::string text(value->data.begin(), value->data.end());
  return platform::Utf8FromNativeText(text.substr(0, text.find('\0')));
}

std::vector<std::string> WindowsFacts::ExaminedFiles() {
  // The driver file where the library's version check looks for it.
  std::vector<std::string> files{Below(machine_.systemDirectory, "busprobe.exe"),
                                 Below(machine_.systemDirectory, "kodr.dll"),
                                 Below(machine_.systemDirectory, "Drivers\\kodr.sys")};
  if (machine_.architecture == platform::kArchitectureX64) {
    files.push_back(Below(machine_.windowsDirectory, "SysWOW64\\kodr.dll"));
  }
  return files;
}

}  // namespace kodr::diag
