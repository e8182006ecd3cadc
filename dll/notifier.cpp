/*
 * Runs one device's callbacks on a thread of their own: Set records a callback for a channel,
 * Start makes the thread that runs the device's notification loop or wakes the running one, and
 * Stop ends it. One mutex guards the registrations, the thread, its control block and the event.
 * Stop moves the thread and control block out under that mutex and waits after releasing it, so a
 * callback that calls Get or Set meanwhile is not held up.
 */
#include "dll/notifier.h"

#include <system_error>

#include "dll/device.h"
#include "platform/system.h"

namespace kodr {

namespace {
constexpr int kStopRounds = 1000;
}  // namespace

Notifier::~Notifier() {
  // Only a thread that was let go can be left, and it was detached then.
  if (thread_.joinable()) thread_.detach();
}

Registration Notifier::Get(std::uint16_t channel) const {
  if (channel >= kNotifyChannels) return {};
  std::lock_guard lock(mutex_);
  return registrations_[channel];
}

void Notifier::Set(std::uint16_t channel, Registration registration) {
  if (channel >= kNotifyChannels) return;
  std::lock_guard lock(mutex_);
  registrations_[channel] = registration;
}

void Notifier::ClearAll() {
  std::lock_guard lock(mutex_);
  registrations_.fill({});
}

std::uint32_t Notifier::Start(const std::shared_ptr<Device>& device, const std::string& eventName) {
  std::lock_guard lock(mutex_);
  if (final_) return KODR_DRIVER_NOT_CALLABLE;
  if (!event_) {
    event_ = platform::Event::OpenNamed(eventName);
    if (!event_) return KODR_MEMORY;
  }
  if (control_ && !control_->ended) {
    control_->wake->Set();
    return KODR_SUCCESS;
  }
  if (thread_.joinable()) thread_.join();  // ended on its own; joins at once
  auto control = std::make_shared<NotifyThread>(event_);
  try {
    // The captured references keep the device and the control block alive until the lambda
    // returns, even after Stop has let the thread go.
    thread_ = std::thread([device, control] {
      device->RunNotification(*control);
      control->ended = true;
    });
  } catch (const std::system_error&) {
    control_.reset();
    return KODR_THREAD_CREATE;
  }
  control_ = std::move(control);
  device_ = device;
  return KODR_SUCCESS;
}

void Notifier::Stop(bool final) {
  std::shared_ptr<NotifyThread> control;
  std::shared_ptr<Device> device;
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    final_ = final_ || final;
    device = device_.lock();
    control = std::move(control_);
    thread = std::move(thread_);
    if (final) event_.reset();
  }
  if (!control) return;
  control->stop = true;
  // A callback that stops its own device's thread cannot wait for itself.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
    return;
  }
  for (int round = 0; round < kStopRounds && !control->ended; ++round) {
    if (device) device->WakeNotification(*control);
    control->wake->Set();
    platform::SleepMs(1);
  }
  // The thread sets ended as its last step, so the join has next to nothing left to wait for.
  if (control->ended) {
    thread.join();
  } else {
    thread.detach();
  }
}

}  // namespace kodr
