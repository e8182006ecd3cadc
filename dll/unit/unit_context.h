// Per-entry state of a network unit: the head filled by the registry scan and the
// channel records the unit operations keep.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "protocol/unit_map.h"
#include "unit/receive_ring.h"
#include "unit/shared_slot.h"

namespace kodr::unit {

struct UnitHead {
  std::array<std::uint8_t, 4> address{};  // first octet first
  std::uint16_t port = 0;
  std::uint16_t unitNumber = 0;
  std::int16_t unitDevice = 0;
  std::uint16_t unitType = 0;
  std::int16_t productNumber = -1;
  std::int16_t productType = -1;
};

struct Timing {
  std::uint32_t bitrate = 0;
  std::uint16_t tseg1 = 0;
  std::uint16_t sjw = 0;
  std::uint16_t tseg2 = 0;
};

class StreamThread;

constexpr std::size_t kChannelRecords = 4;

struct ChannelRecord {
  // Read by the stream thread while the caller side changes them.
  std::atomic<std::uint32_t> typeMask{0};
  std::atomic<std::uint32_t> acceptanceMask{0};
  std::atomic<std::uint32_t> acceptanceCode{0};
  Timing timing;
  std::atomic<std::uint16_t> connected{0};
  std::atomic<std::uint16_t> monitorMode{0};
  // Null where the handle would be -1.
  SharedSlot<ReceiveRing> ring;
  SharedSlot<std::mutex> ringMutex;
  SharedSlot<std::mutex> readMutex;
  SharedSlot<std::mutex> writeMutex;
  // The channel's stream thread; only the caller side (connect, disconnect, reset,
  // close) touches it.
  std::unique_ptr<StreamThread> stream;

  ChannelRecord();
  ~ChannelRecord();
};

struct UnitContext {
  UnitHead head;
  std::atomic<std::uint32_t> timeoutMs;
  std::array<ChannelRecord, kChannelRecords> channels;

  UnitContext();
};

// The 256 contexts live as long as the process: the unload path still closes units
// through them after other statics are gone.
UnitContext& Context(std::size_t entryIndex);

// The head as the transport open receives it.
std::array<std::uint8_t, protocol::unit::UnitHeadLayout::kSize> EncodeHead(const UnitContext& unit);

}  // namespace kodr::unit
