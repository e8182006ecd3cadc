/*
 * Stamps outgoing frames with a source and a running sequence number, and feeds what comes back
 * into a tally that tells received frames from lost ones. The sender's count of accepted frames is
 * what a test later hands to the receiver as the expected total. Draining is repeated polling, so
 * both share one path into the tally.
 */
#include "fault/fault_support.h"

#include <sstream>

namespace kodr::test {

std::uint32_t StampedSender::Send(std::int16_t id, std::uint16_t channel, std::uint32_t count) {
  std::vector<std::uint32_t> types(count), ids(count);
  std::vector<std::uint16_t> lengths(count);
  std::vector<std::uint8_t> data(std::size_t{count} * KODR_DATA_SLOT);
  for (std::uint32_t k = 0; k < count; ++k) {
    // Numbering goes on from the accepted total: after a successful send of 3, the next call
    // stamps 3, 4 and so on.
    soak::Stamp(types.data(), ids.data(), lengths.data(), data.data(), k, source_,
                static_cast<std::uint32_t>(sent_ + k));
  }
  const std::uint32_t r =
      CanTransmit(id, channel, count, types.data(), ids.data(), lengths.data(), data.data());
  // A refused call leaves the total alone, so its numbers are used again and leave no gap to be
  // counted as loss.
  if (r == KODR_SUCCESS) sent_ += count;
  return r;
}

std::uint32_t TallyReceiver::Poll(std::int16_t id, std::uint16_t channel) {
  std::vector<std::uint32_t> types(KODR_MAX_RECEIVE), ids(KODR_MAX_RECEIVE),
      errors(KODR_MAX_RECEIVE);
  std::vector<std::uint16_t> lengths(KODR_MAX_RECEIVE);
  std::vector<std::uint8_t> data(KODR_MAX_RECEIVE * KODR_DATA_SLOT);
  std::vector<std::uint64_t> ticks(KODR_MAX_RECEIVE);
  // Goes in as the room in the arrays above, and is then read as the number of frames to tally.
  std::uint32_t count = KODR_MAX_RECEIVE;
  const std::uint32_t r = CanReceive(id, channel, &count, types.data(), ids.data(), lengths.data(),
                                     data.data(), errors.data(), ticks.data());
  // Overflow and transport timeout also reach the tally, which needs them to tell reported loss
  // from silent loss; after other results it stays unchanged.
  if (r == KODR_SUCCESS || r == KODR_RECEIVE_OVERFLOW || r == KODR_TRANSPORT_TIMEOUT) {
    tally_.Take(r, count, types.data(), ids.data(), lengths.data(), data.data(), errors.data());
  }
  return r;
}

bool TallyReceiver::Drain(std::int16_t id, std::uint16_t channel,
                          const std::vector<std::uint64_t>& sent,
                          std::chrono::milliseconds patience) {
  return Eventually(
      [&] {
        // The result is dropped on purpose: a failed poll only means another try until patience
        // runs out.
        Poll(id, channel);
        return tally_.Complete(sent);
      },
      patience);
}

std::string Describe(const soak::Tally::Counts& c) {
  std::ostringstream out;
  out << c.expected << " sent, " << c.received << " received, " << c.reportedLost
      << " lost and reported (" << c.overflowReports << " reports), " << c.unreported
      << " lost silently, " << c.outOfOrder << " out of order, " << c.foreign << " foreign";
  return out.str();
}

}  // namespace kodr::test
