// Device query and information: listing registered devices by position, and the
// board name, channel counts, revisions, firmware and serial number of an open device.
#include <algorithm>
#include <cstring>

#include "board_path.h"
#include "kodr.h"
#include "library_state.h"
#include "open_device.h"
#include "registry_scan.h"
#include "unit/unit.h"

using namespace kodr;
namespace driver = kodr::protocol::driver;

namespace {

// With the terminator, a board name takes up to 50 bytes of the caller's buffer, whose size is
// never passed in.
constexpr std::size_t kBoardNameChars = 49;
// Bounds the search in CanGetMaxChannels, which would otherwise depend on the position query to
// end it.
constexpr std::size_t kMaxPositions = 256;

// UTF-16 board names are ASCII in practice; other code units become '?'.
void NarrowName(const std::array<std::uint8_t, driver::BoardName::kSize>& bytes, char* out) {
  std::size_t n = 0;
  for (; n < kBoardNameChars; ++n) {
    const std::uint16_t unit = protocol::Le16(bytes, driver::BoardName::Name::At(n));
    // A zero unit ends the name early. A unit such as 0x00FC is not below 0x80 and is written as a
    // question mark, so one unit gives one character.
    if (unit == 0) break;
    out[n] = unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  out[n] = '\0';
}

// Positions count named entries only. With entries 0 and 2 named and entry 1 empty, position 1
// gives index 2.
std::optional<std::size_t> AtPosition(std::uint16_t position) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < kEntries; ++i) {
    if (Entry(i).deviceName[0] == '\0') continue;
    if (count++ == position) return i;
  }
  return std::nullopt;
}

}  // namespace

extern "C" uint32_t CanQueryDeviceName(int32_t index, char* name, char* board) {
  if (name == nullptr || board == nullptr) return KODR_INVALID_BUFFER;
  {
    // The lock covers the scan alone; CanInit and CanExit below take the same mutex for
    // themselves.
    platform::NamedMutexLock lock(State().mutex);
    if (State().tableSettled == 0) ScanRegistry();
  }
  // Only the low 16 bits count, read as signed: 0x10002 asks for position 2, while -1 and 0xFFFF
  // both become -1 and end the listing.
  const auto position = static_cast<std::int16_t>(index & 0xFFFF);
  if (position < 0) return KODR_NO_MORE_DEVICE;
  const auto at = AtPosition(static_cast<std::uint16_t>(position));
  if (!at) return KODR_NO_MORE_DEVICE;
  const DeviceEntry& entry = Entry(*at);
  // The name is written before the board is opened, so the caller has it even when the board
  // itself cannot be asked.
  std::memcpy(name, entry.deviceName.data(), std::strlen(entry.deviceName.data()) + 1);
  // These two types are answered from the model name in the table and are not opened.
  if (entry.deviceType == 3 || entry.deviceType == 20) {
    std::memcpy(board, entry.modelName.data(), std::strlen(entry.modelName.data()) + 1);
    return KODR_SUCCESS;
  }
  std::int16_t id = kNoDevice;
  const std::uint32_t r = CanInit(entry.deviceName.data(), &id);
  // These two codes reach the caller unchanged, so it can tell a device that is there but not
  // usable from the end of the list. CanGetMaxChannels relies on this to go on past a device in
  // use.
  if (r == KODR_IN_USE_BY_OTHER_PROCESS || r == KODR_VERSION_MISMATCH) return r;
  if (r != KODR_SUCCESS) return KODR_NO_MORE_DEVICE;
  BoardRequest<driver::BoardName> request;
  // The result is held until CanExit has run, so the open made above is given back on failure too.
  const std::uint32_t result = request.Send(Entry(*at), driver::Code::kBoardName);
  if (result == KODR_SUCCESS) NarrowName(request.bytes(), board);
  CanExit(id);
  if (result == KODR_DRIVER_NOT_CALLABLE) return result;
  return result == KODR_SUCCESS ? KODR_SUCCESS : KODR_NO_MORE_DEVICE;
}

extern "C" uint32_t CanGetMaxChannels(int16_t id, uint16_t* first, uint16_t* second) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  if (first == nullptr || second == nullptr) return KODR_INVALID_BUFFER;
  if (d->IsUnit()) return unit::GetMaxChannels(d->Unit(), d->TransportHandle(), first, second);
  // The driver wants the board's name, which only the position query tells.
  char name[kDeviceNameSize];
  char board[kPathSize];
  bool found = false;
  for (std::size_t p = 0; p < kMaxPositions && !found; ++p) {
    const std::uint32_t r = CanQueryDeviceName(static_cast<std::int32_t>(p), name, board);
    // A device held by another process is passed over and the search goes on; any other failure
    // ends it.
    if (r == KODR_IN_USE_BY_OTHER_PROCESS) continue;
    if (r != KODR_SUCCESS) return KODR_DEVICE_INFO_NOT_FOUND;
    found = std::strcmp(name, d->entry.deviceName.data()) == 0;
  }
  if (!found) return KODR_DEVICE_INFO_NOT_FOUND;
  using L = driver::ChannelCounts;
  BoardRequest<L> request;
  request.Set<L::Selector>(1);
  // The last unit of the name field is left unwritten. Going through unsigned char makes a
  // character of 0xE9 widen to 0x00E9 rather than 0xFFE9.
  for (std::size_t n = 0; n + 1 < driver::kBoardNameUnits && board[n] != '\0'; ++n) {
    protocol::PutLe16(request.bytes(), L::Name::At(n), static_cast<unsigned char>(board[n]));
  }
  if (const std::uint32_t r = request.Send(d->entry, driver::Code::kChannelCounts); r != 0) {
    return r;
  }
  *first = static_cast<std::uint16_t>(request.Get<L::First>());
  *second = static_cast<std::uint16_t>(request.Get<L::Second>());
  return KODR_SUCCESS;
}

// On a board, each value that has a pointer goes out with the request and is overwritten by the
// answer; a null pointer leaves its value out both ways. On a unit only v1 is passed on, so v2 and
// v3 stay as they were.
extern "C" uint32_t CanGetCurrentDeviceInfo(int16_t id, uint16_t type, int32_t* v1, int32_t* v2,
                                            int32_t* v3) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  if (d->IsUnit()) return unit::GetDeviceInfo(d->Unit(), d->TransportHandle(), type, v1);
  using L = driver::DeviceInfo;
  BoardRequest<L> request;
  request.Set<L::Type>(type);
  if (v1) request.Set<L::Value1>(static_cast<std::uint32_t>(*v1));
  if (v2) request.Set<L::Value2>(static_cast<std::uint32_t>(*v2));
  if (v3) request.Set<L::Value3>(static_cast<std::uint32_t>(*v3));
  if (const std::uint32_t r = request.Send(d->entry, driver::Code::kDeviceInfo); r != 0) return r;
  if (v1) *v1 = static_cast<std::int32_t>(request.Get<L::Value1>());
  if (v2) *v2 = static_cast<std::int32_t>(request.Get<L::Value2>());
  if (v3) *v3 = static_cast<std::int32_t>(request.Get<L::Value3>());
  return KODR_SUCCESS;
}

extern "C" uint32_t CanGetCurrentDeviceStrings(int16_t id, uint16_t type, char* s1, char* s2,
                                               char* s3) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  // The reverse of port access: here units answer and boards are refused.
  if (!d->IsUnit()) return KODR_NOT_SUPPORTED;
  return unit::GetDeviceStrings(d->Unit(), d->TransportHandle(), type, s1, s2, s3);
}
