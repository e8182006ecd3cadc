// A CAN or CAN FD frame as it travels on a virtual bus.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "protocol/message_types.h"

namespace kodr::sim {

struct Frame {
  std::uint32_t type = protocol::type::kCan;  // protocol::type bits
  std::uint32_t id = 0;
  std::uint8_t length = 0;
  std::array<std::uint8_t, protocol::kDataSlot> data{};
  // When its last bit passed on the bus; the bus sets it, receivers stamp from it.
  std::chrono::steady_clock::time_point passed{};
};

}  // namespace kodr::sim
