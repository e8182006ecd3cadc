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
  // The loss to report before this record is handed out (a result code); 0 for none.
  std::uint32_t lossBefore = 0;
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
  std::atomic<std::uint16_t> full{0};
  // A loss after the last stored record, not yet tied to a record: the next record
  // stored carries it, or the receive that empties the ring reports it.
  std::atomic<std::uint32_t> loss{0};

  const RingRecord& At(std::uint32_t position) const { return slots_[position]; }
  // True when the ring holds records or a flag to report.
  bool HasEvent() const;
  // Stores the records of one answer as the stream thread does: an overflow the unit
  // reports, the acceptance filter, a full ring. Call with the ring mutex held.
  void StoreAnswer(std::span<const std::uint8_t> answer, std::uint32_t count,
                   const AcceptanceFilter& filter);
  // Records lost after the ones stored so far: reported with `code` (20220 for records,
  // 22016 for the stream itself, which takes precedence when both are due at once).
  void MarkLoss(std::uint32_t code);
  // The loss due before the next record to hand out (or, in an empty ring, after the
  // last one), cleared as it is taken; 0 when none is due.
  std::uint32_t TakeLoss();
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
