/*
 * Carries a unit's settings between opens: the constructor copies them into a fresh context, and
 * Settings() reads them back into a plain value. EncodeHead packs the head and the current timeout
 * into one fixed-size byte block.
 */
#include "dll/unit/unit_context.h"

#include <algorithm>

#include "dll/unit/stream_thread.h"

namespace kodr::unit {

namespace {

// The values are positional, with sjw before tseg2, so they have to follow the member order of
// CanTiming.
CanTiming DefaultTiming() {
  const ModelLimits& m = DefaultModel();
  return {m.bitrate.fallback, m.tseg1.fallback, m.sjw.fallback, m.tseg2.fallback};
}

}  // namespace

// A unit first opened after another device keeps the settings it has; it starts with
// the model defaults so that such a unit is usable without a reset.
UnitSettings::UnitSettings() : timeoutMs(DefaultModel().timeoutMs.fallback) {
  for (ChannelSettings& c : channels) c.timing = DefaultTiming();
}

// Defined here because destroying the unique_ptr needs the complete StreamThread, which the header
// only declares.
ChannelRecord::ChannelRecord() = default;
ChannelRecord::~ChannelRecord() = default;

UnitContext::UnitContext(const UnitHead& h, const UnitSettings& settings)
    : head(h), timeoutMs(settings.timeoutMs) {
  for (std::size_t c = 0; c < kChannelRecords; ++c) {
    channels[c].timing = settings.channels[c].timing;
    channels[c].monitorMode = settings.channels[c].monitorMode;
  }
}

UnitSettings UnitContext::Settings() {
  UnitSettings s;
  s.timeoutMs = timeoutMs;
  for (std::size_t c = 0; c < kChannelRecords; ++c) {
    // The lock is held for one channel at a time, so the result is not a snapshot of all channels
    // at one instant.
    std::lock_guard lock(channels[c].stateMutex);
    s.channels[c] = {channels[c].timing, channels[c].monitorMode};
  }
  return s;
}

std::array<std::uint8_t, protocol::unit::UnitHeadLayout::kSize> EncodeHead(
    const UnitContext& unit) {
  using L = protocol::unit::UnitHeadLayout;
  std::array<std::uint8_t, L::kSize> bytes{};
  const UnitHead& h = unit.head;
  std::copy(h.address.begin(), h.address.end(), bytes.begin() + L::Address::offset);
  protocol::Put<L::Port>(bytes, h.port);
  protocol::Put<L::UnitNumber>(bytes, h.unitNumber);
  protocol::Put<L::UnitDevice>(bytes, static_cast<std::uint16_t>(h.unitDevice));
  protocol::Put<L::UnitType>(bytes, h.unitType);
  // The cast keeps the bit pattern: the default -1 is stored as 0xFFFF.
  protocol::Put<L::ProductNumber>(bytes, static_cast<std::uint16_t>(h.productNumber));
  protocol::Put<L::ProductType>(bytes, static_cast<std::uint16_t>(h.productType));
  protocol::Put<L::TimeoutMs>(bytes, unit.timeoutMs.load());
  return bytes;
}

}  // namespace kodr::unit
