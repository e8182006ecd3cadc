// The unit side of event notification: the checks before a callback is registered or
// withdrawn, and the look at a channel's ring that the notification thread makes.
#include <mutex>

#include "kodr.h"
#include "unit/checks.h"
#include "unit/unit.h"

namespace kodr::unit {

namespace {

constexpr std::uint32_t kReceiveEvent = 0x1;

std::uint32_t EventChecks(const UnitContext& unit, std::uint16_t handle, std::uint16_t channel) {
  if (const std::uint32_t r = RunChecks(unit, handle, channel, kHandle | kUnitDevice); r != 0) {
    return r;
  }
  const std::uint32_t events = LimitsOf(unit, handle).model.eventTypes;
  if (events == 0) return KODR_NOT_SUPPORTED;
  if (const std::uint32_t r = RunChecks(unit, handle, channel, kChannel); r != 0) return r;
  if ((events & kReceiveEvent) == 0) return KODR_EVENT_TYPE_RANGE;
  return KODR_SUCCESS;
}

}  // namespace

std::uint32_t NotifyChecks(UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                           KodrCallback callback) {
  if (callback == nullptr) return KODR_INVALID_BUFFER;
  return EventChecks(unit, handle, channel);
}

std::uint32_t StopNotifyChecks(UnitContext& unit, std::uint16_t handle, std::uint16_t channel) {
  return EventChecks(unit, handle, channel);
}

bool ChannelHasEvent(UnitContext& unit, std::uint16_t channel) {
  if (channel >= kChannelRecords) return false;
  ChannelRecord& record = unit.channels[channel];
  const auto mutex = record.ringMutex.Load();
  if (!mutex) return false;
  std::lock_guard lock(*mutex);
  const auto ring = record.ring.Load();
  return ring && ring->HasEvent();
}

}  // namespace kodr::unit
