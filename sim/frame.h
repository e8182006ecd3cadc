// A CAN or CAN FD frame as it travels on a virtual bus.
#pragma once

#include <array>
#include <cstdint>

#include "protocol/message_types.h"

namespace kodr::sim {

struct Frame {
  std::uint32_t type = protocol::type::kCan;  // protocol::type bits
  std::uint32_t id = 0;
  std::uint8_t length = 0;
  std::array<std::uint8_t, protocol::kDataSlot> data{};
};

}  // namespace kodr::sim
