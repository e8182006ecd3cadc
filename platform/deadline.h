// A point in time by the monotonic clock, handed to waits as what is left of it, so that
// one bound covers an exchange made of several waits.
#pragma once

#include <cstdint>

#include "platform/system.h"

namespace kodr::platform {

class Deadline {
 public:
  // timeoutMs -1: no deadline.
  explicit Deadline(int timeoutMs)
      : unbounded_(timeoutMs < 0),
        at_(MonotonicMs() + static_cast<std::uint64_t>(timeoutMs < 0 ? 0 : timeoutMs)) {}

  // Milliseconds left, 0 once passed; -1 without a deadline.
  int Left() const {
    if (unbounded_) return -1;
    const std::uint64_t now = MonotonicMs();
    return now >= at_ ? 0 : static_cast<int>(at_ - now);
  }

 private:
  bool unbounded_;
  std::uint64_t at_;
};

}  // namespace kodr::platform
