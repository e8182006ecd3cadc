// Facts about the machine that the diagnosis report describes: the operating system,
// the processors, the memory and the running program. Some are Windows's own numbers;
// POSIX answers them as far as they have a meaning there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kodr::platform {

struct KernelIdentity {
  std::string system;   // "Linux"
  std::string release;  // "6.1.0-18-amd64"
  std::string machine;  // "x86_64"
};
std::optional<KernelIdentity> Kernel();

// The operating system's description of itself in os-release form (KEY=value lines);
// nullopt when it offers none.
std::optional<std::string> OperatingSystemRelease();

// The processors' description in cpuinfo form (blocks of "key : value" lines, one block
// per logical processor); nullopt when it cannot be read.
std::optional<std::string> ProcessorDescription();

// The version Windows reports of itself through RtlGetVersion, which tells the truth
// where GetVersionEx answers what the program's manifest declares.
struct WindowsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint8_t productType = 0;  // 1 = workstation
  std::u16string servicePack;
};
// All zero where the function cannot be found, and on POSIX.
WindowsVersion OperatingSystemVersion();

// Processor architecture numbers as Windows gives them.
inline constexpr std::uint16_t kArchitectureX86 = 0;
inline constexpr std::uint16_t kArchitectureIa64 = 6;
inline constexpr std::uint16_t kArchitectureX64 = 9;
inline constexpr std::uint16_t kArchitectureArm64 = 12;
inline constexpr std::uint16_t kArchitectureUnknown = 0xFFFF;
// The architecture of the processor the programs run on (GetSystemInfo); on POSIX the
// number of the kernel's machine name.
std::uint16_t ProcessorArchitecture();

// Total physical memory in bytes; nullopt when it cannot be asked.
std::optional<std::uint64_t> PhysicalMemoryBytes();

// Absolute path of the running program's file.
std::optional<std::string> ExecutablePath();

}  // namespace kodr::platform
