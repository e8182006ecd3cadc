// Cross-process mutexes named per device: the work on one device is serialised between
// all processes, and a device that does not answer holds up nobody else's.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "device_record.h"
#include "platform/named_mutex.h"

namespace kodr {

// Made at load, so that the unload's closes still find them.
void PrepareDeviceLocks();

// Opens and closes of the device (open counting included).
platform::NamedMutex& DeviceLock(const DeviceRecord& record);

// The owner blocks of the unit at this address and port: every process that connects,
// disconnects or resets one of its channels reads and then writes them, and two such
// changes must not interleave.
platform::NamedMutex& UnitOwnerLock(const std::array<std::uint8_t, 4>& address, std::uint16_t port);

}  // namespace kodr
