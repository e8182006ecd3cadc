#include "dll/version_check.h"

#include <array>
#include <vector>

#include "kodr.h"
#include "platform/files.h"

namespace kodr {

namespace {

// "1, 6, 0, 0" and "1.6.0.0" alike: '.' or ',' ends a part, blanks are skipped.
std::vector<long> VersionParts(const std::string& text) {
  std::vector<long> parts;
  std::string part;
  // Reads an optional sign and the digits after it, and stops at the first other character: "6b2"
  // gives 6, an empty part 0.
  auto flush = [&] {
    std::size_t i = 0;
    bool negative = false;
    if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
    long value = 0;
    for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
      // Digits past the ninth significant one are dropped, so the value fits a 32-bit long:
      // 1234567890 becomes 123456789.
      if (value < 100000000) value = value * 10 + (part[i] - '0');
    }
    parts.push_back(negative ? -value : value);
    part.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (c == '.' || c == ',') {
      flush();
    } else {
      part.push_back(c);
    }
  }
  // The last part has no separator behind it. The padding then turns "2.1" into 2, 1, 0, so that
  // CheckVersions can index three parts.
  flush();
  while (parts.size() < 3) parts.push_back(0);
  return parts;
}

}  // namespace

std::uint32_t CheckVersions(std::string_view base, const std::string& systemDirectory) {
  const platform::NativeFileSystemView view;
  std::string library = platform::JoinPath(systemDirectory, platform::SharedLibraryName(base));
  const std::string driver = platform::JoinPath(systemDirectory, platform::DriverFileName(base));
  if (auto cwd = platform::WorkingDirectory()) {
    const std::string local = platform::JoinPath(*cwd, platform::SharedLibraryName(base));
    if (platform::FileExists(local)) {
      library = local;
    } else if (!platform::FileExists(library)) {
      // Returned before the driver is looked for, so its absence goes unreported here.
      return KODR_SUCCESS;  // nothing to compare
    }
  }
  if (!platform::FileExists(driver)) return KODR_DRIVER_FILE_NOT_FOUND;
  const auto libraryVersion = platform::ReadFileVersion(library);
  if (!libraryVersion) return KODR_LIBRARY_VERSION_UNREADABLE;
  const auto driverVersion = platform::ReadFileVersion(driver);
  if (!driverVersion) return KODR_DRIVER_VERSION_UNREADABLE;
  const auto a = VersionParts(*libraryVersion);
  const auto b = VersionParts(*driverVersion);
  for (std::size_t i = 0; i < 3; ++i) {
    if (a[i] != b[i]) return KODR_VERSION_MISMATCH;
  }
  return KODR_SUCCESS;
}

}  // namespace kodr
