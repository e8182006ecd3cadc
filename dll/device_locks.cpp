#include "dll/device_locks.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "kodr.h"

namespace kodr {

namespace {

// Device names are any text; the mutex name carries them in hexadecimal so that every
// platform takes it as a plain name.
std::string MutexName(const char* prefix, const DeviceRecord& record) {
  std::string name = prefix;
  for (const char* c = record.deviceName.data(); *c != '\0'; ++c) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(*c));
    name += hex;
  }
  return name;
}

// One per registered device name and kind of work; they live as long as the process.
struct Locks {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<platform::NamedMutex>> byName;
};

Locks& AllLocks() {
  static Locks locks;
  return locks;
}

platform::NamedMutex& Lock(const std::string& name) {
  Locks& locks = AllLocks();
  std::lock_guard guard(locks.mutex);
  auto& lock = locks.byName[name];
  if (!lock) lock = std::make_unique<platform::NamedMutex>(name);
  return *lock;
}

}  // namespace

std::uint32_t LockFailure(const platform::NamedMutexTimedLock& lock) {
  return lock.wait() == platform::LockWait::kUnavailable
             ? std::uint32_t{KODR_RESOURCE}
             : std::uint32_t{KODR_IN_USE_BY_OTHER_PROCESS};
}

void PrepareDeviceLocks() {
  AllLocks();
}

platform::NamedMutex& DeviceLock(const DeviceRecord& record) {
  return Lock(MutexName("KODRDEVICE", record));
}

platform::NamedMutex& UnitOwnerLock(const std::array<std::uint8_t, 4>& address,
                                    std::uint16_t port) {
  char name[40];
  std::snprintf(name, sizeof name, "KODRUNITOWNER%02X%02X%02X%02X%04X", address[0], address[1],
                address[2], address[3], static_cast<unsigned>(port));
  return Lock(name);
}

}  // namespace kodr
