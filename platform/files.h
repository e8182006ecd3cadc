// Files: existence, embedded version blocks, times, directories and names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kodr::platform {

bool FileExists(const std::string& path);

// Files named from outside (the registry file, a configuration) are read whole, opened
// without waiting for a writer or a device, and only when they are regular files of at
// most `maxBytes`: a FIFO, a device or a directory fails at once. `error`, when given,
// gets the reason in words.
std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::string& path,
                                                         std::size_t maxBytes,
                                                         std::string* error = nullptr);

// How far into a binary the version block is looked for.
inline constexpr std::size_t kMaxVersionScanBytes = 256u << 20;

// FileVersion text of a binary's embedded version block; nullopt when the file cannot
// be read, is not a regular file or carries no block within its first
// kMaxVersionScanBytes.
std::optional<std::string> ReadFileVersion(const std::string& path);

// Makes the directory `path` (mode 0700; its parent must exist) unless it is there, and
// checks that it is a directory of this user's own, not a link, that no one else may
// write to, in a parent where no one else may swap it: a directory another user could
// fill or swap is refused. False with the reason (naming the owner) in `error`, when
// given.
bool MakePrivateDirectory(const std::string& path, std::string* error = nullptr);

// Why `path` must not be replaced by this user's program, or nullopt when it may: it is
// a link or not a regular file, belongs to another user, may be written by others, or
// lies in a directory where others may swap it. A missing file may be made.
std::optional<std::string> UnsafeToReplace(const std::string& path);

// Writes `content` to a new file beside `path` and renames it over `path`, so that a
// reader finds the old file or the new one, never a part of one. False with the reason
// in `error`; `path` is then unchanged.
bool ReplaceFileContent(const std::string& path, std::string_view content, std::string* error);

// An exclusive lock on a file, held while the object lives and dropped by the system
// when the process ends.
class FileLock {
 public:
  // Creates the file when missing (owner only, never through a link) and locks it
  // without waiting; nullopt with the reason when another holder has it or it cannot
  // be made.
  static std::optional<FileLock> TryLock(const std::string& path, std::string* error);

  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;  // a descriptor here, a file handle on Windows
};

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// Last write time in local time; nullopt when the file cannot be opened. On Windows in
// the two-second steps of the file system's DOS date and time form.
std::optional<LocalTime> LastWriteTime(const std::string& path);
LocalTime Now();

std::optional<std::string> WorkingDirectory();
// Directory of the loaded binary that holds `address`.
std::optional<std::string> ModuleDirectory(const void* address);
// KODR_SYSTEM_DIR when set, else the system directory: on Windows the one that
// GetSystemDirectoryA names, elsewhere the folder `kodr` beside the binary that holds
// `address` where there is one (an installed library), else that binary's directory.
std::string SystemDirectory(const void* address);
// The Windows directory (GetWindowsDirectoryA); nullopt where there is none, as on POSIX.
std::optional<std::string> WindowsDirectory();

std::string JoinPath(std::string_view directory, std::string_view name);
// File name of the shared library with this base name: "libkodr.so" for "kodr" and
// "librnx.so" for "RNX" here, "kodr.DLL" and "RNX.DLL" on Windows.
std::string SharedLibraryName(std::string_view base);
// The name a runtime package installs the library under, major version included
// ("libkodr.so.1"); on Windows the same as SharedLibraryName.
std::string RuntimeLibraryName(std::string_view base, unsigned major);
// Path of the driver file below the system directory ("drivers/kodr.sys", on Windows
// "drivers\kodr.SYS").
std::string DriverFileName(std::string_view base);

// While it lives, a 32-bit process on 64-bit Windows sees the real system directory
// instead of its 32-bit view; elsewhere it does nothing.
class NativeFileSystemView {
 public:
  NativeFileSystemView();
  // Windows' turns the redirection back on; only the POSIX one is empty.
  ~NativeFileSystemView();  // NOLINT(performance-trivially-destructible)
  NativeFileSystemView(const NativeFileSystemView&) = delete;
  NativeFileSystemView& operator=(const NativeFileSystemView&) = delete;

 private:
  // Used by the Windows implementation only.
  [[maybe_unused]] void* saved_ = nullptr;  // what turning the redirection off handed back
  [[maybe_unused]] bool off_ = false;
};

// Standard output takes bytes as they are: no line-end translation on Windows.
void BinaryStandardOutput();

}  // namespace kodr::platform
