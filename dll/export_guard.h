// What every exported function runs in: no C++ exception across the C boundary (an
// allocation failure answers 3, anything else 1).
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "dll/device.h"
#include "dll/device_table.h"
#include "kodr.h"

namespace kodr {

// Binds the transport library once, at the first CanInit or CanQueryDeviceName rather
// than at load, so that no library is loaded from inside the platform's loader. Every
// other call needs an open device, which CanInit made.
void EnsureReady();

template <typename Body>
std::uint32_t Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return KODR_MEMORY;
  } catch (...) {
    return KODR_RESOURCE;
  }
}

// The start of every call that takes a device identifier: the open device, else 10001,
// or 10002 while it is being closed. The device stays alive for the whole call.
template <typename Body>
std::uint32_t OnDevice(std::int16_t id, Body&& body) noexcept {
  return Guarded([&]() -> std::uint32_t {
    const std::shared_ptr<Device> device = Table().Find(id);
    if (!device) return KODR_INVALID_ID;
    if (device->closing) return KODR_DRIVER_NOT_CALLABLE;
    return body(*device);
  });
}

}  // namespace kodr
