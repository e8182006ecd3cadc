// pcapng blocks for CAN captures, written little-endian whatever the host:
//
//   Section Header        type 0x0A0D0D0A | length | 0x1A2B3C4D | version 1.0 | section
//                         length -1 (unknown) | length                       (28 bytes)
//   Interface Description type 1 | length | link type u16 | 0 u16 | snap length u32 |
//                         option if_name (code 2, padded to 4) | end of options | length
//   Enhanced Packet       type 6 | length | interface u32 | time stamp high u32, low u32
//                         (microseconds since 1970) | captured u32 | original u32 |
//                         packet (padded to 4) | length
//
// Packets have link type LINKTYPE_CAN_SOCKETCAN: the identifier word with SocketCAN's flags
// most significant byte first, then length, CAN FD flags, two reserved bytes and the data,
// 8 bytes for CAN (16 in all) and 64 for CAN FD (72 in all).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/socketcan_frame.h"

namespace kodr::tools::pcapng {

constexpr std::uint32_t kSectionHeaderType = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescriptionType = 0x00000001;
constexpr std::uint32_t kEnhancedPacketType = 0x00000006;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint16_t kLinkTypeCanSocketCan = 227;
constexpr std::uint16_t kOptionEnd = 0;
constexpr std::uint16_t kOptionInterfaceName = 2;

constexpr std::size_t kSectionHeaderSize = 28;
constexpr std::size_t kCanPacketSize = 16;
constexpr std::size_t kCanFdPacketSize = 72;
constexpr std::size_t kPacketHeaderSize = 8;
static_assert(kCanPacketSize == kPacketHeaderSize + 8);
static_assert(kCanFdPacketSize == kPacketHeaderSize + 64);

std::vector<std::uint8_t> SectionHeader();
std::vector<std::uint8_t> InterfaceDescription(std::string_view name);
// The packet bytes of a frame.
std::vector<std::uint8_t> SocketCanPacket(const SocketCanFrame& frame);
std::vector<std::uint8_t> EnhancedPacket(std::uint32_t interface, std::uint64_t micros,
                                         const std::vector<std::uint8_t>& packet);

}  // namespace kodr::tools::pcapng
