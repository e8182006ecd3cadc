// What a message is on every path: its type bits (also the acceptance type mask's bits)
// and how many messages and data bytes one call carries. The public header publishes
// the same values to callers; the checks below keep the two one definition.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kodr.h"

namespace kodr::protocol {

namespace type {
inline constexpr std::uint32_t kCan = 0x01;
inline constexpr std::uint32_t kCanFd = 0x02;
inline constexpr std::uint32_t kRemote = 0x04;
inline constexpr std::uint32_t kBitRateSwitch = 0x08;
inline constexpr std::uint32_t kStandard = 0x10;
inline constexpr std::uint32_t kExtended = 0x20;
}  // namespace type

inline constexpr std::size_t kMaxTransmit = 90;
inline constexpr std::size_t kMaxReceive = 170;
inline constexpr std::size_t kDataSlot = 64;

static_assert(type::kCan == KODR_MSG_CAN && type::kCanFd == KODR_MSG_CANFD &&
              type::kRemote == KODR_MSG_REMOTE && type::kBitRateSwitch == KODR_MSG_BRS &&
              type::kStandard == KODR_MSG_STANDARD && type::kExtended == KODR_MSG_EXTENDED);
static_assert(kMaxTransmit == KODR_MAX_TRANSMIT && kMaxReceive == KODR_MAX_RECEIVE &&
              kDataSlot == KODR_DATA_SLOT);

}  // namespace kodr::protocol
