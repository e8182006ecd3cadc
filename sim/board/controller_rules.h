// The board's CAN FD controller as its driver checks it: bit timing ranges of a 40 MHz
// controller, the messages it can send, and its acceptance filter. Pure functions that
// answer the driver's result code (0 when accepted).
#pragma once

#include <cstdint>

#include "sim/frame.h"

namespace kodr::sim::board {

struct BitTiming {
  std::uint32_t bitrate = 0;
  std::uint16_t tseg1 = 0;  // counts the synchronisation segment with it
  std::uint16_t sjw = 0;
  std::uint16_t tseg2 = 0;
};

// Nominal timing as the CAN timing request sets it: 20110, 20120, 20121, 20122, 20144.
std::uint32_t CheckCanTiming(const BitTiming& timing);
// CAN FD timing: arbitration 20130 to 20133, data 20140 to 20143, 20144 for either
// phase that the controller clock cannot divide into.
std::uint32_t CheckFdTiming(const BitTiming& arbitration, const BitTiming& data);

// One message of a transmit request: 20151 type, 20160 length, 20170 identifier.
std::uint32_t CheckTransmitMessage(std::uint32_t type, std::uint32_t id, std::uint32_t length);

struct AcceptanceFilter {
  std::uint32_t typeMask = 0;  // a set bit excludes that kind of message
  std::uint32_t idMask = 0;    // identifier bits that must equal those of idCode
  std::uint32_t idCode = 0;
};
// Type mask bits the filter knows: CAN, CAN FD, remote, standard, extended.
constexpr std::uint32_t kAcceptanceTypeBits = protocol::type::kCan | protocol::type::kCanFd |
                                              protocol::type::kRemote | protocol::type::kStandard |
                                              protocol::type::kExtended;
bool Accepts(const AcceptanceFilter& filter, const Frame& frame);

}  // namespace kodr::sim::board
