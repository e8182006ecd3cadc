// CanInit, CanExit and CanResetDevice: open counting, the board's open, close and
// reset requests, and the hand-over to the unit path.
#include <cstring>

#include "board_path.h"
#include "device_table.h"
#include "kodr.h"
#include "library_state.h"
#include "open_device.h"
#include "platform/system.h"
#include "registry_scan.h"
#include "unit/unit.h"
#include "version_check.h"

namespace kodr {

namespace {

namespace driver = protocol::driver;
// A board is reached through entry.driver, so this handle only marks the entry as open; it must
// differ from kClosed, which CanInit tests.
constexpr std::intptr_t kBoardHandle = 0;

// Nameless entries are free slots and are passed over, so an empty name finds nothing. The length
// test rejects a longer name whose first kDeviceNameSize characters happen to equal a stored one.
std::optional<std::size_t> FindByName(const char* name) {
  for (std::size_t i = 0; i < kEntries; ++i) {
    const DeviceEntry& e = Entry(i);
    if (e.deviceName[0] == '\0') continue;
    if (std::strncmp(e.deviceName.data(), name, kDeviceNameSize) == 0 &&
        std::strlen(name) < kDeviceNameSize) {
      return i;
    }
  }
  return std::nullopt;
}

std::uint32_t SessionRequest(const DeviceEntry& entry, driver::Code code) {
  BoardRequest<driver::Session> request;
  request.Set<driver::Session::ProcessId>(State().processId);
  return request.Send(entry, code);
}

// The handle is marked closed first, so the entry does not show as open while its driver goes
// away. Close is called outright because another holder of the shared pointer would keep the
// object alive after the reset.
void DropDriver(DeviceEntry& entry) {
  entry.handle = kClosed;
  if (entry.driver) entry.driver->Close();
  entry.driver.reset();
}

// Versions are checked before the board is touched. The path is rewritten in place, inside the
// entry. The driver and handle are stored before the open request because Send works on the entry;
// a refused request takes both out again.
std::uint32_t OpenBoard(DeviceEntry& entry) {
  if (const std::uint32_t r = CheckVersions("kodr", State().systemDirectory); r != 0) return r;
  RewriteObjectManagerPath(entry.devicePath);
  auto device = platform::DriverDevice::Open(entry.devicePath.data());
  if (!device) return KODR_FILE_CREATE;
  entry.driver = std::make_shared<platform::DriverDevice>(std::move(*device));
  entry.handle = kBoardHandle;
  if (const std::uint32_t r = SessionRequest(entry, driver::Code::kOpen); r != 0) {
    DropDriver(entry);
    return r;
  }
  return KODR_SUCCESS;
}

// Two stages: the transport is opened, then the unit is connected over it. When the second fails,
// the transport is closed here, as the entry keeps no handle by which CanExit could do it later.
std::uint32_t OpenUnit(std::size_t index) {
  DeviceEntry& entry = Entry(index);
  unit::UnitContext& context = unit::Context(index);
  const auto handle = unit::Open(context);
  if (!handle) return KODR_FILE_CREATE;
  entry.handle = *handle;
  const std::uint32_t r = unit::Connect(context, *handle, State().tableSettled != 0);
  if (r != 0) {
    unit::CloseTransport(*handle);
    entry.handle = kClosed;
    return r;
  }
  return KODR_SUCCESS;
}

void ResetSlot(NotificationSlot& slot) {
  slot.control.reset();
  slot.event.reset();
  slot.ClearCallbacks();
}

}  // namespace

}  // namespace kodr

using namespace kodr;

extern "C" uint32_t CanInit(const char* name, int16_t* id) {
  if (name == nullptr) return KODR_UNKNOWN_DEVICE_NAME;
  if (id == nullptr) return KODR_INVALID_BUFFER;
  platform::NamedMutexLock lock(State().mutex);
  // The registry is read again on each call until a first open succeeds. From then on the table
  // stays as it is, because its entries carry live handles and open counts.
  if (State().tableSettled == 0) ScanRegistry();
  const auto index = FindByName(name);
  if (!index) {
    *id = kNoDevice;
    return KODR_UNKNOWN_DEVICE_NAME;
  }
  DeviceEntry& entry = Entry(*index);
  // A further open of an open device only raises the count; the driver or unit is not contacted.
  if (entry.handle != kClosed) {
    ++entry.openCount;
    *id = entry.deviceId;
    return KODR_SUCCESS;
  }
  std::uint32_t r = KODR_SUCCESS;
  switch (KindOf(entry)) {
    case Kind::kUnsupported: return KODR_NOT_SUPPORTED;
    case Kind::kUnit: r = OpenUnit(*index); break;
    case Kind::kBoard: r = OpenBoard(entry); break;
  }
  if (r != KODR_SUCCESS) return r;
  ResetSlot(Slot(*index));
  ++entry.openCount;
  *id = entry.deviceId;
  State().tableSettled = 1;
  return KODR_SUCCESS;
}

extern "C" uint32_t CanExit(int16_t id) {
  platform::NamedMutexLock lock(State().mutex);
  auto device = FindDevice(id);
  if (!device) return KODR_INVALID_ID;
  DeviceEntry& entry = device->entry;
  if (entry.openCount > 1) {
    --entry.openCount;
    // Types 3 and 10 are closed by the first exit whatever their count; for other types, a count
    // of 3 needs three exits before the device is closed.
    if (entry.deviceType != 3 && entry.deviceType != 10) return KODR_SUCCESS;
  }
  NotificationSlot& slot = Slot(device->index);
  // The notification thread ends before the driver or transport beneath it is closed.
  slot.StopThread();
  if (device->IsUnit()) {
    const std::uint32_t r = unit::Close(device->Unit(), device->TransportHandle());
    entry.handle = kClosed;
    if (r != KODR_SUCCESS) return r;
  } else {
    const std::uint32_t r = SessionRequest(entry, driver::Code::kClose);
    DropDriver(entry);
    if (r != KODR_SUCCESS) return r;
  }
  entry.openCount = 0;
  slot.ClearCallbacks();
  return KODR_SUCCESS;
}

extern "C" uint32_t CanResetDevice(int16_t id) {
  auto device = FindDevice(id);
  if (!device) return KODR_INVALID_ID;
  std::uint32_t r = KODR_SUCCESS;
  if (device->IsUnit()) {
    r = unit::Reset(device->Unit(), device->TransportHandle());
  } else {
    r = SessionRequest(device->entry, driver::Code::kReset);
  }
  if (r != KODR_SUCCESS) return r;
  // The transmit timeout returns to its default only once the device has accepted the reset; a
  // failed reset leaves the caller's setting.
  device->entry.transmitTimeout = kDefaultTransmitTimeout;
  return KODR_SUCCESS;
}
