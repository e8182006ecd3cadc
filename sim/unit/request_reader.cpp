/*
 * Buffers what a connection delivers and hands it out in pieces of the size asked for, receiving
 * only while the buffered bytes do not suffice.
 */
#include "sim/unit/request_reader.h"

#include <algorithm>

#include "platform/deadline.h"

namespace kodr::sim::unit {

std::optional<std::span<const std::uint8_t>> RequestReader::Take(std::size_t size, int timeoutMs) {
  if (size > kCapacity) return std::nullopt;
  // The unread bytes move to the front only when the piece would run past the buffer's end.
  if (end_ - begin_ < size && begin_ + size > kCapacity) {
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
    end_ -= begin_;
    begin_ = 0;
  }
  const platform::Deadline deadline(timeoutMs);
  while (end_ - begin_ < size) {
    const long n = socket_.ReceiveWithin(std::span(buffer_).subspan(end_), deadline.Left());
    if (n <= 0) return std::nullopt;
    end_ += static_cast<std::size_t>(n);
  }
  const auto taken = std::span<const std::uint8_t>(buffer_).subspan(begin_, size);
  begin_ += size;
  // An emptied buffer starts again at the front, which saves a later move; the span just taken
  // still points at its bytes.
  if (begin_ == end_) begin_ = end_ = 0;
  return taken;
}

bool RequestReader::MoreWaiting() const {
  return end_ > begin_ || socket_.WaitReadable(0) == platform::Readiness::kReady;
}

}  // namespace kodr::sim::unit
