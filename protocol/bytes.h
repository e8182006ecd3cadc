// Explicit byte order for every wire and request layout: fields are read and written
// byte by byte, never by casting memory, so the layouts hold on any host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kodr::protocol {

// A field of a fixed layout: its offset and width in bytes.
template <std::size_t Offset, std::size_t Width>
struct Field {
  static constexpr std::size_t offset = Offset;
  static constexpr std::size_t width = Width;
  static constexpr std::size_t end = Offset + Width;
};

// An array of equal elements starting at Offset.
template <std::size_t Offset, std::size_t ElementWidth, std::size_t Count>
struct ArrayField {
  static constexpr std::size_t offset = Offset;
  static constexpr std::size_t elementWidth = ElementWidth;
  static constexpr std::size_t count = Count;
  static constexpr std::size_t end = Offset + ElementWidth * Count;
  static constexpr std::size_t At(std::size_t index) { return Offset + ElementWidth * index; }
};

inline std::uint64_t LoadLe(const std::uint8_t* p, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = width; i > 0; --i) v = (v << 8) | p[i - 1];
  return v;
}

inline void StoreLe(std::uint8_t* p, std::size_t width, std::uint64_t v) {
  for (std::size_t i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t LoadBe32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

inline void StoreBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

inline std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(LoadLe(b.data() + at, 2));
}
inline std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(LoadLe(b.data() + at, 4));
}
inline std::uint64_t Le64(std::span<const std::uint8_t> b, std::size_t at) {
  return LoadLe(b.data() + at, 8);
}
inline void PutLe16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  StoreLe(b.data() + at, 2, v);
}
inline void PutLe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  StoreLe(b.data() + at, 4, v);
}
inline void PutLe64(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
  StoreLe(b.data() + at, 8, v);
}

// Typed access to a Field of a layout; the field's width decides how many bytes move.
template <typename F>
std::uint64_t Get(std::span<const std::uint8_t> b) {
  static_assert(F::width <= 8);
  return LoadLe(b.data() + F::offset, F::width);
}
template <typename F>
void Put(std::span<std::uint8_t> b, std::uint64_t v) {
  static_assert(F::width <= 8);
  StoreLe(b.data() + F::offset, F::width, v);
}

}  // namespace kodr::protocol
