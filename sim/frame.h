// A CAN or CAN FD frame as it travels on a virtual bus.
#pragma once

#include <array>
#include <cstdint>

namespace kodr::sim {

// Type bits as the library's message types: 0x01 CAN, 0x02 CAN FD, 0x04 remote,
// 0x08 bit rate switch, 0x20 extended identifier.
struct Frame {
  std::uint32_t type = 0x01;
  std::uint32_t id = 0;
  std::uint8_t length = 0;
  std::array<std::uint8_t, 64> data{};
};

}  // namespace kodr::sim
