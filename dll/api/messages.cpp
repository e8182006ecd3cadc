// CanTransmit and CanReceive: the array checks, then the device's transfer.
#include "dll/export_guard.h"
#include "kodr.h"

using namespace kodr;

extern "C" uint32_t CanTransmit(int16_t id, uint16_t channel, uint32_t count, const uint32_t* types,
                                const uint32_t* ids, const uint16_t* lengths,
                                const uint8_t* data) noexcept {
  return OnDevice(id, [&](Device& d) -> std::uint32_t {
    // The arrays are required even for a count of zero, which then skips the length loop and still
    // reaches the device.
    if (!types || !ids || !lengths || !data) return KODR_INVALID_BUFFER;
    // This bound comes before the loop, as count decides how far lengths is read.
    if (count > KODR_MAX_TRANSMIT) return KODR_MESSAGE_COUNT_RANGE;
    // Every length is checked before anything is sent: with three messages and only lengths[2] too
    // large, the first two are not transmitted either.
    for (std::uint32_t k = 0; k < count; ++k) {
      if (lengths[k] > KODR_DATA_SLOT) return KODR_DATA_LENGTH_RANGE;
    }
    return d.Transmit(channel, {count, types, ids, lengths, data});
  });
}

extern "C" uint32_t CanReceive(int16_t id, uint16_t channel, uint32_t* count, uint32_t* types,
                               uint32_t* ids, uint16_t* lengths, uint8_t* data, uint32_t* errors,
                               uint64_t* ticks) noexcept {
  return OnDevice(id, [&](Device& d) -> std::uint32_t {
    if (!count || !types || !ids || !lengths || !data || !errors || !ticks) {
      return KODR_INVALID_BUFFER;
    }
    // The count is also an input: the caller must set it before the call.
    if (*count > KODR_MAX_RECEIVE) return KODR_MESSAGE_COUNT_RANGE;
    return d.Receive(channel, *count, {types, ids, lengths, data, errors, ticks});
  });
}
