// The report pass: every line of the diagnosis report in its order, from the surveyed
// devices and the facts that providers give about the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diag/report/survey.h"
#include "diag/report/texts.h"
#include "platform/files.h"
#include "platform/system_info.h"

namespace kodr::diag {

enum class ProcessorField { kName, kIdentifier, kVendor };

// What the report says about the machine. Substitute providers with fixed facts test
// every branch; the program's own providers ask the running system.
class ReportFacts {
 public:
  virtual ~ReportFacts() = default;
  virtual std::string OperatingSystemName() = 0;
  // One described property of processor 0 to 3; empty when it has none.
  virtual std::string ProcessorValue(int processor, ProcessorField field) = 0;
  virtual std::optional<std::uint64_t> PhysicalMemoryBytes() = 0;
  virtual std::optional<platform::LocalTime> LocalNow() = 0;
  virtual std::string ProgramPath() = 0;
  // The installed files the report examines, as paths, in report order.
  virtual std::vector<std::string> ExaminedFiles() = 0;
  virtual bool FileExists(const std::string& path) = 0;
  // FileVersion text of the file's version block; nullopt when it has none.
  virtual std::optional<std::string> FileVersion(const std::string& path) = 0;
  // Last write time in local time; nullopt when the file cannot be opened.
  virtual std::optional<platform::LocalTime> FileTime(const std::string& path) = 0;
  // The board ID registered for a device, name and ID in the process's 8-bit encoding;
  // empty when none is.
  virtual std::string BoardId(std::string_view deviceName) = 0;
};

// Where the report's lines go, and whom the pass asks whether to stop early.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void WriteLine(const std::string& line) = 0;
  virtual bool ProgramEnding() = 0;
};

struct ReportInput {
  const std::vector<DeviceRecord>& devices;
  const DeviceRecord& selected;
  const StringTable& texts;
};

// Writes the report line by line; false when it stopped at a checkpoint because the
// program is ending.
bool WriteReport(const ReportInput& input, ReportFacts& facts, ReportSink& sink);

// Version text of a file as the report shows it: its FileVersion, "--.--" for a file
// without version block, empty for a missing file.
std::string VersionText(ReportFacts& facts, const std::string& path);

// The operating-system line's name for a Windows version and processor architecture.
std::string WindowsSystemName(const platform::WindowsVersion& version, std::uint16_t architecture);

}  // namespace kodr::diag
