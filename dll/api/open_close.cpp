// CanInit, CanExit and CanResetDevice: open counting and the hand-over to the device.
#include "dll/api/open_close.h"

#include <optional>

#include "dll/board/board_device.h"
#include "dll/device_locks.h"
#include "dll/device_table.h"
#include "dll/export_guard.h"
#include "dll/library_state.h"
#include "dll/registry_scan.h"
#include "dll/unit/unit_device.h"
#include "kodr.h"

namespace kodr {

std::uint32_t CloseDevice(const std::shared_ptr<Device>& device) {
  device->closing = true;
  device->notifier().Stop(true);
  const std::uint32_t r = device->Close();
  device->notifier().ClearAll();
  Table().Remove(*device);
  return r;
}

void CloseAtUnload(const std::shared_ptr<Device>& device) {
  // The process is leaving: its device is closed even when another process kept the
  // lock past the bound.
  const platform::NamedMutexTimedLock lock(DeviceLock(device->record()), kDeviceLockMs);
  CloseDevice(device);
}

}  // namespace kodr

using namespace kodr;

namespace {

// Opens the device at `index` of `records`, or counts one more open of it: the result,
// with `id` set on success; nullopt when it is a board whose driver does not answer,
// which is not in the table.
std::optional<std::uint32_t> OpenAt(const std::shared_ptr<const Records>& records,
                                    std::size_t index, std::int16_t& id) {
  const DeviceRecord& record = (*records)[index];
  const platform::NamedMutexTimedLock deviceLock(DeviceLock(record), kDeviceLockMs);
  if (!deviceLock.owns()) return LockFailure(deviceLock);
  if (const auto open = Table().At(index)) {
    ++open->openCount;
    id = record.deviceId;
    return KODR_SUCCESS;
  }
  const bool unit = record.kind() == Kind::kUnit;
  if (!unit && Table().Present(*records, index) == false) return std::nullopt;
  // A device no call could name could never be used or closed.
  if (!Addressable(*records, index)) {
    if (!unit && !Listed(*records, index)) return std::nullopt;
    return KODR_DEVICE_MISMATCH;
  }
  std::shared_ptr<Device> device;
  EntryState& entry = Table().State(index);
  std::uint32_t r = KODR_SUCCESS;
  switch (record.kind()) {
    case Kind::kUnsupported:
      if (!Listed(*records, index)) return std::nullopt;
      return KODR_NOT_SUPPORTED;
    case Kind::kUnit:
      r = unit::UnitDevice::Open(index, record, entry, State().tableSettled != 0, device);
      break;
    case Kind::kBoard:
      r = board::BoardDevice::Open(index, record, entry, device);
      // Its open is the board's presence check: a driver that does not answer it leaves
      // the board out of the table.
      if (r == KODR_FILE_CREATE) Table().SetPresent(*records, index, false);
      if (r != KODR_SUCCESS && !Listed(*records, index)) return std::nullopt;
      break;
  }
  if (r != KODR_SUCCESS) return r;
  Table().SetPresent(*records, index, true);
  {
    // A scan beside this open (none has settled the table yet) may have read another
    // registry meanwhile; the device then is not the one the table names here.
    const platform::NamedMutexTimedLock lock(State().mutex, kLibraryLockMs);
    if (!lock.owns()) {
      device->Close();
      return LockFailure(lock);
    }
    if (Table().records() != records) {
      device->Close();
      id = kNoDevice;
      return KODR_UNKNOWN_DEVICE_NAME;
    }
    Table().Install(device);
    State().tableSettled = 1;
  }
  id = record.deviceId;
  return KODR_SUCCESS;
}

}  // namespace

extern "C" uint32_t CanInit(const char* name, int16_t* id) noexcept {
  if (name == nullptr) return KODR_UNKNOWN_DEVICE_NAME;
  if (id == nullptr) return KODR_INVALID_BUFFER;
  return Guarded([&]() -> std::uint32_t {
    EnsureReady();
    // The library mutex covers the registry read only: no driver or unit is asked
    // anything while it is held.
    std::shared_ptr<const Records> records;
    {
      const platform::NamedMutexTimedLock lock(State().mutex, kLibraryLockMs);
      if (!lock.owns()) return LockFailure(lock);
      if (State().tableSettled == 0) ScanRegistry();
      records = Table().records();
    }
    // Of a name registered twice the first in the table counts, and a board without
    // its driver is not in it.
    for (auto index = FindByName(*records, name); index;
         index = FindByName(*records, name, *index + 1)) {
      if (const auto r = OpenAt(records, *index, *id)) return *r;
    }
    *id = kNoDevice;
    return KODR_UNKNOWN_DEVICE_NAME;
  });
}

extern "C" uint32_t CanExit(int16_t id) noexcept {
  return Guarded([&]() -> std::uint32_t {
    const auto device = Table().Find(id);
    if (!device) return KODR_INVALID_ID;
    const platform::NamedMutexTimedLock lock(DeviceLock(device->record()), kDeviceLockMs);
    if (!lock.owns()) return LockFailure(lock);
    // Closed by another thread while this one waited.
    if (Table().At(device->index()) != device) return KODR_INVALID_ID;
    if (device->openCount > 1) {
      --device->openCount;
      if (!ClosesAtFirstExit(device->record().deviceType)) return KODR_SUCCESS;
    }
    return CloseDevice(device);
  });
}

extern "C" uint32_t CanResetDevice(int16_t id) noexcept {
  return OnDevice(id, [](Device& d) {
    const std::uint32_t r = d.Reset();
    if (r == KODR_SUCCESS) d.entry().transmitTimeout = kDefaultTransmitTimeout;
    return r;
  });
}
