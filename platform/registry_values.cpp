// The typed readers, alike on every platform: they only interpret what QueryValue gives.
#include <algorithm>

#include "platform/registry.h"
#include "protocol/bytes.h"

namespace kodr::platform {

// Turns raw registry values into text or a 32-bit number, and gives nullopt when QueryValue yields
// nothing or the type is another one. Text ends at the first NUL, or at the end of the data when
// there is none.
std::optional<std::string> RegistryKey::QueryText(std::string_view name,
                                                  std::size_t capacity) const {
  const auto value = QueryValue(name, capacity);
  if (!value ||
      (value->type != RegistryType::kString && value->type != RegistryType::kExpandString)) {
    return std::nullopt;
  }
  const auto& d = value->data;
  return std::string(d.begin(), std::find(d.begin(), d.end(), std::uint8_t{0}));
}

std::optional<std::uint32_t> RegistryKey::QueryDword(std::string_view name) const {
  constexpr std::size_t kDwordBytes = 4;
  const auto value = QueryValue(name, kDwordBytes);
  // Le32 is reached only with exactly four bytes; shorter data counts as no value.
  if (!value || value->type != RegistryType::kDword || value->data.size() != kDwordBytes) {
    return std::nullopt;
  }
  return protocol::Le32(value->data, 0);
}

}  // namespace kodr::platform
