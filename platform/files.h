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
std::optional<LocalTime> LastWriteTime(const std::string& path);
LocalTime Now();

std::optional<std::string> WorkingDirectory();
// Directory of the loaded binary that holds `address`.
std::optional<std::string> ModuleDirectory(const void* address);
// KODR_SYSTEM_DIR when set, else the directory of the binary that holds `address`.
std::string SystemDirectory(const void* address);

std::string JoinPath(std::string_view directory, std::string_view name);
// File name of the shared library with this base name ("libkodr.so" for "kodr").
std::string SharedLibraryName(std::string_view base);
// Path of the driver file below the system directory ("drivers/kodr.sys").
std::string DriverFileName(std::string_view base);

}  // namespace kodr::platform
