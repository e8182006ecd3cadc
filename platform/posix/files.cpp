#include "platform/files.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

#include "platform/system.h"

namespace kodr::platform {

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

namespace {
// The build embeds "KODR-VERSIONINFO:FileVersion=<text>\n" in every versioned binary.
// The marker is kept reversed here so that this reader's own binary does not appear
// to carry a block.
std::string VersionMarker() {
  std::string m = "=noisreVeliF:OFNINOISREV-RDOK";
  std::reverse(m.begin(), m.end());
  return m;
}
constexpr std::size_t kMaxVersionText = 64;
}  // namespace

std::optional<std::string> ReadFileVersion(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string marker = VersionMarker();
  // Read in chunks and stop at the block: the version check runs at every open and the
  // block sits in the binary's read-only data, well before its end.
  constexpr std::size_t kChunk = 64 * 1024;
  std::string window;
  std::vector<char> chunk(kChunk);
  for (;;) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) return std::nullopt;
    window.append(chunk.data(), got);
    const auto at = window.find(marker);
    if (at != std::string::npos) {
      std::string text;
      std::size_t p = at + marker.size();
      for (;; ++p) {
        if (p == window.size()) {
          in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
          const auto more = static_cast<std::size_t>(in.gcount());
          if (more == 0) break;
          window.append(chunk.data(), more);
        }
        const char c = window[p];
        if (c == '\n' || c == '\0') break;
        if (text.size() == kMaxVersionText) return std::nullopt;
        text.push_back(c);
      }
      return text;
    }
    // Keep the tail that may hold the start of a marker cut by the chunk boundary.
    if (window.size() > marker.size()) window.erase(0, window.size() - marker.size());
  }
}

namespace {
LocalTime FromTime(time_t t) {
  tm parts{};
  ::localtime_r(&t, &parts);
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                   parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}
}  // namespace

std::optional<LocalTime> LastWriteTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FromTime(st.st_mtime);
}

LocalTime Now() {
  return FromTime(::time(nullptr));
}

std::optional<std::string> WorkingDirectory() {
  std::array<char, 4096> buffer{};
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::nullopt;
  return std::string(buffer.data());
}

std::optional<std::string> ModuleDirectory(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::nullopt;
  std::string file = info.dli_fname;
  const auto slash = file.rfind('/');
  if (slash == std::string::npos) return WorkingDirectory();
  return file.substr(0, slash);
}

std::string SystemDirectory(const void* address) {
  if (auto dir = Environment("KODR_SYSTEM_DIR"); dir && !dir->empty()) return *dir;
  return ModuleDirectory(address).value_or(".");
}

std::optional<std::string> WindowsDirectory() {
  return std::nullopt;
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

std::string SharedLibraryName(std::string_view base) {
  std::string name = "lib";
  for (const char c : base) {
    name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return name + ".so";
}

std::string DriverFileName(std::string_view base) {
  return "drivers/" + std::string(base) + ".sys";
}

// There is no 32-bit file-system view to leave here.
NativeFileSystemView::NativeFileSystemView() = default;
NativeFileSystemView::~NativeFileSystemView() = default;

}  // namespace kodr::platform
