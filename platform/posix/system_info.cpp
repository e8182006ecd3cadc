/*
 * Answers questions about the machine and the running program from uname, sysconf and text files
 * below /etc, /usr/lib and /proc. No result is kept between calls. A failed query comes back as
 * nullopt, or as the unknown architecture, so a caller has to handle both.
 */
#include "platform/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>

namespace kodr::platform {
namespace {

// Both files are a few kilobytes; a larger one is read only this far.
constexpr std::streamsize kMaxDescription = std::streamsize{1024} * 1024;

std::optional<std::string> ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(kMaxDescription), '\0');
  in.read(text.data(), kMaxDescription);
  // A file shorter than the buffer ends the read with eofbit and failbit set, which is the normal
  // case; only badbit means a real read error, and gcount gives the true length.
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

std::optional<KernelIdentity> Kernel() {
  utsname names{};
  if (::uname(&names) != 0) return std::nullopt;
  return KernelIdentity{names.sysname, names.release, names.machine};
}

std::optional<std::string> OperatingSystemRelease() {
  // The distribution's own file first, the vendor default where it has none.
  if (auto text = ReadText("/etc/os-release")) return text;
  return ReadText("/usr/lib/os-release");
}

std::optional<std::string> ProcessorDescription() {
  return ReadText("/proc/cpuinfo");
}

WindowsVersion OperatingSystemVersion() {
  return {};
}

std::uint16_t ProcessorArchitecture() {
  const auto kernel = Kernel();
  if (!kernel) return kArchitectureUnknown;
  const std::string& machine = kernel->machine;
  if (machine == "x86_64" || machine == "amd64") return kArchitectureX64;
  if (machine == "aarch64" || machine == "arm64") return kArchitectureArm64;
  if (machine == "ia64") return kArchitectureIa64;
  // Matches i386, i486, i586 and i686.
  if (machine.size() == 4 && machine[0] == 'i' && machine.ends_with("86")) return kArchitectureX86;
  return kArchitectureUnknown;
}

std::optional<std::uint64_t> PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf reports failure as -1, which the casts below would turn into a huge count.
  if (pages <= 0 || pageSize <= 0) return std::nullopt;
  // Widened before multiplying: where long has 32 bits, 1048576 pages of 4096 bytes would overflow
  // it.
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::optional<std::string> ExecutablePath() {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return std::nullopt;
  // readlink writes no terminating NUL, so the length has to come from its result.
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace kodr::platform
