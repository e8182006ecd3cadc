// Event notification of one device: the callback registered per channel and the one
// thread that calls them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dll/wake.h"
#include "kodr.h"
#include "platform/event.h"

namespace kodr {

class Device;

constexpr std::size_t kNotifyChannels = 4;

// A callback and its user pointer travel together: a callback never runs with the user
// pointer of another registration.
struct Registration {
  KodrCallback callback = nullptr;
  void* user = nullptr;
};

// The stop handshake of one notification thread, shared by the thread and its owner so
// that a thread given up on still has its own flags and event.
struct NotifyThread {
  explicit NotifyThread(std::shared_ptr<platform::Event> e) : event(std::move(e)) {}
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  const std::shared_ptr<platform::Event> event;
  // For a thread that waits on nothing the driver signals: unlike the named event, which
  // the devices of one calling thread share, no other device's thread resets it.
  const std::shared_ptr<Wake> wake = std::make_shared<Wake>();
};

class Notifier {
 public:
  Notifier() = default;
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  Registration Get(std::uint16_t channel) const;
  void Set(std::uint16_t channel, Registration registration);
  void ClearAll();

  // Starts the device's thread unless one runs, else wakes it to look at the new
  // registration; a thread that ended on its own (its wait failed) is replaced, so a failure is
  // recovered by the next registration. The event is the named one of the calling thread, made by
  // the first start. 10002 once the device is being closed, 10005 when no thread can be made, 3
  // without an event.
  std::uint32_t Start(const std::shared_ptr<Device>& device, const std::string& eventName);
  // Ends the thread: stop flag, then up to 1000 rounds of a wake and a millisecond. A
  // thread that has not ended by then (its callback still runs), or the calling thread
  // itself, is let go: it holds what it uses and ends when its callback returns. After a
  // final stop nothing starts again and the event is given up.
  void Stop(bool final);

 private:
  mutable std::mutex mutex_;
  std::array<Registration, kNotifyChannels> registrations_{};
  std::weak_ptr<Device> device_;  // the one whose thread runs, for its wake
  std::shared_ptr<NotifyThread> control_;
  std::thread thread_;
  std::shared_ptr<platform::Event> event_;
  bool final_ = false;
};

}  // namespace kodr
