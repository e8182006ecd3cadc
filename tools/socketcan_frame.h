// Frames in SocketCAN's own form (struct can_frame and struct canfd_frame), the form that
// socketcand clients and Wireshark's CAN dissector expect: flags in the identifier word,
// and device errors as error frames.
#pragma once

#include <array>
#include <cstdint>

#include "tools/frame_text.h"

namespace kodr::tools {

constexpr std::uint32_t kSocketCanExtended = 0x80000000;
constexpr std::uint32_t kSocketCanRemote = 0x40000000;
constexpr std::uint32_t kSocketCanError = 0x20000000;
// Error class "controller problems", with data byte 1 saying which.
constexpr std::uint32_t kSocketCanErrorController = 0x00000004;
constexpr std::uint8_t kSocketCanReceiveOverflow = 0x01;
// The CAN FD flags byte: bit rate switch, error state indicator, and "this is CAN FD".
constexpr std::uint8_t kSocketCanFdBitRateSwitch = 0x01;
constexpr std::uint8_t kSocketCanFdFrame = 0x04;

struct SocketCanFrame {
  std::uint32_t id = 0;  // with the flags above
  std::uint8_t length = 0;
  std::uint8_t fdFlags = 0;
  bool fd = false;
  std::array<std::uint8_t, 64> data{};
};

// A lost-frames report (the receive overflow) becomes a controller error frame with
// "receive overflow"; any other device error keeps kErrorFrameId and its code in the
// first four data bytes. Error frames carry 8 data bytes, as SocketCAN's do.
SocketCanFrame ToSocketCan(const Frame& frame);

}  // namespace kodr::tools
