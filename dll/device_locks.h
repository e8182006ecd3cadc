// Cross-process mutexes named per device: the work on one device is serialised between
// all processes, and a device that does not answer holds up nobody else's. Every wait
// for one has a bound, so a process stopped while it holds one (a debugger, a suspended
// job) costs the others that bound and a result code, never a hang.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dll/device_record.h"
#include "platform/named_mutex.h"

namespace kodr {

// The library lock covers the registry scans and the table's settling: a few reads of
// one file.
inline constexpr std::uint32_t kLibraryLockMs = 5000;
// The device lock covers opens and closes, the longest of which is a unit's close that
// meets a silent unit on each channel.
inline constexpr std::uint32_t kDeviceLockMs = 60000;

// What a call answers when it could not have a lock: 20003 when another process held it
// for the whole bound, 1 when there is nothing to lock with (no private lock directory).
std::uint32_t LockFailure(const platform::NamedMutexTimedLock& lock);

// Made at load, so that the unload's closes still find them.
void PrepareDeviceLocks();

// Opens and closes of the device (open counting included).
platform::NamedMutex& DeviceLock(const DeviceRecord& record);

// The owner blocks of the unit at this address and port: every process that connects,
// disconnects or resets one of its channels reads and then writes them, and two such
// changes must not interleave.
platform::NamedMutex& UnitOwnerLock(const std::array<std::uint8_t, 4>& address, std::uint16_t port);

}  // namespace kodr
