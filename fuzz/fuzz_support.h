// What the fuzz targets share: reading an input as a script of values, failing loudly on
// a broken property, comparing registry trees, and a loopback that hands the code under
// test a socket on which given bytes arrive and then the end of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "platform/registry_file.h"
#include "platform/socket.h"
#include "support/temp_dir.h"

namespace kodr::fuzz {

// A property every input must keep; a broken one ends the run as a crash would.
inline void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

// The input read front to back; past its end every value reads as zero, so any input is
// a whole script.
class FuzzInput {
 public:
  explicit FuzzInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool empty() const { return bytes_.empty(); }
  std::uint8_t Byte() {
    if (bytes_.empty()) return 0;
    const std::uint8_t b = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return b;
  }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
  std::uint32_t U32() { return U16() | (std::uint32_t{U16()} << 16); }
  // Up to n bytes, fewer when the input ends first.
  std::span<const std::uint8_t> Bytes(std::size_t n) {
    const auto taken = bytes_.first(n < bytes_.size() ? n : bytes_.size());
    bytes_ = bytes_.subspan(taken.size());
    return taken;
  }
  std::span<const std::uint8_t> Rest() { return Bytes(bytes_.size()); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// True when both trees hold the same keys and values, names and order included.
bool SameTree(const platform::RegistryTreeNode& a, const platform::RegistryTreeNode& b);

// Writing `tree` and reading it back gives a tree without a complaint, and writing and
// reading that one again changes nothing.
void CheckRegistryRoundTrip(const platform::RegistryTree& tree);

// Stream connections whose far end has already said everything it will say.
class Loopback {
 public:
  // At most this much is handed over, so that it fits the socket's buffer and the
  // writer never waits for the reader.
  static constexpr std::size_t kMaxBytes = 32 * 1024;

  Loopback();
  // The reading end of a fresh connection on which `bytes` (cut to kMaxBytes) arrive,
  // followed by the end of the stream.
  platform::Socket Deliver(std::span<const std::uint8_t> bytes);

 private:
  test::TempDir dir_;
  std::string path_;
  std::optional<platform::Socket> listener_;
};

}  // namespace kodr::fuzz
