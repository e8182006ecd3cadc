// Device query and information: CanQueryDeviceName, CanGetMaxChannels,
// CanGetCurrentDeviceInfo, CanGetCurrentDeviceStrings. Listing registered devices by
// position, and the channel counts, revisions, firmware and serial number of an open
// device.
#include "dll/api/query.h"

#include <cstring>

#include "dll/board/board_device.h"
#include "dll/device_locks.h"
#include "dll/export_guard.h"
#include "dll/library_state.h"
#include "dll/registry_scan.h"
#include "kodr.h"

using namespace kodr;

namespace {

constexpr std::size_t kMaxPositions = 256;

void CopyText(char* to, const char* from) {
  std::memcpy(to, from, std::strlen(from) + 1);
}

// The board name of a registered board. A board this process holds open is asked as it
// is and stays open; any other is opened for the question and closed again.
std::uint32_t AskBoardName(std::size_t index, const DeviceRecord& record, char* board) {
  std::shared_ptr<Device> device = Table().At(index);
  const bool borrowed = device == nullptr;
  if (borrowed) {
    const std::uint32_t r = board::BoardDevice::Open(index, record, Table().State(index), device);
    if (r == KODR_IN_USE_BY_OTHER_PROCESS || r == KODR_VERSION_MISMATCH) return r;
    if (r != KODR_SUCCESS) return KODR_NO_MORE_DEVICE;
    // Without the lock the table stays unsettled, and the next open scans again.
    const platform::NamedMutexTimedLock lock(State().mutex, kLibraryLockMs);
    if (lock.owns()) State().tableSettled = 1;
  }
  auto* asBoard = dynamic_cast<board::BoardDevice*>(device.get());
  bool called = false;
  const std::uint32_t r =
      asBoard != nullptr ? asBoard->BoardName(board, called) : std::uint32_t{KODR_NO_MORE_DEVICE};
  if (borrowed) device->Close();
  if (!called) return KODR_DRIVER_NOT_CALLABLE;
  return r == KODR_SUCCESS ? KODR_SUCCESS : KODR_NO_MORE_DEVICE;
}

std::uint32_t QueryPosition(std::int32_t index, char* name, char* board) {
  std::shared_ptr<const Records> records = Table().records();
  // A settled table is never scanned again, so its records need no lock: a search by
  // board name over every position waits for nobody's scan.
  if (State().tableSettled == 0) {
    const platform::NamedMutexTimedLock lock(State().mutex, kLibraryLockMs);
    if (!lock.owns()) return LockFailure(lock);
    if (State().tableSettled == 0) ScanRegistry();
    records = Table().records();
  }
  const auto position = static_cast<std::int16_t>(index & 0xFFFF);
  if (position < 0) return KODR_NO_MORE_DEVICE;
  // Positions count the devices in the table: boards whose driver answers, and units.
  std::size_t at = 0;
  for (std::int16_t seen = -1; at < records->size(); ++at) {
    if (Listed(*records, at) && ++seen == position) break;
  }
  if (at == records->size()) return KODR_NO_MORE_DEVICE;
  const DeviceRecord& record = (*records)[at];
  CopyText(name, record.deviceName.data());
  if (NamedByModel(record.deviceType)) {
    CopyText(board, record.modelName.data());
    return KODR_SUCCESS;
  }
  const platform::NamedMutexTimedLock lock(DeviceLock(record), kDeviceLockMs);
  if (!lock.owns()) return LockFailure(lock);
  return AskBoardName(at, record, board);
}

}  // namespace

namespace kodr {

bool FindBoardName(const char* deviceName, char* board) {
  char name[kDeviceNameSize];
  for (std::size_t p = 0; p < kMaxPositions; ++p) {
    const std::uint32_t r = QueryPosition(static_cast<std::int32_t>(p), name, board);
    if (r == KODR_IN_USE_BY_OTHER_PROCESS) continue;
    if (r != KODR_SUCCESS) return false;
    if (std::strcmp(name, deviceName) == 0) return true;
  }
  return false;
}

}  // namespace kodr

extern "C" uint32_t CanQueryDeviceName(int32_t index, char* name, char* board) noexcept {
  if (name == nullptr || board == nullptr) return KODR_INVALID_BUFFER;
  return Guarded([&] {
    EnsureReady();
    return QueryPosition(index, name, board);
  });
}

extern "C" uint32_t CanGetMaxChannels(int16_t id, uint16_t* first, uint16_t* second) noexcept {
  return OnDevice(id, [&](Device& d) -> std::uint32_t {
    if (first == nullptr || second == nullptr) return KODR_INVALID_BUFFER;
    std::uint16_t a = 0;
    std::uint16_t b = 0;
    const std::uint32_t r = d.GetMaxChannels(a, b);
    if (r != KODR_SUCCESS) return r;
    *first = a;
    *second = b;
    return KODR_SUCCESS;
  });
}

extern "C" uint32_t CanGetCurrentDeviceInfo(int16_t id, uint16_t type, int32_t* v1, int32_t* v2,
                                            int32_t* v3) noexcept {
  return OnDevice(id, [&](Device& d) { return d.GetDeviceInfo(type, v1, v2, v3); });
}

extern "C" uint32_t CanGetCurrentDeviceStrings(int16_t id, uint16_t type, char* s1, char* s2,
                                               char* s3) noexcept {
  return OnDevice(id, [&](Device& d) { return d.GetDeviceStrings(type, s1, s2, s3); });
}
