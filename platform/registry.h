// Read access to the registry (HKEY_LOCAL_MACHINE). On POSIX the registry is a file in
// the regedit export format: KODR_REGISTRY, else /etc/kodr/registry.reg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kodr::platform {

enum class RegistryType : std::uint32_t {
  kNone = 0,
  kString = 1,        // REG_SZ
  kExpandString = 2,  // REG_EXPAND_SZ
  kBinary = 3,        // REG_BINARY
  kDword = 4,         // REG_DWORD
  kMultiString = 7,   // REG_MULTI_SZ
  kQword = 11,        // REG_QWORD
};

struct RegistryValue {
  RegistryType type = RegistryType::kNone;
  // The bytes as RegQueryValueExA delivers them: a string in the 8-bit encoding (UTF-8
  // here) with its terminating NUL, a dword as 4 little-endian bytes.
  std::vector<std::uint8_t> data;
};

class RegistryTreeNode;

class RegistryKey {
 public:
  // Opens a key below HKEY_LOCAL_MACHINE by its backslash path, letter case ignored.
  // nullopt when the registry file is missing or unreadable, or the key does not exist.
  static std::optional<RegistryKey> OpenLocalMachine(std::string_view path);

  std::optional<RegistryKey> OpenSubkey(std::string_view name) const;
  // Name of the subkey at `index` in Windows order (sorted, letter case ignored);
  // nullopt past the last.
  std::optional<std::string> SubkeyName(std::uint32_t index) const;
  // Name of the value at `index` in stored order (on POSIX the order of the registry
  // file); nullopt past the last. "" names the default value.
  std::optional<std::string> ValueName(std::uint32_t index) const;
  // The value, or nullopt when it is missing or its data would not fit `capacity` bytes.
  std::optional<RegistryValue> QueryValue(std::string_view name, std::size_t capacity) const;
  // A text value (string or expandable string) up to its first NUL, in the 8-bit
  // encoding; nullopt when it is missing, not text, or more than `capacity` bytes.
  std::optional<std::string> QueryText(std::string_view name, std::size_t capacity) const;
  // A dword value; nullopt when it is missing or not a dword.
  std::optional<std::uint32_t> QueryDword(std::string_view name) const;

 private:
  RegistryKey(std::shared_ptr<const void> owner, const RegistryTreeNode* node)
      : owner_(std::move(owner)), node_(node) {}
  std::shared_ptr<const void> owner_;  // keeps the parsed file alive
  const RegistryTreeNode* node_ = nullptr;
};

// Path of the registry file in use (POSIX only: Windows reads its own registry).
std::string RegistryFilePath();
// The registry as messages name it: "the registry file PATH" here, "the registry" on
// Windows.
std::string RegistryName();
// Why the registry cannot be read at all, in words that name it; nullopt when it can.
std::optional<std::string> RegistryUnreadable();
// A class key export is a few kilobytes; a registry file beyond this is not one and
// counts as unreadable rather than being loaded into memory.
inline constexpr std::size_t kMaxRegistryFileBytes = 16u << 20;

}  // namespace kodr::platform
