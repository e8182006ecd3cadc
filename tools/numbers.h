// Whole numbers on the command line and in protocol text: all of the text, no sign, no
// prefix, within the type; and hex digits written out.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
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

// Upper-case hex digits, zero-padded to `digits` (at most 16); a longer value keeps all of
// its digits. Written by hand: a dump formats millions of these a second.
inline void AppendHex(std::string& out, std::uint32_t value, int digits) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  constexpr int kMaxDigits = 16;
  constexpr int kValueDigits = 8;
  char buffer[kMaxDigits];
  int width = std::clamp(digits, 1, kMaxDigits);
  while (width < kValueDigits && (value >> (4 * width)) != 0) ++width;
  for (int i = width - 1; i >= 0; --i, value >>= 4) buffer[i] = kDigits[value & 0xF];
  out.append(buffer, static_cast<std::size_t>(width));
}

// Decimal digits, as many as the value has.
inline void AppendDecimal(std::string& out, std::uint64_t value) {
  char buffer[20];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

}  // namespace kodr::tools
