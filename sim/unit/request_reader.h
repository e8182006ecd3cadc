// The bytes of one connection to the unit, taken in as few receives as its peer's sends
// allow: a request that arrives whole costs one receive, and a request that arrives in
// pieces is put together whatever its division.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/socket.h"
#include "protocol/unit_stream.h"

namespace kodr::sim::unit {

class RequestReader {
 public:
  // The largest request of the protocol, and as much again of the one after it.
  static constexpr std::size_t kCapacity = 2 * protocol::stream::TransmitRequest::kFullSize;

  explicit RequestReader(platform::Socket& socket) : socket_(socket) {}

  // The next `size` bytes (at most kCapacity) once they are in, waiting up to timeoutMs
  // in all (-1: no limit); nothing when the connection ends or the time runs out. The
  // bytes stay valid until the next call.
  std::optional<std::span<const std::uint8_t>> Take(std::size_t size, int timeoutMs);
  // Bytes beyond what was taken are here or waiting in the socket.
  bool MoreWaiting() const;

 private:
  platform::Socket& socket_;
  std::array<std::uint8_t, kCapacity> buffer_{};
  std::size_t begin_ = 0;  // the first byte not yet taken
  std::size_t end_ = 0;    // one past the last byte received
};

}  // namespace kodr::sim::unit
