// The state of one open network unit: where it is, what its model allows, and the
// channel records the unit operations keep. Each open has its own; what outlives a close
// (timings, monitor modes, timeout) is kept as UnitSettings with the table entry.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "dll/can_timing.h"
#include "dll/unit/limits.h"
#include "dll/unit/receive_ring.h"
#include "dll/unit/shared_slot.h"
#include "dll/unit/socket_entry.h"
#include "dll/unit/turn_mutex.h"
#include "dll/unit/unit_head.h"
#include "dll/wake.h"
#include "protocol/unit_map.h"

namespace kodr::unit {

class StreamThread;

constexpr std::size_t kChannelRecords = 4;

struct ChannelSettings {
  CanTiming timing;
  std::uint16_t monitorMode = 0;
};

// What a unit's entry keeps from one open to the next.
struct UnitSettings {
  std::uint32_t timeoutMs;
  std::array<ChannelSettings, kChannelRecords> channels;
  UnitSettings();
};

struct ChannelRecord {
  // Connect, disconnect, reset, close and the settings that only a disconnected channel
  // takes: one at a time per channel.
  std::mutex stateMutex;
  // Read by the stream thread while the caller side changes them.
  std::atomic<std::uint32_t> typeMask{0};
  std::atomic<std::uint32_t> acceptanceMask{0};
  std::atomic<std::uint32_t> acceptanceCode{0};
  CanTiming timing;  // under stateMutex
  std::atomic<std::uint16_t> connected{0};
  std::atomic<std::uint16_t> monitorMode{0};
  // Null where the handle would be -1.
  SharedSlot<ReceiveRing> ring;
  SharedSlot<std::mutex> ringMutex;
  SharedSlot<std::mutex> readMutex;
  SharedSlot<TurnMutex> writeMutex;
  SocketEntry sockets;
  // The wake-up of the device's notification thread while one runs: the stream thread
  // sets it whenever it changes the ring, the only thing the notification thread waits
  // for while every ring is empty.
  SharedSlot<Wake> wake;
  // The channel's stream thread, under stateMutex.
  std::unique_ptr<StreamThread> stream;

  ChannelRecord();
  ~ChannelRecord();
};

struct UnitContext : std::enable_shared_from_this<UnitContext> {
  UnitHead head;
  std::atomic<std::uint32_t> timeoutMs;
  // Filled by the unit connect before the device is in use.
  LimitsEntry limits;
  // Set when the close begins: a call that found the device before cannot claim a
  // channel afterwards, which nobody would ever give back.
  std::atomic<bool> closed{false};
  std::array<ChannelRecord, kChannelRecords> channels;

  UnitContext(const UnitHead& head, const UnitSettings& settings);
  UnitContext() : UnitContext(UnitHead{}, UnitSettings{}) {}
  UnitSettings Settings();
};

// The head as the transport open receives it.
std::array<std::uint8_t, protocol::unit::UnitHeadLayout::kSize> EncodeHead(const UnitContext& unit);

}  // namespace kodr::unit
