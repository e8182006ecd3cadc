// Cross-process mutexes named per device: the work on one device is serialised between
// all processes, and a device that does not answer holds up nobody else's.
#pragma once

#include <string>

#include "device_record.h"
#include "platform/named_mutex.h"

namespace kodr {

// Made at load, so that the unload's closes still find them.
void PrepareDeviceLocks();

// Opens and closes of the device (open counting included).
platform::NamedMutex& DeviceLock(const DeviceRecord& record);

// A board's transmit requests, so their order on the board is kept.
platform::NamedMutex& TransmitLock(const DeviceRecord& record);

}  // namespace kodr
