// Event notification: one thread per device calls the channels' callbacks, waiting on
// the driver for a board and polling the receive rings for a unit.
#include <cstdio>
#include <string>
#include <system_error>

#include "board_path.h"
#include "kodr.h"
#include "library_state.h"
#include "open_device.h"
#include "platform/system.h"
#include "unit/unit.h"

using namespace kodr;
namespace driver = kodr::protocol::driver;

namespace {

// The pause between two passes over a unit's channels; it adds up to about this much delay to a
// callback and to noticing a stop request.
constexpr std::uint32_t kUnitPollMs = 10;

// Appends the calling thread's identifier in hexadecimal: thread 6699 with the prefix KODRBDEVENT
// gives KODRBDEVENT1A2B. CanNotifyEvent calls this, so the identifier is that of the registering
// thread, not of the notification thread.
std::string EventName(const char* prefix) {
  char id[16];
  std::snprintf(id, sizeof id, "%X", platform::ThreadId());
  return std::string(prefix) + id;
}

// The channel indexes the slot's arrays unchecked, so it must be below kSlotChannels, as the loop
// in BoardThread ensures.
void Call(std::size_t index, std::uint16_t channel) {
  NotificationSlot& slot = Slot(index);
  const KodrCallback callback = slot.callbacks[channel];
  void* user = slot.userData[channel];
  if (callback != nullptr) callback(Entry(index).deviceId, KODR_EVENT_RECEIVED, channel, user);
}

// Each round starts one overlapped wait request, sleeps on the event, asks the driver which
// channels have news and calls their callbacks. The shared pointers keep the control block, driver
// and event alive until the thread returns, even if the slot lets go of them first.
void BoardThread(std::size_t index, std::shared_ptr<ThreadControl> control,
                 std::shared_ptr<platform::DriverDevice> device,
                 std::shared_ptr<platform::Event> event) {
  const std::array<std::uint8_t, driver::WaitEvent::kSize> wait{};
  event->Reset();
  // The stop request is looked at before every new wait: a thread that its close gave
  // up on while a callback held it must end once the callback returns, not wait on a
  // device that is gone.
  while (control->stopRequest == 0) {
    if (!device->ControlOverlapped(static_cast<std::uint32_t>(driver::Code::kWaitEvent), wait,
                                   event)) {
      break;
    }
    // The flag is read again after the wait, so a wake-up that came with a stop request ends the
    // loop before the driver is asked anything more.
    if (!event->Wait(-1) || control->stopRequest != 0) break;
    BoardRequest<driver::EventStatus> status;
    const std::uint32_t r = status.Send(device.get(), driver::Code::kEventStatus);
    // Only this result ends the thread; after another failure the round makes no callbacks and a
    // new wait follows.
    if (r == KODR_DRIVER_NOT_CALLABLE) break;
    if (r == KODR_SUCCESS) {
      // A stop may have been requested while the status was fetched; then no callback is started.
      if (control->stopRequest != 0) break;
      const auto bits = status.Get<driver::EventStatus::Channels>();
      // Bit c stands for channel c: a value of 5 calls channels 0 and 2. Bits from kSlotChannels
      // up are ignored.
      for (std::uint16_t c = 0; c < kSlotChannels; ++c) {
        if ((bits >> c) & 1u) Call(index, c);
      }
    }
    // Must come before the next wait request, since an event left signalled would end that wait at
    // once.
    event->Reset();
  }
  control->threadEnded = 1;
}

// Looks at the channels in turn and needs no event to wake it. The stop flag is read once per
// pass, so a pass already begun still goes through its remaining channels.
void UnitThread(std::size_t index, std::shared_ptr<ThreadControl> control) {
  while (control->stopRequest == 0) {
    for (std::uint16_t c = 0; c < kSlotChannels; ++c) {
      NotificationSlot& slot = Slot(index);
      const KodrCallback callback = slot.callbacks[c];
      void* user = slot.userData[c];
      // The callback is tested first, so a channel nobody registered is not asked for events.
      if (callback == nullptr || !unit::ChannelHasEvent(unit::Context(index), c)) continue;
      callback(Entry(index).deviceId, KODR_EVENT_RECEIVED, c, user);
    }
    platform::SleepMs(kUnitPollMs);
  }
  control->threadEnded = 1;
}

std::uint32_t EnableBoardChannel(const DeviceEntry& entry, std::uint16_t channel, bool enable) {
  BoardRequest<driver::Notify> request;
  request.Set<driver::Notify::ProcessId>(State().processId);
  request.Set<driver::Notify::Channel>(channel);
  request.Set<driver::Notify::Enable>(enable ? 1 : 0);
  return request.Send(entry, driver::Code::kNotify);
}

// Starts the device's one notification thread unless the slot already has a control block.
std::uint32_t StartThread(const OpenDevice& d) {
  NotificationSlot& slot = Slot(d.index);
  if (slot.control) return KODR_SUCCESS;  // the running thread picks the callback up
  auto control = std::make_shared<ThreadControl>();
  try {
    if (d.IsUnit()) {
      slot.thread = std::thread(UnitThread, d.index, control);
    } else {
      slot.thread = std::thread(BoardThread, d.index, control, d.entry.driver, slot.event);
    }
  } catch (const std::system_error&) {
    return KODR_THREAD_CREATE;
  }
  // Stored only after the thread was created, so a failed start leaves the slot without one and a
  // later call tries again.
  slot.control = std::move(control);
  return KODR_SUCCESS;
}

}  // namespace

extern "C" uint32_t CanNotifyEvent(int16_t id, uint16_t channel, uint16_t eventType,
                                   KodrCallback callback, void* user) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  if (eventType != KODR_EVENT_RECEIVED) return KODR_EVENT_TYPE_RANGE;
  if (d->IsUnit()) {
    if (const std::uint32_t r = unit::NotifyChecks(d->Unit(), d->TransportHandle(), channel,
                                                   callback);
        r != 0) {
      return r;
    }
  } else {
    // The driver is asked before the slot is touched, so a refusal leaves the earlier registration
    // in place.
    if (const std::uint32_t r = EnableBoardChannel(d->entry, channel, true); r != 0) return r;
  }
  // The slot calls back channels 0 to 3 only; a board channel beyond them is switched
  // off again rather than accepted and never reported.
  if (channel >= kSlotChannels) {
    if (!d->IsUnit()) EnableBoardChannel(d->entry, channel, false);
    return KODR_CHANNEL_RANGE;
  }
  NotificationSlot& slot = Slot(d->index);
  // The user pointer is stored before the callback because a running thread reads them in the
  // reverse order.
  slot.userData[channel] = user;
  slot.callbacks[channel] = callback;
  // Made before the thread starts, because BoardThread receives its own pointer to it then; later
  // registrations reuse it.
  if (!slot.event) {
    slot.event = platform::Event::OpenNamed(EventName(d->IsUnit() ? "KODRNETEVENT" : "KODRBDEVENT"));
    if (!slot.event) return KODR_MEMORY;
  }
  return StartThread(*d);
}

// Withdraws one channel and does not end the notification thread, which goes on serving the
// device's other channels.
extern "C" uint32_t CanStopNotifyEvent(int16_t id, uint16_t channel, uint16_t eventType) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  if (eventType != KODR_EVENT_RECEIVED) return KODR_EVENT_TYPE_RANGE;
  if (!d->IsUnit()) return EnableBoardChannel(d->entry, channel, false);
  if (const std::uint32_t r = unit::StopNotifyChecks(d->Unit(), d->TransportHandle(), channel);
      r != 0) {
    return r;
  }
  // Guards the slot's arrays, which have no entry for a channel from kSlotChannels up; such a
  // channel still answers success once the unit's checks pass.
  if (channel < kSlotChannels) {
    Slot(d->index).callbacks[channel] = nullptr;
    Slot(d->index).userData[channel] = nullptr;
  }
  return KODR_SUCCESS;
}
