// Device I/O control requests between the library and the board driver: control codes
// and the byte layout of every request buffer. One buffer serves as input and output;
// fields are little-endian and bytes not named here are zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/bytes.h"
#include "protocol/message_types.h"

namespace kodr::protocol::driver {

// Device type 0x22, buffered transfer, any access, functions from 0x800 up.
constexpr std::uint32_t ControlCode(std::uint32_t function) {
  // The function number starts at bit 2; the two bits below it are the transfer method and bits 14
  // and 15 the access, both zero here. Function 0x833 shifts to 0x20CC and gives 0x2220CC.
  return (0x22u << 16) | (function << 2);
}

// These numbers travel in the request frame, so both ends must agree on them. Neighbouring
// functions differ by 4, and the sequence has gaps: 0x222010, for one, is no known code.
enum class Code : std::uint32_t {
  kOpen = 0x222000,
  kClose = 0x222004,
  kReset = 0x222008,
  kChannelCounts = 0x22200C,
  kResetTickCount = 0x222014,
  kSetMonitorMode = 0x222018,
  kSetAcceptance = 0x22201C,
  kGetAcceptance = 0x222020,
  kSetCanTiming = 0x222024,
  kGetCanTiming = 0x222028,
  kSetCanFdTiming = 0x22202C,
  kGetCanFdTiming = 0x222030,
  kBusConnect = 0x222034,
  kGetChannelStatus = 0x222038,
  kTransmit = 0x22203C,
  kReceive = 0x222040,
  kNotify = 0x222044,
  kWaitEvent = 0x222078,
  kEventStatus = 0x22208C,
  kBoardName = 0x2220A0,
  kPortAccess = 0x2220C8,
  kDeviceInfo = 0x2220CC,
};
// Checks the first and last codes against the formula; those between are not checked.
static_assert(static_cast<std::uint32_t>(Code::kOpen) == ControlCode(0x800));
static_assert(static_cast<std::uint32_t>(Code::kDeviceInfo) == ControlCode(0x833));

// Open, close and reset: process identifier and result.
struct Session {
  // The layout structs hold no data. Their aliases name an offset and a width for Get and Put, and
  // kSize is the length of the whole buffer, unnamed bytes included.
  static constexpr std::size_t kSize = 8;
  using ProcessId = Field<0, 4>;
  using Result = Field<4, 4>;
};

struct ResetTickCount {
  // Bytes 0 to 7 and 12 to 15 have no name and stay zero.
  static constexpr std::size_t kSize = 16;
  using Result = Field<8, 4>;
};

// Set monitor mode and bus connect share this shape.
struct ChannelFlag {
  static constexpr std::size_t kSize = 8;
  using Channel = Field<0, 2>;
  using Value = Field<2, 2>;  // monitor mode, or 1 connect / 0 disconnect
  using Result = Field<4, 4>;
};

struct Acceptance {
  // Bytes 2 and 3 are a gap that puts the 4-byte fields on multiples of four; the same layout
  // serves setting and getting.
  static constexpr std::size_t kSize = 20;
  using Channel = Field<0, 2>;
  using TypeMask = Field<4, 4>;
  using IdMask = Field<8, 4>;
  using IdCode = Field<12, 4>;
  using Result = Field<16, 4>;
};

struct CanTiming {
  // The jump width stands between the two time segments. There is no prescaler field: the rate
  // itself is sent.
  static constexpr std::size_t kSize = 20;
  using Channel = Field<0, 2>;
  using Bitrate = Field<4, 4>;
  using Tseg1 = Field<8, 2>;
  using Sjw = Field<10, 2>;
  using Tseg2 = Field<12, 2>;
  using Result = Field<16, 4>;
};

struct CanFdTiming {
  // The data phase repeats the arbitration group 12 bytes further on: the rate moves from 4 to 16,
  // the first segment from 8 to 20.
  static constexpr std::size_t kSize = 32;
  using Channel = Field<0, 2>;
  using ArbBitrate = Field<4, 4>;
  using ArbTseg1 = Field<8, 2>;
  using ArbSjw = Field<10, 2>;
  using ArbTseg2 = Field<12, 2>;
  using DataBitrate = Field<16, 4>;
  using DataTseg1 = Field<20, 2>;
  using DataSjw = Field<22, 2>;
  using DataTseg2 = Field<24, 2>;
  using Result = Field<28, 4>;
};

struct ChannelStatus {
  static constexpr std::size_t kSize = 12;
  using Channel = Field<0, 2>;
  using Status = Field<2, 2>;
  using TxErrors = Field<4, 2>;
  using RxErrors = Field<6, 2>;
  using Result = Field<8, 4>;
};

struct Transmit {
  // Messages are stored as parallel arrays: message i has its type, identifier, length and data at
  // index i of each. The arrays keep their full size whatever Count says, so the offsets never
  // move.
  static constexpr std::size_t kSize = 6676;
  using TimeoutMs = Field<0, 4>;
  using Channel = Field<4, 2>;
  using Count = Field<8, 4>;
  using Types = ArrayField<12, 4, kMaxTransmit>;
  using Ids = ArrayField<372, 4, kMaxTransmit>;
  using Lengths = ArrayField<732, 2, kMaxTransmit>;
  using Data = ArrayField<912, kDataSlot, kMaxTransmit>;
  using Result = Field<6672, 4>;
};
// The chain ties the written offsets to the constants: (372 - 12) / 4 makes 90 messages, and (6672
// - 912) / 90 makes 64 bytes a slot. Changing either constant stops the build until the offsets
// are recomputed.
static_assert(Transmit::Types::end == Transmit::Ids::offset);
static_assert(Transmit::Ids::end == Transmit::Lengths::offset);
static_assert(Transmit::Lengths::end == Transmit::Data::offset);
static_assert(Transmit::Data::end == Transmit::Result::offset);
static_assert(Transmit::Result::end == Transmit::kSize);

struct Receive {
  // Parallel arrays as in Transmit, here for 170 messages, with an error word and a 64-bit tick
  // value added for each.
  static constexpr std::size_t kSize = 14640;
  using Channel = Field<0, 2>;
  using Count = Field<4, 4>;
  using Types = ArrayField<8, 4, kMaxReceive>;
  using Ids = ArrayField<688, 4, kMaxReceive>;
  using Lengths = ArrayField<1368, 2, kMaxReceive>;
  using Data = ArrayField<1708, kDataSlot, kMaxReceive>;
  using Errors = ArrayField<12588, 4, kMaxReceive>;
  using Ticks = ArrayField<13272, 8, kMaxReceive>;
  using Result = Field<14632, 4>;
};
static_assert(Receive::Types::end == Receive::Ids::offset);
static_assert(Receive::Ids::end == Receive::Lengths::offset);
static_assert(Receive::Lengths::end == Receive::Data::offset);
static_assert(Receive::Data::end == Receive::Errors::offset);
// The errors end at 13268, which is no multiple of 8; four bytes of padding put the 64-bit ticks
// at 13272.
static_assert(Receive::Errors::end + 4 == Receive::Ticks::offset);
static_assert(Receive::Ticks::end == Receive::Result::offset);
// Four more bytes at the end round the size up to 14640, again a multiple of 8.
static_assert(Receive::Result::end + 4 == Receive::kSize);

struct Notify {
  static constexpr std::size_t kSize = 12;
  using ProcessId = Field<0, 4>;
  using Channel = Field<4, 2>;
  using Enable = Field<6, 2>;
  using Result = Field<8, 4>;
};

struct WaitEvent {
  // The buffer has four bytes but no named field, so unlike the other layouts it carries no
  // result.
  static constexpr std::size_t kSize = 4;
};

struct EventStatus {
  // Events on channels 0 and 2, for example, give the value 5.
  static constexpr std::size_t kSize = 8;
  using Channels = Field<0, 4>;  // bit c: channel c has an event
  using Result = Field<4, 4>;
};

// Room for 49 units of text and the terminator, 100 bytes in all.
constexpr std::size_t kBoardNameUnits = 50;  // UTF-16 code units, terminator included

struct BoardName {
  static constexpr std::size_t kSize = 104;
  using Name = ArrayField<0, 2, kBoardNameUnits>;
  using Result = Field<100, 4>;
};
static_assert(BoardName::Name::end == BoardName::Result::offset);

struct ChannelCounts {
  // The name starts at byte 2 and ends at 102, two bytes before First; hence the check below asks
  // for no overlap rather than for touching fields.
  static constexpr std::size_t kSize = 120;
  using Selector = Field<0, 2>;  // 1
  using Name = ArrayField<2, 2, kBoardNameUnits>;
  using First = Field<104, 2>;
  using Second = Field<108, 2>;
  using Result = Field<116, 4>;
};
static_assert(ChannelCounts::Name::end <= ChannelCounts::First::offset);

// The value is sent in PortAccess::Kind, so the numbering is part of the layout: 0 to 2 are the in
// kinds, 3 to 5 the out kinds in the same order.
enum class PortAccessKind : std::uint16_t {
  kInB = 0,
  kInW = 1,
  kInD = 2,
  kOutB = 3,
  kOutW = 4,
  kOutD = 5
};

struct PortAccess {
  // Value is four bytes wide for every kind, so the buffer size does not depend on the access.
  static constexpr std::size_t kSize = 16;
  using Kind = Field<0, 2>;
  using Selector = Field<2, 2>;
  using Offset = Field<4, 4>;
  using Value = Field<8, 4>;
  using Result = Field<12, 4>;
};

struct DeviceInfo {
  static constexpr std::size_t kSize = 20;
  using Type = Field<0, 2>;
  using Value1 = Field<4, 4>;
  using Value2 = Field<8, 4>;
  using Value3 = Field<12, 4>;
  using Result = Field<16, 4>;
};

// Buffer size of a control code; 0 for a code the driver does not know.
constexpr std::size_t BufferSize(Code code) {
  // A new code needs its case here, or its size is reported as 0.
  switch (code) {
    case Code::kOpen:
    case Code::kClose:
    case Code::kReset:
      return Session::kSize;
    case Code::kChannelCounts:
      return ChannelCounts::kSize;
    case Code::kResetTickCount:
      return ResetTickCount::kSize;
    case Code::kSetMonitorMode:
    case Code::kBusConnect:
      return ChannelFlag::kSize;
    case Code::kSetAcceptance:
    case Code::kGetAcceptance:
      return Acceptance::kSize;
    case Code::kSetCanTiming:
    case Code::kGetCanTiming:
      return CanTiming::kSize;
    case Code::kSetCanFdTiming:
    case Code::kGetCanFdTiming:
      return CanFdTiming::kSize;
    case Code::kGetChannelStatus:
      return ChannelStatus::kSize;
    case Code::kTransmit:
      return Transmit::kSize;
    case Code::kReceive:
      return Receive::kSize;
    case Code::kNotify:
      return Notify::kSize;
    case Code::kWaitEvent:
      return WaitEvent::kSize;
    case Code::kEventStatus:
      return EventStatus::kSize;
    case Code::kBoardName:
      return BoardName::kSize;
    case Code::kPortAccess:
      return PortAccess::kSize;
    case Code::kDeviceInfo:
      return DeviceInfo::kSize;
  }
  // Reached when a number taken from a request is cast to Code without matching an enumerator,
  // such as 0x222010.
  return 0;
}

// Receive is the largest layout, ahead of Transmit with 6676 bytes, and fits the 16384-byte frame
// limit. A larger layout would have to take its place here.
constexpr std::size_t kLargestBuffer = Receive::kSize;

}  // namespace kodr::protocol::driver
