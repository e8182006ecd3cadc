// Driver requests to a board: one fixed-layout buffer per request, sent on the board's
// driver device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kodr.h"
#include "platform/driver_device.h"
#include "protocol/driver_requests.h"

namespace kodr::board {

// "\??\..." (object-manager form) becomes "\\?\..." (Win32 device form), in place.
template <std::size_t N>
void RewriteObjectManagerPath(std::array<char, N>& path) {
  if (path[0] == '\\' && path[1] == '?') path[1] = '\\';
}

// Asks for a request whose bytes the caller writes every one of itself.
struct Unfilled {};

template <typename Layout>
class BoardRequest {
 public:
  // Reserved bytes and fields not set go to the driver as zero.
  BoardRequest() : bytes_{} {}
  // Clearing a buffer that is written over at once costs as much as writing it.
  explicit BoardRequest(Unfilled) {}

  template <typename F>
  void Set(std::uint64_t value) {
    protocol::Put<F>(bytes_, value);
  }
  template <typename F>
  std::uint64_t Get() const {
    return protocol::Get<F>(bytes_);
  }
  std::array<std::uint8_t, Layout::kSize>& bytes() { return bytes_; }

  // 10002 when the call fails or the driver has not answered within timeoutMs, else the
  // driver's request result (which may itself be 10002: called() tells the two apart).
  std::uint32_t Send(platform::DriverDevice& driver, protocol::driver::Code code,
                     int timeoutMs = platform::kDriverRequestTimeoutMs) {
    called_ = driver.Control(static_cast<std::uint32_t>(code), bytes_, timeoutMs);
    if (!called_) return KODR_DRIVER_NOT_CALLABLE;
    return static_cast<std::uint32_t>(Get<typename Layout::Result>());
  }
  bool called() const { return called_; }

 private:
  std::array<std::uint8_t, Layout::kSize> bytes_;
  bool called_ = false;
};

}  // namespace kodr::board
