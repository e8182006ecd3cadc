// Stream answers as a unit sends them, through the real receive code (one answer from a
// socket), into the channel's receive ring with its acceptance filter, and out again by
// the unit receive that CanReceive runs: any sequence of answers, repeats, filter
// changes and receives of any size.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "dll/device_table.h"
#include "dll/unit/limits.h"
#include "dll/unit/receive_ring.h"
#include "dll/unit/stream_thread.h"
#include "dll/unit/unit_context.h"
#include "dll/unit/unit_device.h"
#include "fuzz/fuzz_support.h"
#include "kodr.h"
#include "protocol/unit_stream.h"

namespace {

namespace unit = kodr::unit;
using AnswerLayout = kodr::protocol::stream::StreamAnswer;
using kodr::fuzz::Check;
using kodr::fuzz::FuzzInput;

constexpr std::uint16_t kHandle = 1;
constexpr std::uint16_t kChannel = 0;
constexpr int kMaxSteps = 64;
constexpr std::uint32_t kMaxRepeats = 24;
constexpr std::uint32_t kMaxWanted = 300;

// A connected channel of an open unit, as the unit connect leaves it.
struct Channel {
  Channel() {
    context->limits = {*unit::FindModel(0x84), false};
    record.connected = 1;
    record.ringMutex.Store(std::make_shared<std::mutex>());
  }
  kodr::EntryState entry;
  std::shared_ptr<unit::UnitContext> context = std::make_shared<unit::UnitContext>();
  unit::UnitDevice device{0, kodr::DeviceRecord{}, entry, context, kHandle};
  unit::ChannelRecord& record = context->channels[kChannel];
  kodr::fuzz::Loopback loopback;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(AnswerLayout::kMaxSize);
};

// Records the ring holds by this count, kept apart from the ring's own positions and
// flags: a receive hands out only what was stored, and a loss never takes a record the
// ring holds, so the ring always holds exactly the count.
struct Tally {
  std::uint64_t held = 0;
};

std::uint32_t Distance(std::uint32_t from, std::uint32_t to) {
  return (to - from) % unit::kRingSlots;
}

void CheckHeld(const unit::ReceiveRing& ring, const Tally& tally) {
  const std::uint64_t holds = ring.full != 0 ? unit::kRingSlots : ring.Available();
  Check(holds == tally.held, "the ring holds every record stored and not yet handed out");
}

void Answer(FuzzInput& in, Channel& ch, unit::ReceiveRing& ring, Tally& tally) {
  const auto bytes = in.Bytes(in.U16());
  const std::uint32_t repeats = 1 + in.Byte() % kMaxRepeats;
  auto socket = ch.loopback.Deliver(bytes);
  std::fill(ch.buffer.begin(), ch.buffer.end(), std::uint8_t{0});
  const std::atomic<std::int32_t> stop{0};
  const unit::Answer answer = unit::ReceiveStreamAnswer(socket, ch.buffer, stop);
  Check(answer.outcome != unit::AnswerOutcome::kStopped, "nobody asked the answer to stop");
  if (answer.outcome == unit::AnswerOutcome::kOversized) {
    Check(answer.count > AnswerLayout::kMaxRecords, "only too many records are oversized");
    ring.MarkLoss(KODR_RECEIVE_OVERFLOW);
    return;
  }
  if (answer.outcome != unit::AnswerOutcome::kComplete) {
    ring.MarkLoss(KODR_TRANSPORT_TIMEOUT);
    return;
  }
  Check(answer.count <= AnswerLayout::kMaxRecords, "a complete answer fits the buffer");
  const unit::AcceptanceFilter filter{ch.record.acceptanceMask, ch.record.acceptanceCode,
                                      ch.record.typeMask};
  for (std::uint32_t r = 0; r < repeats; ++r) {
    const std::uint32_t write = ring.write;
    const bool wasFull = ring.full != 0;
    ring.StoreAnswer(ch.buffer, answer.count, filter);
    const std::uint32_t stored = Distance(write, ring.write);
    // Equal positions after a store into a ring that was not full: filled to the last slot.
    const bool filled = stored == 0 && !wasFull && ring.full != 0;
    tally.held += filled ? unit::kRingSlots : stored;
    CheckHeld(ring, tally);
  }
}

void Receive(FuzzInput& in, Channel& ch, unit::ReceiveRing& ring, Tally& tally) {
  const std::uint32_t wanted = in.U16() % kMaxWanted;
  const std::size_t n = std::max<std::uint32_t>(wanted, 1);
  std::vector<std::uint32_t> types(n), ids(n), errors(n);
  std::vector<std::uint16_t> lengths(n);
  std::vector<std::uint8_t> data(n * KODR_DATA_SLOT);
  std::vector<std::uint64_t> ticks(n);
  std::uint32_t count = wanted;
  const std::uint32_t read = ring.read;
  const std::uint32_t r = ch.device.Receive(
      kChannel, count,
      {types.data(), ids.data(), lengths.data(), data.data(), errors.data(), ticks.data()});
  Check(r == KODR_SUCCESS || r == KODR_RECEIVE_OVERFLOW || r == KODR_TRANSPORT_TIMEOUT ||
            r == KODR_MESSAGE_COUNT_RANGE,
        "a unit receive ends with success, a loss or a count refusal");
  if (r == KODR_MESSAGE_COUNT_RANGE) {
    Check(count == wanted, "a refused receive leaves the count alone");
    return;
  }
  Check(count <= wanted, "a receive delivers at most what was asked for");
  const std::uint32_t taken = Distance(read, ring.read);
  Check(taken <= tally.held, "a receive hands out only records that were stored");
  tally.held -= taken;
  CheckHeld(ring, tally);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Channel ch;
  // Every input starts from an empty ring with no filter.
  auto ring = std::make_shared<unit::ReceiveRing>();
  ch.record.ring.Store(ring);
  ch.record.typeMask = 0;
  ch.record.acceptanceMask = 0;
  ch.record.acceptanceCode = 0;
  Tally tally;
  FuzzInput in(std::span(data, size));
  for (int step = 0; step < kMaxSteps && !in.empty(); ++step) {
    switch (in.Byte() % 4) {
      case 0:
      case 1:
        Answer(in, ch, *ring, tally);
        break;
      case 2:
        Receive(in, ch, *ring, tally);
        break;
      default:
        ch.record.typeMask = in.U32();
        ch.record.acceptanceMask = in.U32();
        ch.record.acceptanceCode = in.U32();
        break;
    }
  }
  return 0;
}
