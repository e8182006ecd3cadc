// A unit's open and close: the transport open, the checks that the unit is the one
// registered, its limits entry, and the close that gives every channel back.
#include <array>
#include <mutex>

#include "dll/device_table.h"
#include "dll/unit/bus_connection.h"
#include "dll/unit/checks.h"
#include "dll/unit/limits.h"
#include "dll/unit/named_mutexes.h"
#include "dll/unit/stream_thread.h"
#include "dll/unit/transport.h"
#include "dll/unit/unit_device.h"
#include "kodr.h"
#include "protocol/unit_map.h"

namespace kodr::unit {

namespace {

namespace map = protocol::unit;

std::uint32_t Read(std::uint16_t handle, std::uint32_t address, std::span<std::uint8_t> out) {
  return TransportCode(transport::Read(handle, address, out));
}

// Checks that the opened unit is the registered one, then fills the context. Until the limits
// assignment the context is only read, so a failed check or read leaves it unchanged. With
// tableSettled true, the timeout already in the context is kept instead of being replaced by the
// model's default.
std::uint32_t Connect(UnitContext& unit, std::uint16_t handle, bool tableSettled) {
  if (!UnitDeviceInRange(unit.head.unitDevice)) return KODR_TRANSPORT_NO_DEVICE;
  if (handle > kMaxHandle) return KODR_TRANSPORT_HANDLE;
  std::array<std::uint8_t, 2> code{};
  if (const std::uint32_t r = Read(handle, map::kProductCodeAddress, code); r != 0) return r;
  const std::uint16_t productCode = protocol::Le16(code, 0);
  if (productCode != static_cast<std::uint16_t>(unit.head.productType)) {
    return KODR_DEVICE_MISMATCH;
  }
  std::array<std::uint8_t, 2> identity{};
  if (const std::uint32_t r = Read(
          handle, map::IdentityAddress(static_cast<std::uint16_t>(unit.head.unitDevice)), identity);
      r != 0) {
    return r;
  }
  // A registered product number of -1 accepts any unit; otherwise it must equal the second
  // identity byte, so 3 matches only a unit whose byte is 3.
  if (unit.head.productNumber != -1 && unit.head.productNumber != identity[1]) {
    return KODR_DEVICE_MISMATCH;
  }
  std::array<std::uint8_t, 2> status{};
  if (const std::uint32_t r = Read(handle, map::kStatusAddress, status); r != 0) return r;
  const bool restricted = (status[0] & map::kStatusRestricted) != 0;
  if (restricted) {
    std::array<std::uint8_t, 1> b{};
    if (const std::uint32_t r = Read(handle, map::kRestrictedAddress, b); r != 0) return r;
  }
  const auto model = FindModel(productCode);
  if (!model) return KODR_TRANSPORT_ACCESS;
  unit.limits = {*model, restricted};
  for (std::uint16_t c = 0; c < ChannelCount(unit, handle); ++c) {
    // Each record is reset under its own state mutex, the same lock Close holds while it
    // disconnects that channel.
    std::lock_guard lock(unit.channels[c].stateMutex);
    ResetChannelRecord(unit.channels[c], *model, !tableSettled);
  }
  if (!tableSettled) unit.timeoutMs = model->timeoutMs.fallback;
  return KODR_SUCCESS;
}

}  // namespace

void UnitDevice::PrepareState() {
  PrepareNamedMutexes();
  JoinAbandonedStreams();
}

// Builds the context from the stored settings, opens the transport and connects. The device
// pointer is assigned only on success, and from then on the new device holds the handle, which its
// Close gives back.
std::uint32_t UnitDevice::Open(std::size_t index, const DeviceRecord& record, EntryState& entry,
                               bool tableSettled, std::shared_ptr<Device>& device) {
  auto context = std::make_shared<UnitContext>(record.network, entry.unitSettings);
  const std::uint16_t handle = transport::Open(EncodeHead(*context), context->head.port);
  if (handle == 0) return KODR_FILE_CREATE;
  if (const std::uint32_t r = Connect(*context, handle, tableSettled); r != 0) {
    // No device exists yet to close this handle, so a failed connect must do it here or the handle
    // would stay open.
    transport::Close(handle);
    return r;
  }
  device = std::make_shared<UnitDevice>(index, record, entry, std::move(context), handle);
  return KODR_SUCCESS;
}

// Marks the unit closed, gives back its channels, joins leftover stream threads and only then
// closes the transport handle. The result is that of the transport close alone.
std::uint32_t UnitDevice::Close() {
  unit_.closed = true;
  // Out-of-range numbers skip the channel loop, but the transport is still closed and the settings
  // are still saved.
  if (HandleInRange(handle_) && UnitDeviceInRange(unit_.head.unitDevice)) {
    for (std::uint16_t c = 0; c < ChannelCount(unit_, handle_); ++c) {
      std::lock_guard lock(unit_.channels[c].stateMutex);
      DisconnectLocked(unit_, handle_, c);
      // What a refused disconnect left behind is given back here all the same, so that
      // no thread or socket of the unit outlives its close.
      ReleaseChannel(unit_.channels[c]);
    }
  }
  // Runs after the loop has let go of the last state mutex, so the join does not wait while
  // holding a channel's lock.
  JoinAbandonedStreams();
  const std::uint32_t r = TransportCode(transport::Close(handle_));
  // Saved even when the transport close fails; the next Open on this entry builds its context from
  // these settings.
  entry().unitSettings = unit_.Settings();
  return r;
}

}  // namespace kodr::unit
