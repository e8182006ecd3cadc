// Whole numbers on the command line and in protocol text: all of the text, no sign, no
// prefix, within the type; and hex digits written out.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace kodr::tools {

template <typename T>
std::optional<T> ParseNumber(std::string_view text, int base = 10) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Upper-case hex digits, zero-padded to `digits`.
inline void AppendHex(std::string& out, std::uint32_t value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  out += buffer;
}

}  // namespace kodr::tools
