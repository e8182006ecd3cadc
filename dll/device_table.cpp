#include "device_table.h"

#include "platform/system.h"

namespace kodr {

namespace {
std::array<DeviceEntry, kEntries>& Entries() {
  static std::array<DeviceEntry, kEntries> entries;
  return entries;
}
std::array<NotificationSlot, kEntries>& Slots() {
  static std::array<NotificationSlot, kEntries> slots;
  return slots;
}
}  // namespace

DeviceEntry& Entry(std::size_t index) { return Entries()[index]; }
NotificationSlot& Slot(std::size_t index) { return Slots()[index]; }

Kind KindOf(const DeviceRecord& record) {
  if (record.deviceType == 20) return Kind::kUnit;
  if (record.deviceType == 3) {
    return record.modelFlag == kModelFlagListed ? Kind::kUnit : Kind::kUnsupported;
  }
  return Kind::kBoard;
}

std::optional<std::size_t> LookupOpen(std::int16_t id) {
  for (std::size_t i = 0; i < kEntries; ++i) {
    if (Entry(i).deviceId != id) continue;
    if (Entry(i).handle == kClosed) return std::nullopt;
    return i;
  }
  return std::nullopt;
}

void NotificationSlot::ClearCallbacks() {
  for (std::size_t c = 0; c < kSlotChannels; ++c) {
    callbacks[c] = nullptr;
    userData[c] = nullptr;
  }
}

void NotificationSlot::StopThread() {
  if (!control) return;
  control->stopRequest = 1;
  for (int round = 0; round < 1000 && control->threadEnded == 0; ++round) {
    if (event) event->Set();
    platform::SleepMs(1);
  }
  // A thread still inside a callback is left to finish on its own: it holds its own
  // flags and device, so nothing it uses goes away beneath it.
  if (control->threadEnded != 0) {
    thread.join();
  } else {
    thread.detach();
  }
  control.reset();
  event.reset();
}

}  // namespace kodr
