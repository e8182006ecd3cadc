// One time limit for a whole exchange with a unit: a unit that drips its answer a byte
// at a time runs out of it as surely as a silent one.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/system.h"

namespace kodr::unit {

class Deadline {
 public:
  explicit Deadline(std::int64_t ms)
      : end_(platform::MonotonicMs() + static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0))) {}
  // Milliseconds left, 0 once it has passed.
  int Left() const {
    const std::uint64_t now = platform::MonotonicMs();
    return now >= end_ ? 0 : static_cast<int>(std::min<std::uint64_t>(end_ - now, 0x7FFFFFFF));
  }
  bool Passed() const { return Left() == 0; }

 private:
  std::uint64_t end_;
};

}  // namespace kodr::unit
