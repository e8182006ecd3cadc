// CanTransmit and CanReceive: one driver request per call on a board, the unit path
// for a unit.
#include <algorithm>
#include <cstring>

#include "board_path.h"
#include "kodr.h"
#include "library_state.h"
#include "open_device.h"
#include "unit/unit.h"

using namespace kodr;
namespace driver = kodr::protocol::driver;

// Checks the whole call before sending, so one bad length among the messages refuses the batch
// with nothing transmitted. The channel is not checked here but passed on to the unit path or the
// driver. A count of 0 passes the checks, yet the four arrays must still be non-null.
extern "C" uint32_t CanTransmit(int16_t id, uint16_t channel, uint32_t count,
                                const uint32_t* types, const uint32_t* ids,
                                const uint16_t* lengths, const uint8_t* data) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  if (!types || !ids || !lengths || !data) return KODR_INVALID_BUFFER;
  if (count > KODR_MAX_TRANSMIT) return KODR_MESSAGE_COUNT_RANGE;
  for (std::uint32_t k = 0; k < count; ++k) {
    if (lengths[k] > KODR_DATA_SLOT) return KODR_DATA_LENGTH_RANGE;
  }
  if (d->IsUnit()) {
    return unit::Transmit(d->Unit(), d->TransportHandle(), channel, count, types, ids, lengths,
                          data);
  }
  using L = driver::Transmit;
  BoardRequest<L> request;
  request.Set<L::TimeoutMs>(d->entry.transmitTimeout);
  request.Set<L::Channel>(channel);
  request.Set<L::Count>(count);
  auto& bytes = request.bytes();
  for (std::uint32_t k = 0; k < count; ++k) {
    protocol::PutLe32(bytes, L::Types::At(k), types[k]);
    protocol::PutLe32(bytes, L::Ids::At(k), ids[k]);
    protocol::PutLe16(bytes, L::Lengths::At(k), lengths[k]);
    // The caller's data lies in fixed 64-byte slots, so message 2 starts at byte 128 whatever the
    // earlier lengths; only lengths[k] bytes are taken from a slot.
    std::memcpy(bytes.data() + L::Data::At(k), data + std::size_t{k} * KODR_DATA_SLOT, lengths[k]);
  }
  // Taken once the request is filled, so the lock shared with other processes is held for the
  // driver call alone.
  platform::NamedMutexLock lock(State().mutex);
  // The driver holds a transmit until its timeout at most.
  return request.Send(d->entry, driver::Code::kTransmit,
                      platform::DriverBoundAfter(d->entry.transmitTimeout));
}

extern "C" uint32_t CanReceive(int16_t id, uint16_t channel, uint32_t* count, uint32_t* types,
                               uint32_t* ids, uint16_t* lengths, uint8_t* data, uint32_t* errors,
                               uint64_t* ticks) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  if (!count || !types || !ids || !lengths || !data || !errors || !ticks) {
    return KODR_INVALID_BUFFER;
  }
  // Kept apart from *count, because it later caps the count the driver reports.
  const std::uint32_t wanted = *count;
  if (wanted > KODR_MAX_RECEIVE) return KODR_MESSAGE_COUNT_RANGE;
  if (d->IsUnit()) {
    return unit::Receive(d->Unit(), d->TransportHandle(), channel, count, types, ids, lengths,
                         data, errors, ticks);
  }
  using L = driver::Receive;
  BoardRequest<L> request;
  request.Set<L::Channel>(channel);
  request.Set<L::Count>(wanted);
  // Returning here leaves *count and the arrays as the caller passed them.
  if (const std::uint32_t r = request.Send(d->entry, driver::Code::kReceive); r != 0) return r;
  const auto& bytes = request.bytes();
  // A driver that returns more than was asked, or a length above a slot, must not make
  // us write past the caller's arrays.
  const auto delivered =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(request.Get<L::Count>(), wanted));
  // With 10 wanted and 12 reported, 10 messages are copied; with 3 reported, array entries from
  // index 3 on stay unchanged.
  for (std::uint32_t k = 0; k < delivered; ++k) {
    // A reported length of 70 becomes 64 both for the copy and in lengths[k], so the caller is not
    // told of bytes that were not delivered.
    const auto length =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(protocol::Le16(bytes, L::Lengths::At(k)), KODR_DATA_SLOT));
    types[k] = protocol::Le32(bytes, L::Types::At(k));
    ids[k] = protocol::Le32(bytes, L::Ids::At(k));
    lengths[k] = length;
    errors[k] = protocol::Le32(bytes, L::Errors::At(k));
    ticks[k] = protocol::Le64(bytes, L::Ticks::At(k));
    // Bytes of the slot past the length keep what the caller had there.
    std::memcpy(data + std::size_t{k} * KODR_DATA_SLOT, bytes.data() + L::Data::At(k), length);
  }
  *count = delivered;
  return KODR_SUCCESS;
}
