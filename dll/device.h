// One open device: a board or a unit behind the same operations. The device table holds
// it while it is open and every call or callback in flight holds it too, so a close never
// frees anything beneath a running call. Operations get their arguments checked as far
// as the exported function checks them; out values are written only on success.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dll/can_timing.h"
#include "dll/device_record.h"
#include "dll/message_arrays.h"
#include "dll/notifier.h"
#include "kodr.h"

namespace kodr {

// What stays with a table entry across opens and closes of its device.
struct EntryState;

struct FdTiming {
  CanTiming arbitration;
  CanTiming data;
};

struct Acceptance {
  std::uint32_t typeMask = 0;
  std::uint32_t idMask = 0;
  std::uint32_t idCode = 0;
};

struct ChannelState {
  std::int16_t status = 0;
  std::int16_t txErrors = 0;
  std::int16_t rxErrors = 0;
};

struct OutgoingBatch {
  std::uint32_t count;
  const std::uint32_t* types;
  const std::uint32_t* ids;
  const std::uint16_t* lengths;
  const std::uint8_t* data;  // 64 bytes per message
};

enum class PortWidth { kByte, kWord, kDouble };

class Device : public std::enable_shared_from_this<Device> {
 public:
  Device(std::size_t index, const DeviceRecord& record, EntryState& entry);
  virtual ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  std::size_t index() const { return index_; }
  std::int16_t id() const { return record_.deviceId; }
  const DeviceRecord& record() const { return record_; }
  EntryState& entry() const { return entry_; }

  // Open counting, changed only under the library mutex.
  std::uint32_t openCount = 1;
  // Set when the close begins; calls that find the device then answer 10002.
  std::atomic<bool> closing{false};

  // The close of CanExit once the notification thread is gone.
  virtual std::uint32_t Close() = 0;
  virtual std::uint32_t Reset() = 0;

  virtual std::uint32_t SetTimeout(std::uint32_t ms) = 0;
  virtual std::uint32_t GetTimeout(std::uint32_t& ms) = 0;
  virtual std::uint32_t ResetTickCount() { return KODR_NOT_SUPPORTED; }
  virtual std::uint32_t SetMonitorMode(std::uint16_t channel, std::uint16_t mode) = 0;
  virtual std::uint32_t SetCanTiming(std::uint16_t channel, const CanTiming& timing) = 0;
  virtual std::uint32_t GetCanTiming(std::uint16_t channel, CanTiming& timing) = 0;
  virtual std::uint32_t SetFdTiming(std::uint16_t, const FdTiming&) { return KODR_NOT_SUPPORTED; }
  virtual std::uint32_t GetFdTiming(std::uint16_t, FdTiming&) { return KODR_NOT_SUPPORTED; }
  virtual std::uint32_t SetAcceptance(std::uint16_t channel, const Acceptance& acceptance) = 0;
  virtual std::uint32_t GetAcceptance(std::uint16_t channel, Acceptance& acceptance) = 0;
  virtual std::uint32_t BusConnect(std::uint16_t channel) = 0;
  virtual std::uint32_t BusDisconnect(std::uint16_t channel) = 0;
  virtual std::uint32_t GetChannelStatus(std::uint16_t channel, ChannelState& state) = 0;

  virtual std::uint32_t Transmit(std::uint16_t channel, const OutgoingBatch& batch) = 0;
  // `count` is the caller's: the number wanted on entry, the number delivered on return.
  virtual std::uint32_t Receive(std::uint16_t channel, std::uint32_t& count,
                                const IncomingArrays& out) = 0;

  // The device's own checks and switch before a callback is registered or withdrawn.
  virtual std::uint32_t EnableNotify(std::uint16_t channel, KodrCallback callback) = 0;
  virtual std::uint32_t DisableNotify(std::uint16_t channel) = 0;
  // The device's notification thread: calls the registered callbacks until stopped.
  virtual void RunNotification(const NotifyThread& thread) = 0;
  // Wakes the thread to see its stop flag. The event may be shared with other devices'
  // threads, which a signal wakes as well.
  virtual void WakeNotification(const NotifyThread& thread) { thread.event->Set(); }
  // The prefix of the named event of a notification thread.
  virtual const char* EventPrefix() const = 0;

  virtual std::uint32_t PortIn(PortWidth, std::uint16_t, std::uint32_t, std::uint32_t&) {
    return KODR_NOT_SUPPORTED;
  }
  virtual std::uint32_t PortOut(PortWidth, std::uint16_t, std::uint32_t, std::uint32_t) {
    return KODR_NOT_SUPPORTED;
  }

  virtual std::uint32_t GetMaxChannels(std::uint16_t& first, std::uint16_t& second) = 0;
  virtual std::uint32_t GetDeviceInfo(std::uint16_t type, std::int32_t* v1, std::int32_t* v2,
                                      std::int32_t* v3) = 0;
  virtual std::uint32_t GetDeviceStrings(std::uint16_t, char*, char*, char*) {
    return KODR_NOT_SUPPORTED;
  }

  Notifier& notifier() { return notifier_; }
  // Calls the callback registered for `channel`, if any, without holding any lock.
  void Notify(std::uint16_t channel);

 private:
  const std::size_t index_;
  const DeviceRecord record_;
  EntryState& entry_;
  Notifier notifier_;
};

}  // namespace kodr
