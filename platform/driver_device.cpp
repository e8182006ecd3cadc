// What every platform's driver device shares: ownership of its implementation, which
// each platform completes in its own file.
#include "platform/driver_device.h"

namespace kodr::platform {

DriverDevice::DriverDevice(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
DriverDevice::DriverDevice(DriverDevice&&) noexcept = default;
DriverDevice& DriverDevice::operator=(DriverDevice&&) noexcept = default;
DriverDevice::~DriverDevice() {
  Close();
}

}  // namespace kodr::platform
