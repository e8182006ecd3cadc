// The board driver's device: opened by its device path, driven by control requests
// with one buffer serving as input and output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/event.h"

namespace kodr::platform {

// The bound on a driver exchange that is not an overlapped wait: the open's greeting,
// and every control request whose caller names no bound of its own. The driver answers
// those at once; a driver that does not is treated as gone.
inline constexpr int kDriverRequestTimeoutMs = 5000;

// The bound of a request that the driver itself may hold for `driverWaitMs` (a transmit
// waits up to its timeout): that wait and the usual bound on top.
inline constexpr int DriverBoundAfter(std::uint32_t driverWaitMs) {
  const std::uint64_t bound = std::uint64_t{driverWaitMs} + kDriverRequestTimeoutMs;
  return bound > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(bound);
}

class DriverDevice {
 public:
  // Opens the device; nullopt when nobody answers at `path`.
  static std::optional<DriverDevice> Open(const std::string& path);

  DriverDevice(DriverDevice&&) noexcept;
  DriverDevice& operator=(DriverDevice&&) noexcept;
  DriverDevice(const DriverDevice&) = delete;
  DriverDevice& operator=(const DriverDevice&) = delete;
  ~DriverDevice();

  // One control request; false when the call itself failed, also when the driver has not
  // answered within timeoutMs (that connection is then given up). The buffer holds the
  // driver's answer on return. Safe to call from several threads at once.
  bool Control(std::uint32_t code, std::span<std::uint8_t> buffer,
               int timeoutMs = kDriverRequestTimeoutMs);
  // Starts a request that completes later: when the driver answers (or the device is
  // closed) `event` is set, however long that takes. The answer's buffer is not handed
  // back.
  bool ControlOverlapped(std::uint32_t code, std::span<const std::uint8_t> buffer,
                         const std::shared_ptr<Event>& event);
  // True while a request started by ControlOverlapped has not completed: a wake of its
  // event with one still pending came from elsewhere (another device sharing the event,
  // or a stop).
  bool OverlappedPending();
  // Ends the requests started by ControlOverlapped without an answer: each completes
  // into its event at once, so only the thread that waits for it wakes. The device
  // stays open.
  void CancelOverlapped();
  // Closes the device and every request still pending on it.
  bool Close();

  struct Impl;  // opaque; named here so the platform's own completion code can hold it

 private:
  explicit DriverDevice(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace kodr::platform
