// The TCP form of a driver endpoint's device path.
#include <cctype>
#include <charconv>

#include "protocol/driver_frame.h"

namespace kodr::protocol::driver {

namespace {

// Up to `digits` decimal digits as a whole, no sign; nullopt otherwise or above `max`.
std::optional<unsigned> Decimal(std::string_view text, std::size_t digits, unsigned max) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The parser stops at the first character that is no digit, so "80x" is caught by the end check.
  // Leading zeros count as digits: "00080" passes as a port, "000080" does not.
  if (text.empty() || text.size() > digits || error != std::errc{} ||
      end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

// Only the text is folded, so the prefix must be given in lower case.
bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char above 127 may be.
    const auto a = static_cast<unsigned char>(text[i]);
    if (std::tolower(a) != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<TcpDevicePath> ParseTcpDevicePath(std::string_view path) {
  // "\\.\" or "\\?\", then "kodrsim\".
  if (path.size() < 4 || path[0] != '\\' || path[1] != '\\' || (path[2] != '.' && path[2] != '?') ||
      path[3] != '\\') {
    return std::nullopt;
  }
  path.remove_prefix(4);
  if (!StartsWithFolded(path, "kodrsim\\")) return std::nullopt;
  path.remove_prefix(8);
  // Splitting at the last colon leaves an earlier one in the address part, where the octet parser
  // refuses it.
  const auto colon = path.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = Decimal(path.substr(colon + 1), 5, 65535);
  if (!port || *port == 0) return std::nullopt;
  TcpDevicePath out;
  out.port = static_cast<std::uint16_t>(*port);
  std::string_view address = path.substr(0, colon);
  for (std::size_t i = 0; i < out.address.size(); ++i) {
    const bool last = i + 1 == out.address.size();
    const auto dot = address.find('.');
    // The first three parts must be followed by a dot and the fourth must not, so addresses with
    // three or five parts both fail here.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto octet = Decimal(address.substr(0, dot), 3, 255);
    if (!octet) return std::nullopt;
    out.address[i] = static_cast<std::uint8_t>(*octet);
    if (!last) address.remove_prefix(dot + 1);
  }
  return out;
}

// The result uses the "\\.\" prefix and lower case, whichever spelling was parsed.
// ParseTcpDevicePath reads it back to the same endpoint, except for port 0, which it refuses.
std::string FormatTcpDevicePath(const TcpDevicePath& endpoint) {
  std::string path = "\\\\.\\kodrsim\\";
  for (std::size_t i = 0; i < endpoint.address.size(); ++i) {
    if (i > 0) path.push_back('.');
    path += std::to_string(endpoint.address[i]);
  }
  return path + ":" + std::to_string(endpoint.port);
}

}  // namespace kodr::protocol::driver
