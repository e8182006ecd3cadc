// The receive ring of a connected unit channel: records the stream thread took from the
// unit, waiting for CanReceive. The positions and flags are changed only under the
// channel's ring mutex; they are atomic so that an unlocked look stays well defined.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kodr::unit {

constexpr std::uint32_t kRingSlots = 4096;
// A ring slot is as large as a transmit-sized record, but only a message record's worth
// of it is ever written; the rest reads as zeros.
constexpr std::size_t kRecordDataBytes = 8;

// A unit message record with its identifier word in host order.
struct RingRecord {
  std::uint32_t kind = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  std::uint32_t length = 0;  // data length + 4
  std::uint32_t id = 0;      // identifier, remote bit 30, status bit 29
  std::array<std::uint8_t, kRecordDataBytes> data{};
};

// Decodes record `index` of a stream answer (its identifier travels most significant
// byte first). The answer must hold the record.
RingRecord RecordFromAnswer(std::span<const std::uint8_t> answer, std::size_t index);

// The channel's acceptance settings as the stream thread applies them.
struct AcceptanceFilter {
  std::uint32_t idMask = 0;
  std::uint32_t idCode = 0;
  std::uint32_t typeMask = 0;  // a set bit excludes that kind of message
};

bool Accepts(const AcceptanceFilter& filter, const RingRecord& record);

class ReceiveRing {
 public:
  ReceiveRing() : slots_(kRingSlots) {}

  std::atomic<std::uint32_t> read{0};
  std::atomic<std::uint32_t> write{0};
  std::atomic<std::uint16_t> overflow{0};
  std::atomic<std::uint16_t> full{0};

  const RingRecord& At(std::uint32_t position) const { return slots_[position]; }
  // True when the ring holds records or a flag to report.
  bool HasEvent() const;
  // Stores the records of one answer as the stream thread does: reported overflow,
  // acceptance filter, full and overflow flags. Call with the ring mutex held.
  void StoreAnswer(std::span<const std::uint8_t> answer, std::uint32_t count,
                   const AcceptanceFilter& filter);
  // A loss the ring cannot hold: reported by the next receive as an overflow.
  void MarkOverflow();
  // Emptied after an overflow was reported.
  void Clear();
  std::uint32_t Available() const { return (write - read) % kRingSlots; }
  // A record taken makes room, so the ring is no longer full: a ring emptied after it
  // filled up must not read as a full one again.
  void Advance() {
    read = (read + 1) % kRingSlots;
    full = 0;
  }

 private:
  std::vector<RingRecord> slots_;
};

}  // namespace kodr::unit
