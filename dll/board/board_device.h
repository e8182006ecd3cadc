// A board: every operation is one request to the kernel driver's device.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "dll/device.h"
#include "platform/driver_device.h"
#include "protocol/driver_requests.h"

namespace kodr::board {

class BoardDevice final : public Device {
 public:
  // Version check, driver device and open request: 0 with `device` set, else the
  // failure (8 to 11, 10003, 10002 or the driver's result) with nothing left open.
  static std::uint32_t Open(std::size_t index, const DeviceRecord& record, EntryState& entry,
                            std::shared_ptr<Device>& device);

  BoardDevice(std::size_t index, const DeviceRecord& record, EntryState& entry,
              std::shared_ptr<platform::DriverDevice> driver);

  std::uint32_t Close() override;
  std::uint32_t Reset() override;
  std::uint32_t SetTimeout(std::uint32_t ms) override;
  std::uint32_t GetTimeout(std::uint32_t& ms) override;
  std::uint32_t ResetTickCount() override;
  std::uint32_t SetMonitorMode(std::uint16_t channel, std::uint16_t mode) override;
  std::uint32_t SetCanTiming(std::uint16_t channel, const CanTiming& timing) override;
  std::uint32_t GetCanTiming(std::uint16_t channel, CanTiming& timing) override;
  std::uint32_t SetFdTiming(std::uint16_t channel, const FdTiming& timing) override;
  std::uint32_t GetFdTiming(std::uint16_t channel, FdTiming& timing) override;
  std::uint32_t SetAcceptance(std::uint16_t channel, const Acceptance& acceptance) override;
  std::uint32_t GetAcceptance(std::uint16_t channel, Acceptance& acceptance) override;
  std::uint32_t BusConnect(std::uint16_t channel) override;
  std::uint32_t BusDisconnect(std::uint16_t channel) override;
  std::uint32_t GetChannelStatus(std::uint16_t channel, ChannelState& state) override;
  std::uint32_t Transmit(std::uint16_t channel, const OutgoingBatch& batch) override;
  std::uint32_t Receive(std::uint16_t channel, std::uint32_t& count,
                        const IncomingArrays& out) override;
  std::uint32_t EnableNotify(std::uint16_t channel, KodrCallback callback) override;
  std::uint32_t DisableNotify(std::uint16_t channel) override;
  void RunNotification(const NotifyThread& thread) override;
  void WakeNotification(const NotifyThread& thread) override;
  const char* EventPrefix() const override { return "KODRBDEVENT"; }
  std::uint32_t PortIn(PortWidth width, std::uint16_t selector, std::uint32_t offset,
                       std::uint32_t& value) override;
  std::uint32_t PortOut(PortWidth width, std::uint16_t selector, std::uint32_t offset,
                        std::uint32_t value) override;
  std::uint32_t GetMaxChannels(std::uint16_t& first, std::uint16_t& second) override;
  std::uint32_t GetDeviceInfo(std::uint16_t type, std::int32_t* v1, std::int32_t* v2,
                              std::int32_t* v3) override;

  // The board's name as its driver reports it; `called` false when the driver could not
  // be asked.
  std::uint32_t BoardName(char* board, bool& called);

 private:
  std::uint32_t Session(protocol::driver::Code code);
  std::uint32_t ChannelFlag(protocol::driver::Code code, std::uint16_t channel,
                            std::uint16_t value);
  std::uint32_t SwitchNotify(std::uint16_t channel, bool enable);
  // The channels with something to report; nullopt when the driver cannot be called.
  std::optional<std::uint32_t> PendingChannels();
  // Calls back each channel of `channels`; answers those whose callback left them unread.
  std::uint32_t NotifyPending(std::uint32_t channels, const NotifyThread& thread);

  // Shared with the notification thread, which may outlive the close by a callback.
  const std::shared_ptr<platform::DriverDevice> driver_;
  // Held across each transmit request: the process's transmits reach the board whole and
  // in turn, other boards go on meanwhile.
  std::mutex transmitMutex_;
  // Receive requests per notified channel, so the notification thread can tell a
  // callback that reads its channel from one that leaves it unread.
  std::array<std::atomic<std::uint32_t>, kNotifyChannels> receives_{};
};

}  // namespace kodr::board
