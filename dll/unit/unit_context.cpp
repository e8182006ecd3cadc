#include "unit/unit_context.h"

#include <algorithm>

#include "unit/channel_sockets.h"
#include "unit/named_mutexes.h"
#include "unit/unit.h"
#include "unit/limits.h"
#include "unit/stream_thread.h"

namespace kodr::unit {

namespace {

Timing DefaultTiming() {
  const ModelLimits& m = DefaultModel();
  return {m.bitrate.fallback, m.tseg1.fallback, m.sjw.fallback, m.tseg2.fallback};
}

}  // namespace

// A unit first opened after another device keeps the settings it has; it starts with
// the model defaults so that such a unit is usable without a reset.
ChannelRecord::ChannelRecord() : timing(DefaultTiming()) {}
ChannelRecord::~ChannelRecord() = default;

UnitContext::UnitContext() : timeoutMs(DefaultModel().timeoutMs.fallback) {}

void PrepareState() {
  Context(0);
  Sockets(1, 0);
  PrepareNamedMutexes();
  JoinAbandonedStreams();
}

UnitContext& Context(std::size_t entryIndex) {
  static std::array<UnitContext, 256> contexts;
  return contexts[entryIndex];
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
  protocol::Put<L::ProductNumber>(bytes, static_cast<std::uint16_t>(h.productNumber));
  protocol::Put<L::ProductType>(bytes, static_cast<std::uint16_t>(h.productType));
  protocol::Put<L::TimeoutMs>(bytes, unit.timeoutMs.load());
  return bytes;
}

}  // namespace kodr::unit
