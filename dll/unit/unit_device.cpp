#include "unit/unit_device.h"

#include "device_table.h"
#include "unit/unit.h"

namespace kodr::unit {

namespace {
// The stream thread wakes the notification thread when it stores records; this poll only
// catches what no wake announced (and paces a callback that leaves its channel unread).
constexpr int kFallbackPollMs = 100;
}  // namespace

std::uint32_t UnitDevice::Open(std::size_t index, const DeviceRecord& record, EntryState& entry,
                               bool tableSettled, std::shared_ptr<Device>& device) {
  auto context = std::make_shared<UnitContext>(record.network, entry.unitSettings);
  const auto handle = unit::Open(*context);
  if (!handle) return KODR_FILE_CREATE;
  if (const std::uint32_t r = Connect(*context, *handle, tableSettled); r != 0) {
    CloseTransport(*handle);
    return r;
  }
  device = std::make_shared<UnitDevice>(index, record, entry, std::move(context), *handle);
  return KODR_SUCCESS;
}

UnitDevice::UnitDevice(std::size_t index, const DeviceRecord& record, EntryState& entry,
                       std::shared_ptr<UnitContext> context, std::uint16_t handle)
    : Device(index, record, entry), context_(std::move(context)), handle_(handle) {}

std::uint32_t UnitDevice::Close() {
  const std::uint32_t r = unit::Close(*context_, handle_);
  entry().unitSettings = context_->Settings();
  return r;
}

std::uint32_t UnitDevice::Reset() {
  return unit::Reset(*context_, handle_);
}

std::uint32_t UnitDevice::SetTimeout(std::uint32_t ms) {
  return unit::SetTimeout(*context_, handle_, ms);
}

std::uint32_t UnitDevice::GetTimeout(std::uint32_t& ms) {
  return unit::GetTimeout(*context_, handle_, &ms);
}

std::uint32_t UnitDevice::SetMonitorMode(std::uint16_t channel, std::uint16_t mode) {
  return unit::SetMonitorMode(*context_, handle_, channel, mode);
}

std::uint32_t UnitDevice::SetCanTiming(std::uint16_t channel, const CanTiming& t) {
  return SetTiming(*context_, handle_, channel, t.bitrate, t.tseg1, t.sjw, t.tseg2);
}

std::uint32_t UnitDevice::GetCanTiming(std::uint16_t channel, CanTiming& t) {
  return GetTiming(*context_, handle_, channel, &t.bitrate, &t.tseg1, &t.sjw, &t.tseg2);
}

std::uint32_t UnitDevice::SetAcceptance(std::uint16_t channel, const Acceptance& a) {
  return unit::SetAcceptance(*context_, handle_, channel, a.typeMask, a.idMask, a.idCode);
}

std::uint32_t UnitDevice::GetAcceptance(std::uint16_t channel, Acceptance& a) {
  return unit::GetAcceptance(*context_, handle_, channel, &a.typeMask, &a.idMask, &a.idCode);
}

std::uint32_t UnitDevice::BusConnect(std::uint16_t channel) {
  return unit::BusConnect(*context_, handle_, channel);
}

std::uint32_t UnitDevice::BusDisconnect(std::uint16_t channel) {
  return unit::BusDisconnect(*context_, handle_, channel);
}

std::uint32_t UnitDevice::GetChannelStatus(std::uint16_t channel, ChannelState& s) {
  return unit::GetChannelStatus(*context_, handle_, channel, &s.status, &s.txErrors, &s.rxErrors);
}

std::uint32_t UnitDevice::Transmit(std::uint16_t channel, const OutgoingBatch& b) {
  return unit::Transmit(*context_, handle_, channel, b.count, b.types, b.ids, b.lengths, b.data);
}

std::uint32_t UnitDevice::Receive(std::uint16_t channel, std::uint32_t& count,
                                  const IncomingArrays& o) {
  return unit::Receive(*context_, handle_, channel, &count, o.types, o.ids, o.lengths, o.data,
                       o.errors, o.ticks);
}

std::uint32_t UnitDevice::EnableNotify(std::uint16_t channel, KodrCallback callback) {
  if (const std::uint32_t r = NotifyChecks(*context_, handle_, channel, callback); r != 0) {
    return r;
  }
  return channel < kNotifyChannels ? KODR_SUCCESS : KODR_CHANNEL_RANGE;
}

std::uint32_t UnitDevice::DisableNotify(std::uint16_t channel) {
  return StopNotifyChecks(*context_, handle_, channel);
}

void UnitDevice::RunNotification(const NotifyThread& thread) {
  for (ChannelRecord& record : context_->channels) record.wake.Store(thread.event);
  while (!thread.stop) {
    // Reset before the look, so that what is stored during it wakes the next wait.
    thread.event->Reset();
    for (std::uint16_t c = 0; c < kNotifyChannels && !thread.stop; ++c) {
      if (notifier().Get(c).callback != nullptr && ChannelHasEvent(*context_, c)) Notify(c);
    }
    if (!thread.stop) thread.event->Wait(kFallbackPollMs);
  }
  for (ChannelRecord& record : context_->channels) record.wake.Store(nullptr);
}

std::uint32_t UnitDevice::GetMaxChannels(std::uint16_t& first, std::uint16_t& second) {
  return unit::GetMaxChannels(*context_, handle_, &first, &second);
}

std::uint32_t UnitDevice::GetDeviceInfo(std::uint16_t type, std::int32_t* v1, std::int32_t*,
                                        std::int32_t*) {
  return unit::GetDeviceInfo(*context_, handle_, type, v1);
}

std::uint32_t UnitDevice::GetDeviceStrings(std::uint16_t type, char* s1, char* s2, char* s3) {
  return unit::GetDeviceStrings(*context_, handle_, type, s1, s2, s3);
}

}  // namespace kodr::unit
