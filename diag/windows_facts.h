// The report's facts on Windows: the version and processor architecture that Windows
// reports, the processors as its registry describes them, and the installed files below
// the library's system directory and, for the 32-bit view, the Windows directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diag/system_facts.h"
#include "platform/system_info.h"

namespace kodr::diag {

struct WindowsMachine {
  platform::WindowsVersion version;
  std::uint16_t architecture = platform::kArchitectureUnknown;
  std::string systemDirectory;   // UTF-8
  std::string windowsDirectory;  // UTF-8
};

// The machine the program runs on, with the library's system directory (in the
// process's 8-bit encoding, as binder.h's SystemDirectory gives it).
WindowsMachine RunningWindowsMachine(const std::string& systemDirectory);

class WindowsFacts final : public SystemFacts {
 public:
  explicit WindowsFacts(WindowsMachine machine) : machine_(std::move(machine)) {}

  std::string OperatingSystemName() override;
  // The registry value of the processor's key below
  // HKEY_LOCAL_MACHINE\HARDWARE\DESCRIPTION\System\CentralProcessor.
  std::string ProcessorValue(int processor, ProcessorField field) override;
  // busprobe.exe, kodr.dll and the driver file in and below the system directory, and on
  // x64 the library of the 32-bit view below the Windows directory as well.
  std::vector<std::string> ExaminedFiles() override;

 private:
  WindowsMachine machine_;
};

}  // namespace kodr::diag
