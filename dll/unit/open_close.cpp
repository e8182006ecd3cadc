// The unit side of CanInit and CanExit: the transport open, the checks that the unit is
// the one registered, its limits entry, and the close that gives every channel back.
#include <array>
#include <mutex>

#include "kodr.h"
#include "protocol/unit_map.h"
#include "unit/bus_connection.h"
#include "unit/checks.h"
#include "unit/limits.h"
#include "unit/named_mutexes.h"
#include "unit/stream_thread.h"
#include "unit/transport.h"
#include "unit/unit.h"

namespace kodr::unit {

namespace {

namespace map = protocol::unit;

std::uint32_t Read(std::uint16_t handle, std::uint32_t address, std::span<std::uint8_t> out) {
  return TransportCode(transport::Read(handle, address, out));
}

}  // namespace

void PrepareState() {
  PrepareNamedMutexes();
  JoinAbandonedStreams();
}

std::optional<std::uint16_t> Open(UnitContext& unit) {
  const auto head = EncodeHead(unit);
  const std::uint16_t handle = transport::Open(head, unit.head.port);
  if (handle == 0) return std::nullopt;
  return handle;
}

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
    std::lock_guard lock(unit.channels[c].stateMutex);
    ResetChannelRecord(unit.channels[c], *model, !tableSettled);
  }
  if (!tableSettled) unit.timeoutMs = model->timeoutMs.fallback;
  return KODR_SUCCESS;
}

void CloseTransport(std::uint16_t handle) {
  transport::Close(handle);
}

std::uint32_t Close(UnitContext& unit, std::uint16_t handle) {
  unit.closed = true;
  if (HandleInRange(handle) && UnitDeviceInRange(unit.head.unitDevice)) {
    for (std::uint16_t c = 0; c < ChannelCount(unit, handle); ++c) {
      std::lock_guard lock(unit.channels[c].stateMutex);
      DisconnectLocked(unit, handle, c);
      // What a refused disconnect left behind is given back here all the same, so that
      // no thread or socket of the unit outlives its close.
      ReleaseChannel(unit.channels[c]);
    }
  }
  JoinAbandonedStreams();
  return TransportCode(transport::Close(handle));
}

}  // namespace kodr::unit
