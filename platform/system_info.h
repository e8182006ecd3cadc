// Facts about the machine that the diagnosis report describes: the operating system,
// the processors, the memory and the running program.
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

// Total physical memory in bytes; nullopt when it cannot be asked.
std::optional<std::uint64_t> PhysicalMemoryBytes();

// Absolute path of the running program's file.
std::optional<std::string> ExecutablePath();

}  // namespace kodr::platform
