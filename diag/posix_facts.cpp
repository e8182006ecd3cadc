/*
 * Turns the operating system, kernel and processor descriptions that the platform layer supplies
 * into strings for the report. The constructor parses the processor text once and keeps the result
 * for later ProcessorValue calls, while the os-release text is fetched on each OperatingSystemName
 * call. The parsing works on plain text and maps, apart from the class. A fact that is not found
 * becomes an empty string, not an error.
 */
#include "diag/posix_facts.h"

#include "diag/report/format.h"
#include "platform/files.h"

namespace kodr::diag {
namespace {

// Later processors are not stored, so ProcessorValue answers index 4 and above with an empty
// string.
constexpr std::size_t kMaxProcessors = 4;

// The result points into the storage of `s` and must not outlive it.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Calls `line` for each line of `text`.
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& line) {
  // A final line feed adds no empty line: "a\n" gives one call, "a\n\nb" gives three, the second
  // with an empty line.
  while (!text.empty()) {
    const auto end = text.find('\n');
    line(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The value of an os-release assignment: quotes removed, backslash escapes resolved.
std::string ShellValue(std::string_view raw) {
  // The size test keeps a lone quote from counting as its own partner, which would make size() - 2
  // wrap around.
  if (raw.size() < 2 || (raw.front() != '"' && raw.front() != '\'') || raw.back() != raw.front()) {
    return std::string(raw);
  }
  const bool escapes = raw.front() == '"';
  raw = raw.substr(1, raw.size() - 2);
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // The character after a backslash is taken as it is, so a\"b gives a"b; a backslash at the
    // very end stays.
    if (escapes && raw[i] == '\\' && i + 1 < raw.size()) ++i;
    value.push_back(raw[i]);
  }
  return value;
}

std::map<std::string, std::string> ParseOsRelease(std::string_view text) {
  std::map<std::string, std::string> values;
  ForEachLine(text, [&](std::string_view line) {
    line = Trim(line);
    const auto eq = line.find('=');
    if (line.empty() || line.front() == '#' || eq == std::string_view::npos) return;
    // Assignment lets the last of several equal keys win.
    values[std::string(line.substr(0, eq))] = ShellValue(line.substr(eq + 1));
  });
  return values;
}

std::string Lookup(const std::map<std::string, std::string>& values, const std::string& key) {
  const auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

}  // namespace

std::string LinuxSystemName(std::string_view osRelease,
                            const std::optional<platform::KernelIdentity>& kernel) {
  const auto release = ParseOsRelease(osRelease);
  std::string name = Lookup(release, "PRETTY_NAME");
  if (name.empty()) {
    name = Lookup(release, "NAME");
    const std::string version = Lookup(release, "VERSION");
    if (!name.empty() && !version.empty()) name += " " + version;
  }
  if (!kernel) return name;
  // The kernel's name then stands in for the distribution: "Linux x86_64 (Linux 6.1.0)".
  if (name.empty()) name = kernel->system;
  return Printf("%s %s (%s %s)", name.c_str(), kernel->machine.c_str(), kernel->system.c_str(),
                kernel->release.c_str());
}

std::vector<std::map<std::string, std::string>> ParseCpuInfo(std::string_view text,
                                                             std::size_t limit) {
  // Each processor's block begins with its "processor" line and ends at an empty line;
  // lines outside such a block describe the machine, not a processor.
  std::vector<std::map<std::string, std::string>> processors;
  bool inBlock = false;
  ForEachLine(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      // A line without a colon ends the block only when it is blank.
      inBlock = inBlock && !Trim(line).empty();
      return;
    }
    std::string key(Trim(line.substr(0, colon)));
    if (key == "processor") {
      // Past the limit this turns false, so the surplus block's lines are dropped instead of
      // landing in the last stored one.
      inBlock = processors.size() < limit;
      if (inBlock) processors.emplace_back();
    }
    // Unlike assignment, emplace keeps the first value of a repeated key.
    if (inBlock) processors.back().emplace(std::move(key), Trim(line.substr(colon + 1)));
  });
  return processors;
}

std::string ProcessorProperty(const std::map<std::string, std::string>& processor,
                              ProcessorField field, std::string_view machine) {
  // Printf's %s needs a terminated string, which a string_view does not guarantee.
  const std::string arch(machine);
  switch (field) {
    case ProcessorField::kName:
      return Lookup(processor, "model name");
    case ProcessorField::kIdentifier:
      // The keys present decide the form: family 6, model 158, stepping 10 on x86_64 gives "x86_64
      // Family 6 Model 158 Stepping 10".
      if (processor.contains("cpu family")) {
        return Printf("%s Family %s Model %s Stepping %s", arch.c_str(),
                      Lookup(processor, "cpu family").c_str(), Lookup(processor, "model").c_str(),
                      Lookup(processor, "stepping").c_str());
      }
      if (processor.contains("CPU architecture")) {
        return Printf("%s Family %s Model %s Revision %s", arch.c_str(),
                      Lookup(processor, "CPU architecture").c_str(),
                      Lookup(processor, "CPU part").c_str(),
                      Lookup(processor, "CPU revision").c_str());
      }
      return "";
    case ProcessorField::kVendor:
      if (processor.contains("vendor_id")) return Lookup(processor, "vendor_id");
      return Lookup(processor, "CPU implementer");
  }
  return "";
}

PosixFacts::PosixFacts(std::string systemDirectory)
    : systemDirectory_(std::move(systemDirectory)), kernel_(platform::Kernel()) {
  // Without a description the list stays empty, and every ProcessorValue call returns "".
  if (const auto cpuinfo = platform::ProcessorDescription()) {
    processors_ = ParseCpuInfo(*cpuinfo, kMaxProcessors);
  }
}

std::string PosixFacts::OperatingSystemName() {
  return LinuxSystemName(platform::OperatingSystemRelease().value_or(""), kernel_);
}

std::string PosixFacts::ProcessorValue(int processor, ProcessorField field) {
  if (processor < 0 || static_cast<std::size_t>(processor) >= processors_.size()) return "";
  // The conditional yields a temporary string that lives until the call has returned, long enough
  // for the view.
  return ProcessorProperty(processors_[static_cast<std::size_t>(processor)], field,
                           kernel_ ? kernel_->machine : "");
}

std::vector<std::string> PosixFacts::ExaminedFiles() {
  return {ProgramPath(), platform::JoinPath(systemDirectory_, platform::SharedLibraryName("kodr")),
          platform::JoinPath(systemDirectory_, platform::DriverFileName("kodr"))};
}

}  // namespace kodr::diag
