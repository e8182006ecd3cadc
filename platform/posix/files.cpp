#include "platform/files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/system.h"

namespace kodr::platform {

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

// A regular file open for reading. Opened non-blocking, so that a FIFO (which would wait
// for a writer) or a device opens at once and is then turned away by its type.
class RegularFile {
 public:
  RegularFile(const std::string& path, std::string* error) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      Fail(error, std::strerror(errno));
      return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      Fail(error, S_ISDIR(st.st_mode) ? "a directory, not a regular file" : "not a regular file");
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool valid() const { return fd_ >= 0; }
  // Appends up to `count` bytes; the number read, 0 at the end, -1 on an error.
  long ReadSome(std::vector<std::uint8_t>& into, std::size_t count) {
    const std::size_t at = into.size();
    into.resize(at + count);
    ssize_t n = -1;
    do {
      n = ::read(fd_, into.data() + at, count);
    } while (n < 0 && errno == EINTR);
    into.resize(at + static_cast<std::size_t>(n < 0 ? 0 : n));
    return static_cast<long>(n);
  }

 private:
  static void Fail(std::string* error, const char* why) {
    if (error != nullptr) *error = why;
  }
  int fd_ = -1;
};

constexpr std::size_t kChunk = 64 * 1024;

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

std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::string& path,
                                                         std::size_t maxBytes, std::string* error) {
  RegularFile file(path, error);
  if (!file.valid()) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (;;) {
    // One byte past the limit tells a file of exactly maxBytes from a larger one.
    const std::size_t room = maxBytes + 1 - bytes.size();
    const long n = file.ReadSome(bytes, std::min(room, kChunk));
    if (n == 0) return bytes;
    if (n < 0) {
      if (error != nullptr) *error = std::strerror(errno);
      return std::nullopt;
    }
    if (bytes.size() > maxBytes) {
      if (error != nullptr) *error = "larger than " + std::to_string(maxBytes) + " bytes";
      return std::nullopt;
    }
  }
}

std::optional<std::string> ReadFileVersion(const std::string& path) {
  RegularFile file(path, nullptr);
  if (!file.valid()) return std::nullopt;
  const std::string marker = VersionMarker();
  // Read in chunks and stop at the block: the version check runs at every open and the
  // block sits in the binary's read-only data, well before its end.
  std::vector<std::uint8_t> window;
  std::size_t scanned = 0;
  const auto more = [&] {
    if (scanned >= kMaxVersionScanBytes) return false;
    const long n = file.ReadSome(window, kChunk);
    if (n <= 0) return false;
    scanned += static_cast<std::size_t>(n);
    return true;
  };
  while (more()) {
    const std::string_view seen(reinterpret_cast<const char*>(window.data()), window.size());
    const auto at = seen.find(marker);
    if (at == std::string_view::npos) {
      // Keep the tail that may hold the start of a marker cut by the chunk boundary.
      if (window.size() > marker.size()) {
        window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(marker.size()));
      }
      continue;
    }
    std::string text;
    for (std::size_t p = at + marker.size();; ++p) {
      if (p == window.size() && !more()) break;
      const char c = static_cast<char>(window[p]);
      if (c == '\n' || c == '\0') break;
      if (text.size() == kMaxVersionText) return std::nullopt;
      text.push_back(c);
    }
    return text;
  }
  return std::nullopt;
}

bool MakePrivateDirectory(const std::string& path, std::string* error) {
  const auto fail = [&](std::string why) {
    if (error != nullptr) *error = path + ": " + why;
    return false;
  };
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(std::string("cannot create: ") + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return fail("is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return fail("is not a directory");
  if (st.st_uid != ::getuid()) return fail("belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail("others may write to it");
  return true;
}

std::optional<FileLock> FileLock::TryLock(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    if (error != nullptr) *error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  FileLock lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (error != nullptr) {
      *error = path + (errno == EWOULDBLOCK ? ": held by another process" : ": cannot lock");
    }
    return std::nullopt;
  }
  return lock;
}

FileLock::~FileLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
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

void BinaryStandardOutput() {}

}  // namespace kodr::platform
