// Closing a device: the end of CanExit, also used by the unload.
#pragma once

#include <cstdint>
#include <memory>

#include "dll/device.h"

namespace kodr {

// Ends the notification thread, closes the device and takes it out of the table; calls
// that find it meanwhile answer 10002, later ones 10001. Whatever the close answers, the
// device is gone afterwards and its open count with it. The device's lock held.
std::uint32_t CloseDevice(const std::shared_ptr<Device>& device);

// The unload's close of a device still open, whatever its count.
void CloseAtUnload(const std::shared_ptr<Device>& device);

}  // namespace kodr
