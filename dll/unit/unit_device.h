// A network unit: configuration through its address space, messages over the TCP
// connections of each connected channel. Its operations are spread over the files of
// the unit path, one per group: open_close, configuration, bus_connection, transmit,
// receive, device_info, and unit_device.cpp for the notification. Every operation makes
// its checks in the order of checks.h; out values are written only on success.
#pragma once

#include <memory>

#include "dll/device.h"
#include "dll/unit/unit_context.h"

namespace kodr::unit {

class UnitDevice final : public Device {
 public:
  // Creates the unit path's process-wide state. Called at load, so that it is destroyed
  // only after the unload has closed every open unit.
  static void PrepareState();

  // Transport open and unit connect: 0 with `device` set, else 10003 or the connect's
  // failure with the transport closed again.
  static std::uint32_t Open(std::size_t index, const DeviceRecord& record, EntryState& entry,
                            bool tableSettled, std::shared_ptr<Device>& device);

  UnitDevice(std::size_t index, const DeviceRecord& record, EntryState& entry,
             std::shared_ptr<UnitContext> context, std::uint16_t handle);

  std::uint32_t Close() override;
  std::uint32_t Reset() override;
  std::uint32_t SetTimeout(std::uint32_t ms) override;
  std::uint32_t GetTimeout(std::uint32_t& ms) override;
  std::uint32_t SetMonitorMode(std::uint16_t channel, std::uint16_t mode) override;
  std::uint32_t SetCanTiming(std::uint16_t channel, const CanTiming& timing) override;
  std::uint32_t GetCanTiming(std::uint16_t channel, CanTiming& timing) override;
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
  const char* EventPrefix() const override { return "KODRNETEVENT"; }
  std::uint32_t GetMaxChannels(std::uint16_t& first, std::uint16_t& second) override;
  std::uint32_t GetDeviceInfo(std::uint16_t type, std::int32_t* v1, std::int32_t* v2,
                              std::int32_t* v3) override;
  std::uint32_t GetDeviceStrings(std::uint16_t type, char* s1, char* s2, char* s3) override;

 private:
  // Shared with the channels' stream threads.
  const std::shared_ptr<UnitContext> context_;
  UnitContext& unit_;
  // The transport connection's handle.
  const std::uint16_t handle_;
};

}  // namespace kodr::unit
