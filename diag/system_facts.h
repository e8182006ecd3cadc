// The report's facts that every platform answers alike through the seam: the physical
// memory, the clock, the running program, the installed files and the registered board
// IDs. Paths are UTF-8 here
// and in the process's 8-bit encoding at the seam.
#pragma once

#include "diag/report/report.h"

namespace kodr::diag {

class SystemFacts : public ReportFacts {
 public:
  std::optional<std::uint64_t> PhysicalMemoryBytes() override;
  std::optional<platform::LocalTime> LocalNow() override;
  std::string ProgramPath() override;
  bool FileExists(const std::string& path) override;
  std::optional<std::string> FileVersion(const std::string& path) override;
  std::optional<platform::LocalTime> FileTime(const std::string& path) override;
  // Of the CAN devices' subkeys of the device class key in order, the last whose
  // DeviceName matches; within it the later of BoardID and ModuleID in value order. Texts
  // beyond the report's field length are cut, texts beyond 100 bytes passed over.
  std::string BoardId(std::string_view deviceName) override;
};

}  // namespace kodr::diag
