// Driver requests to a board: one fixed-layout buffer per request, sent on the board's
// driver device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "device_table.h"
#include "kodr.h"
#include "protocol/driver_requests.h"

namespace kodr {

// "\??\..." (object-manager form) becomes "\\?\..." (Win32 device form), in place.
template <std::size_t N>
void RewriteObjectManagerPath(std::array<char, N>& path) {
  if (path[0] == '\\' && path[1] == '?') path[1] = '\\';
}

template <typename Layout>
class BoardRequest {
 public:
  template <typename F>
  void Set(std::uint64_t value) {
    protocol::Put<F>(bytes_, value);
  }
  template <typename F>
  std::uint64_t Get() const {
    return protocol::Get<F>(bytes_);
  }
  std::array<std::uint8_t, Layout::kSize>& bytes() { return bytes_; }

  // KODR_DRIVER_NOT_CALLABLE when the call fails or the driver has not answered within
  // timeoutMs, else the driver's request result.
  std::uint32_t Send(platform::DriverDevice* driver, protocol::driver::Code code,
                     int timeoutMs = platform::kDriverRequestTimeoutMs) {
    if (driver == nullptr ||
        !driver->Control(static_cast<std::uint32_t>(code), bytes_, timeoutMs)) {
      return KODR_DRIVER_NOT_CALLABLE;
    }
    return static_cast<std::uint32_t>(Get<typename Layout::Result>());
  }
  std::uint32_t Send(const DeviceEntry& entry, protocol::driver::Code code,
                     int timeoutMs = platform::kDriverRequestTimeoutMs) {
    return Send(entry.driver.get(), code, timeoutMs);
  }

 private:
  std::array<std::uint8_t, Layout::kSize> bytes_{};
};

}  // namespace kodr
