// The machine as Windows describes it. Windows keeps no os-release or cpuinfo text; the
// diagnosis program's Windows facts come from the registry and the version functions.
#include "platform/system_info.h"

#include <windows.h>

#include <array>

#include "platform/win32/handle.h"

namespace kodr::platform {

namespace {

// RtlGetVersion tells the true version, where GetVersionEx answers with what the
// program's manifest declares.
std::optional<OSVERSIONINFOW> TrueVersion() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleA("ntdll");
  if (ntdll == nullptr) return std::nullopt;
  const auto get = win32::ProcAs<RtlGetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion"));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (get == nullptr || get(&info) != 0) return std::nullopt;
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
