// Turning the text of an edit into the number a library parameter takes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kodr::sample {

// The edit text as an unsigned 32-bit number: leading white space skipped, one sign,
// in base 16 an optional 0x prefix, then digits up to the first other character. No
// digits give 0, a value beyond 32 bits gives 0xFFFFFFFF, "-" negates modulo 2^32.
std::uint32_t ParseNumber(std::string_view text, int base);

// The cuts to the widths of the library parameters.
inline std::uint16_t Low16(std::uint32_t value) {
  return static_cast<std::uint16_t>(value);
}
inline std::uint8_t Low8(std::uint32_t value) {
  return static_cast<std::uint8_t>(value);
}

// At most `bytes` bytes of UTF-8 text, never splitting a character.
std::string CutUtf8(std::string_view text, std::size_t bytes);

}  // namespace kodr::sample
