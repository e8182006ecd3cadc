// Files: existence, embedded version blocks, times, directories and names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kodr::platform {

bool FileExists(const std::string& path);

// FileVersion text of a binary's embedded version block; nullopt when the file cannot
// be read or carries no block.
std::optional<std::string> ReadFileVersion(const std::string& path);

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
// GetSystemDirectoryA names, elsewhere the directory of the binary that holds `address`.
std::string SystemDirectory(const void* address);
// The Windows directory (GetWindowsDirectoryA); nullopt where there is none, as on POSIX.
std::optional<std::string> WindowsDirectory();

std::string JoinPath(std::string_view directory, std::string_view name);
// File name of the shared library with this base name: "libkodr.so" for "kodr" and
// "librnx.so" for "RNX" here, "kodr.DLL" and "RNX.DLL" on Windows.
std::string SharedLibraryName(std::string_view base);
// Path of the driver file below the system directory ("drivers/kodr.sys", on Windows
// "drivers\kodr.SYS").
std::string DriverFileName(std::string_view base);

// While it lives, a 32-bit process on 64-bit Windows sees the real system directory
// instead of its 32-bit view; elsewhere it does nothing.
class NativeFileSystemView {
 public:
  NativeFileSystemView();
  ~NativeFileSystemView();
  NativeFileSystemView(const NativeFileSystemView&) = delete;
  NativeFileSystemView& operator=(const NativeFileSystemView&) = delete;

 private:
  // Used by the Windows implementation only.
  [[maybe_unused]] void* saved_ = nullptr;  // what turning the redirection off handed back
  [[maybe_unused]] bool off_ = false;
};

}  // namespace kodr::platform
