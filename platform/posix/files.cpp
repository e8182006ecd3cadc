#include "platform/files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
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

constexpr std::size_t kChunk = std::size_t{64} * 1024;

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

namespace {

std::string OwnerText(uid_t uid) {
  std::string text = "uid " + std::to_string(uid);
  std::array<char, 4096> buffer{};
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    text = "user " + std::string(found->pw_name) + " (" + text + ")";
  }
  return text;
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// What makes an entry (found by lstat) unfit to be this user's own: a link, the wrong
// kind, another owner, or write access for anyone else.
std::optional<std::string> Unfit(const struct stat& st, bool directory) {
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (directory && !S_ISDIR(st.st_mode)) return "is not a directory";
  if (!directory && !S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_uid != ::getuid()) return "belongs to " + OwnerText(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "may be written by others (mode " + ModeText(st.st_mode) + ")";
  }
  return std::nullopt;
}

// Whoever may rename entries in the parent could swap what we checked for their own;
// a shared directory with the sticky bit (/tmp) lets them rename only their own.
std::optional<std::string> ParentUnfit(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0) return parent + ": " + std::strerror(errno);
  if (st.st_uid != ::getuid() && st.st_uid != 0) {
    return "its directory " + parent + " belongs to " + OwnerText(st.st_uid);
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return "its directory " + parent + " may be changed by others (mode " + ModeText(st.st_mode) +
           ")";
  }
  return std::nullopt;
}

}  // namespace

bool MakePrivateDirectory(const std::string& path, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = path + ": " + why;
    return false;
  };
  if (auto why = ParentUnfit(path)) return fail(*why);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(std::string("cannot create: ") + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (auto why = Unfit(st, true)) return fail(*why);
  return true;
}

std::optional<std::string> UnsafeToReplace(const std::string& path) {
  if (auto why = ParentUnfit(path)) return path + ": " + *why;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return path + ": " + std::strerror(errno);
  }
  if (auto why = Unfit(st, false)) return path + ": " + *why;
  return std::nullopt;
}

bool ReplaceFileContent(const std::string& path, std::string_view content, std::string* error) {
  const auto fail = [&](const std::string& what) {
    if (error != nullptr) *error = path + ": " + what + ": " + std::strerror(errno);
    return false;
  };
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot create a file beside it");
  bool open = true;
  const auto abandon = [&](const char* what) {
    const int saved = errno;
    if (open) ::close(fd);
    ::unlink(temporary.c_str());
    errno = saved;
    return fail(what);
  };
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon("cannot write");
    done += static_cast<std::size_t>(n);
  }
  // Readable by the other users' processes that load the library, like any
  // configuration; written by this user only.
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) return abandon("cannot write");
  open = false;
  if (::close(fd) != 0) return abandon("cannot write");
  // A rename replaces the name itself: a link put there meanwhile is replaced, never
  // followed.
  if (::rename(temporary.c_str(), path.c_str()) != 0) return abandon("cannot replace");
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
  const std::string own = ModuleDirectory(address).value_or(".");
  // Installed, the library keeps its private files in a folder of its own beside it, out
  // of the linker's directory; a build tree has them beside the library.
  const std::string installed = JoinPath(own, "kodr");
  struct stat st {};
  return ::stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? installed : own;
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

std::string RuntimeLibraryName(std::string_view base, unsigned major) {
  return SharedLibraryName(base) + "." + std::to_string(major);
}

std::string DriverFileName(std::string_view base) {
  return "drivers/" + std::string(base) + ".sys";
}

// There is no 32-bit file-system view to leave here.
NativeFileSystemView::NativeFileSystemView() = default;
NativeFileSystemView::~NativeFileSystemView() = default;

void BinaryStandardOutput() {}

}  // namespace kodr::platform
