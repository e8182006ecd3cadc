// The registry through RegOpenKeyExA, RegEnumKeyExA, RegEnumValueA and RegQueryValueExA. A key
// holds its HKEY in the owner, which closes it when the last copy goes.
#include "platform/registry.h"

#include <windows.h>

#include <array>
#include <vector>

namespace kodr::platform {

namespace {

// Key names are at most 255 characters, value names at most 16383.
constexpr DWORD kMaxKeyName = 256;
// Both sizes leave room for the terminating null character.
constexpr DWORD kMaxValueName = 16384;

// The owner keeps the key as a pointer to const void, so the const is cast away to get the HKEY
// back. The caller only borrows it and must not close it.
HKEY Native(const std::shared_ptr<const void>& owner) {
  return static_cast<HKEY>(const_cast<void*>(owner.get()));
}

// Only a key that was opened here may be passed in, because the deleter closes whatever it was
// given.
std::shared_ptr<const void> Own(HKEY key) {
  return std::shared_ptr<const void>(static_cast<void*>(key), [](const void* k) {
    RegCloseKey(static_cast<HKEY>(const_cast<void*>(k)));
  });
}

std::optional<HKEY> OpenRead(HKEY parent, std::string_view path) {
  HKEY key = nullptr;
  // A view need not end in a null character, so the path is copied into a string that lives until
  // the call returns.
  if (RegOpenKeyExA(parent, std::string(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return key;
}

}  // namespace

std::string RegistryName() {
  return "the registry";
}

// The system's own registry is always there to be read.
std::optional<std::string> RegistryUnreadable() {
  return std::nullopt;
}

std::optional<RegistryKey> RegistryKey::OpenLocalMachine(std::string_view path) {
  const auto key = OpenRead(HKEY_LOCAL_MACHINE, path);
  if (!key) return std::nullopt;
  return RegistryKey(Own(*key), nullptr);
}

std::optional<RegistryKey> RegistryKey::OpenSubkey(std::string_view name) const {
  const auto key = OpenRead(Native(owner_), name);
  if (!key) return std::nullopt;
  return RegistryKey(Own(*key), nullptr);
}

// Indexes start at 0. Past the last subkey the result is nullopt, the same as for any other
// failure.
std::optional<std::string> RegistryKey::SubkeyName(std::uint32_t index) const {
  std::array<char, kMaxKeyName> name{};
  // Goes in as the buffer size including the terminator and comes back as the length of the name
  // without it.
  DWORD length = kMaxKeyName;
  if (RegEnumKeyExA(Native(owner_), index, name.data(), &length, nullptr, nullptr, nullptr,
                    nullptr) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::string(name.data(), length);
}

std::optional<std::string> RegistryKey::ValueName(std::uint32_t index) const {
  std::vector<char> name(kMaxValueName);
  DWORD length = kMaxValueName;
  if (RegEnumValueA(Native(owner_), index, name.data(), &length, nullptr, nullptr, nullptr,
                    nullptr) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::string(name.data(), length);
}

std::optional<RegistryValue> RegistryKey::QueryValue(std::string_view name,
                                                     std::size_t capacity) const {
  RegistryValue value;
  value.data.resize(capacity);
  DWORD type = 0;
  // Goes in as the room available and comes back as the bytes stored: a 4-byte number read with
  // capacity 64 leaves 4 bytes of data. With a nonzero capacity, a value that does not fit gives
  // nullopt, not a cut value.
  auto size = static_cast<DWORD>(capacity);
  if (RegQueryValueExA(Native(owner_), std::string(name).c_str(), nullptr, &type, value.data.data(),
                       &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.type = static_cast<RegistryType>(type);
  value.data.resize(size);
  return value;
}

}  // namespace kodr::platform
