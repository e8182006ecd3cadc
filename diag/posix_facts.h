// The report's facts on a POSIX system: the distribution and kernel, the processors
// from their cpuinfo description, the physical memory, and the installed files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diag/system_facts.h"
#include "platform/system_info.h"

namespace kodr::diag {

class PosixFacts final : public SystemFacts {
 public:
  // `systemDirectory` holds the library and, below it, the driver file.
  explicit PosixFacts(std::string systemDirectory);

  std::string OperatingSystemName() override;
  std::string ProcessorValue(int processor, ProcessorField field) override;
  std::vector<std::string> ExaminedFiles() override;

 private:
  std::string systemDirectory_;
  std::optional<platform::KernelIdentity> kernel_;
  std::vector<std::map<std::string, std::string>> processors_;
};

// "<distribution> <machine> (<kernel> <release>)" from an os-release text and the
// kernel's identity; the parts that are unknown are left out.
std::string LinuxSystemName(std::string_view osRelease,
                            const std::optional<platform::KernelIdentity>& kernel);

// The first processors of a cpuinfo text (at most `limit`), each as its key/value pairs.
std::vector<std::map<std::string, std::string>> ParseCpuInfo(std::string_view text,
                                                             std::size_t limit);

// One report property of a processor described by its cpuinfo pairs; `machine` names
// the architecture in the identifier.
std::string ProcessorProperty(const std::map<std::string, std::string>& processor,
                              ProcessorField field, std::string_view machine);

}  // namespace kodr::diag
