// CanNotifyEvent and CanStopNotifyEvent: the device's checks, then the registration and
// the device's notification thread.
#include <cstdio>
#include <string>

#include "dll/export_guard.h"
#include "kodr.h"
#include "platform/system.h"

using namespace kodr;

namespace {

// Named after the thread that asks first, so its devices share one event.
std::string EventName(const char* prefix) {
  char id[16];
  std::snprintf(id, sizeof id, "%X", platform::ThreadId());
  return std::string(prefix) + id;
}

}  // namespace

extern "C" uint32_t CanNotifyEvent(int16_t id, uint16_t channel, uint16_t eventType,
                                   KodrCallback callback, void* user) noexcept {
  return OnDevice(id, [&](Device& d) -> std::uint32_t {
    if (eventType != KODR_EVENT_RECEIVED) return KODR_EVENT_TYPE_RANGE;
    if (const std::uint32_t r = d.EnableNotify(channel, callback); r != 0) return r;
    d.notifier().Set(channel, {callback, user});
    return d.notifier().Start(d.shared_from_this(), EventName(d.EventPrefix()));
  });
}

extern "C" uint32_t CanStopNotifyEvent(int16_t id, uint16_t channel, uint16_t eventType) noexcept {
  return OnDevice(id, [&](Device& d) -> std::uint32_t {
    if (eventType != KODR_EVENT_RECEIVED) return KODR_EVENT_TYPE_RANGE;
    if (const std::uint32_t r = d.DisableNotify(channel); r != 0) return r;
    d.notifier().Set(channel, {});
    return KODR_SUCCESS;
  });
}
