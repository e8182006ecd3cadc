// The machine as Windows describes it. Windows keeps no os-release or cpuinfo text; the
// diagnosis program's Windows facts come from the registry and the version functions.
#include "platform/system_info.h"

#include <windows.h>

#include <array>
#include <iterator>

#include "platform/win32/handle.h"

namespace kodr::platform {

namespace {

// RtlGetVersion tells the true version, where GetVersionEx answers with what the
// program's manifest declares. It is looked up by name: ntdll.dll exports it, but the
// user-mode headers and import libraries do not declare it.
std::optional<OSVERSIONINFOEXW> TrueVersion() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  const HMODULE ntdll = LoadLibraryA("ntdll.dll");
  if (ntdll == nullptr) return std::nullopt;
  const auto get = win32::ProcAs<RtlGetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion"));
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  const bool known = get != nullptr && get(&info) == 0;
  FreeLibrary(ntdll);
  if (!known) return std::nullopt;
  return info;
}

const char* MachineName(WORD architecture) {
  switch (architecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "x86_64";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return "x86";
    case PROCESSOR_ARCHITECTURE_ARM64:
      return "aarch64";
    default:
      return "unknown";
  }
}

}  // namespace

std::optional<KernelIdentity> Kernel() {
  const auto version = TrueVersion();
  if (!version) return std::nullopt;
  SYSTEM_INFO system{};
  GetNativeSystemInfo(&system);
  return KernelIdentity{"Windows",
                        std::to_string(version->dwMajorVersion) + "." +
                            std::to_string(version->dwMinorVersion) + "." +
                            std::to_string(version->dwBuildNumber),
                        MachineName(system.wProcessorArchitecture)};
}

WindowsVersion OperatingSystemVersion() {
  const auto info = TrueVersion();
  if (!info) return {};
  WindowsVersion version{
      info->dwMajorVersion, info->dwMinorVersion, info->dwBuildNumber, info->wProductType, {}};
  for (const wchar_t* unit = info->szCSDVersion;
       unit < std::end(info->szCSDVersion) && *unit != L'\0'; ++unit) {
    version.servicePack.push_back(static_cast<char16_t>(*unit));
  }
  return version;
}

std::uint16_t ProcessorArchitecture() {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  return system.wProcessorArchitecture;
}

std::optional<std::string> OperatingSystemRelease() {
  return std::nullopt;
}

std::optional<std::string> ProcessorDescription() {
  return std::nullopt;
}

std::optional<std::uint64_t> PhysicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return status.ullTotalPhys;
}

std::optional<std::string> ExecutablePath() {
  std::array<char, MAX_PATH> buffer{};
  const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), n);
}

}  // namespace kodr::platform
