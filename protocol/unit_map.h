// A network unit's address space as the transport library reaches it: addresses,
// command codes, parameter identifiers and the blocks written and read there.
// Multi-byte values are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/bytes.h"

namespace kodr::protocol::unit {

// The unit head handed to the transport open: where the unit is and which it is.
struct UnitHeadLayout {
  static constexpr std::size_t kSize = 24;
  using Address = Field<0, 4>;  // first octet first
  using Port = Field<4, 2>;
  using UnitNumber = Field<8, 2>;
  using UnitDevice = Field<10, 2>;
  using UnitType = Field<12, 2>;
  using ProductNumber = Field<14, 2>;
  using ProductType = Field<16, 2>;
  using TimeoutMs = Field<20, 4>;
};

constexpr std::uint32_t kProductCodeAddress = 0x50;  // 2 bytes
constexpr std::uint32_t kStatusAddress = 0x4A;       // 2 bytes; bit 0x40 of byte 0: restricted
constexpr std::uint8_t kStatusRestricted = 0x40;
constexpr std::uint32_t kRestrictedAddress = 0x4000;  // 1 byte, read when restricted
constexpr std::uint32_t kFirmwareBlockAddress = 0;    // 88 bytes
constexpr std::size_t kFirmwareBlockSize = 88;
constexpr std::size_t kFirmwareVersionOffset = 66;  // u16 in the firmware block
constexpr std::uint32_t kSerialAddress = 0x7C;      // 13 bytes
constexpr std::size_t kSerialSize = 13;
constexpr std::uint32_t kBoardRevisionAddress = 0x300002;  // 1 byte
constexpr std::uint32_t kTimingStateAddress = 0x10005C;    // 1 byte

// 2 bytes; the second is the product number.
constexpr std::uint32_t IdentityAddress(std::uint16_t unitDevice) {
  return (0x6000u + unitDevice) * 128u;
}
// Bit of the timing state byte that says the channel's timing is current in the unit.
constexpr std::uint8_t TimingStateBit(std::uint16_t channel) {
  return static_cast<std::uint8_t>(1u << (2 + 4 * channel));
}
constexpr std::uint32_t ChannelOpenAddress(std::uint16_t channel) {
  return 0x301020u + 64u * channel;
}
constexpr std::uint32_t CommandAddress(std::uint16_t channel) {
  return 0x301038u + 64u * channel;
}
constexpr std::uint32_t OwnerAddress(std::uint16_t channel) {
  return 0x301220u + 64u * channel;
}

// Command block: command, parameter, value, status (0 = accepted).
struct CommandBlock {
  static constexpr std::size_t kSize = 16;
  using Command = Field<0, 4>;
  using Parameter = Field<4, 4>;
  using Value = Field<8, 4>;
  using Status = Field<12, 4>;
};

enum Command : std::uint32_t {
  kGetParameter = 0x20001,
  kSetParameter = 0x20002,
  kSetAcceptance = 0x30000,
  kGetAcceptance = 0x30100,
  kStop = 10,
  kRelease = 0x20301,
  kResetChannel = 0x20300,
  kStart = 15,
};

enum Parameter : std::uint32_t {
  kBitrate = 0x20001,
  kTseg1First = 0x20101,
  kTseg1Second = 0x20104,
  kTseg2 = 0x20102,
  kSjw = 0x20018,
  kChannelStatus = 0x20200,  // status in the low 16 bits
  kErrorCounters = 0x20201,  // transmit errors high 16 bits, receive errors low 16 bits
};

// Channel open block: 5, channel | 0x1000800, bitrate, monitor mode, 100.
struct ChannelOpenBlock {
  static constexpr std::size_t kSize = 20;
  using Kind = Field<0, 4>;
  using Channel = Field<4, 4>;
  using Bitrate = Field<8, 4>;
  using MonitorMode = Field<12, 4>;
  using Depth = Field<16, 4>;
  static constexpr std::uint32_t kKind = 5;
  static constexpr std::uint32_t kChannelFlags = 0x1000800;
  static constexpr std::uint32_t kDepth = 100;
};

// Owner block: process id, owner tag (local IPv4 of the owner's receive socket, host
// order), then 10000, 60000 when claimed or 0, 0, 60000, 60000 when released.
struct OwnerBlock {
  static constexpr std::size_t kSize = 16;
  using ProcessId = Field<0, 4>;
  using Tag = Field<4, 4>;
  using Word2 = Field<8, 4>;
  using Word3 = Field<12, 4>;
};

}  // namespace kodr::protocol::unit
