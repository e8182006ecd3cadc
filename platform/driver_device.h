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

class DriverDevice {
 public:
  // Opens the device; nullopt when nobody answers at `path`.
  static std::optional<DriverDevice> Open(const std::string& path);

  DriverDevice(DriverDevice&&) noexcept;
  DriverDevice& operator=(DriverDevice&&) noexcept;
  DriverDevice(const DriverDevice&) = delete;
  DriverDevice& operator=(const DriverDevice&) = delete;
  ~DriverDevice();

  // One control request; false when the call itself failed. The buffer holds the
  // driver's answer on return. Safe to call from several threads at once.
  bool Control(std::uint32_t code, std::span<std::uint8_t> buffer);
  // Starts a request that completes later: when the driver answers (or the device is
  // closed) `event` is set. The answer's buffer is not handed back.
  bool ControlOverlapped(std::uint32_t code, std::span<const std::uint8_t> buffer,
                         const std::shared_ptr<Event>& event);
  // True while a request started by ControlOverlapped has not completed: a wake of its
  // event with one still pending came from elsewhere (another device sharing the event,
  // or a stop).
  bool OverlappedPending();
  // Closes the device and every request still pending on it.
  bool Close();

  struct Impl;  // opaque; named here so the platform's own completion code can hold it

 private:
  explicit DriverDevice(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace kodr::platform
