// The unit device itself and its event notification: the checks before a callback is
// registered or withdrawn, and the notification thread that looks at the channels' rings.
#include "dll/unit/unit_device.h"

#include <chrono>

#include "dll/unit/checks.h"
#include "dll/unit/receive.h"
#include "kodr.h"

namespace kodr::unit {

namespace {

// A callback that leaves its ring unread is called again after this pause, however much
// is stored meanwhile.
constexpr std::chrono::milliseconds kUnreadRepeat{10};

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

UnitDevice::UnitDevice(std::size_t index, const DeviceRecord& record, EntryState& entry,
                       std::shared_ptr<UnitContext> context, std::uint16_t handle)
    : Device(index, record, entry),
      context_(std::move(context)),
      unit_(*context_),
      handle_(handle) {}

std::uint32_t UnitDevice::EnableNotify(std::uint16_t channel, KodrCallback callback) {
  if (callback == nullptr) return KODR_INVALID_BUFFER;
  if (const std::uint32_t r = EventChecks(unit_, handle_, channel); r != 0) return r;
  return channel < kNotifyChannels ? KODR_SUCCESS : KODR_CHANNEL_RANGE;
}

std::uint32_t UnitDevice::DisableNotify(std::uint16_t channel) {
  return EventChecks(unit_, handle_, channel);
}

void UnitDevice::RunNotification(const NotifyThread& thread) {
  Wake& wake = *thread.wake;
  for (ChannelRecord& record : unit_.channels) record.wake.Store(thread.wake);
  while (!thread.stop) {
    // Reset before the look, so that what is stored during it wakes the next wait.
    wake.Reset();
    bool unread = false;
    for (std::uint16_t c = 0; c < kNotifyChannels && !thread.stop; ++c) {
      if (notifier().Get(c).callback == nullptr || !ChannelHasEvent(unit_, c)) continue;
      Notify(c);
      unread = unread || ChannelHasEvent(unit_, c);
    }
    // With every ring read, nothing is due until the stream thread stores again or a
    // callback is registered: no look at all until then.
    if (unread) {
      wake.Sleep(kUnreadRepeat, thread.stop);
    } else if (!thread.stop) {
      wake.Wait();
    }
  }
  // A thread let go by a stop may end after its successor has started.
  for (ChannelRecord& record : unit_.channels) record.wake.Drop(thread.wake);
}

}  // namespace kodr::unit
