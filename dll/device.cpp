/*
 * Forwards a channel's received event to the callback registered for it, taking the callback and
 * its user pointer from one lookup.
 */
#include "dll/device.h"

#include "dll/device_table.h"

namespace kodr {

Device::Device(std::size_t index, const DeviceRecord& record, EntryState& entry)
    : index_(index), record_(record), entry_(entry) {}

Device::~Device() = default;

void Device::Notify(std::uint16_t channel) {
  const Registration r = notifier_.Get(channel);
  if (r.callback != nullptr) r.callback(id(), KODR_EVENT_RECEIVED, channel, r.user);
}

}  // namespace kodr
