// The TCP protocol between the library and a unit channel: receive socket on port
// 20528 + 2 x channel (stream start answer aside, the stream requests and answers),
// send socket on 20529 + 2 x channel (stream start, transmit). u32 values are
// little-endian; CAN identifiers and acceptance words travel most significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/bytes.h"

namespace kodr::protocol::stream {

constexpr std::uint16_t kReceivePortBase = 20528;
constexpr std::uint16_t ReceivePort(std::uint16_t channel) {
  return static_cast<std::uint16_t>(kReceivePortBase + 2 * channel);
}
constexpr std::uint16_t SendPort(std::uint16_t channel) {
  return static_cast<std::uint16_t>(kReceivePortBase + 1 + 2 * channel);
}

// Every request begins with 1, request code, 0, size.
struct Header {
  static constexpr std::size_t kSize = 16;
  using One = Field<0, 4>;
  using Code = Field<4, 4>;
  using Zero = Field<8, 4>;
  using Size = Field<12, 4>;
};

enum RequestCode : std::uint32_t {
  kStreamRequest = 0x8002,
  kTransmit = 0x8003,
  kStreamStart = 0x8004,
};

// A received message as the unit reports it, and the head of a transmit request.
struct MessageRecord {
  static constexpr std::size_t kSize = 36;
  using Kind = Field<0, 4>;      // 5: CAN frame
  using Flags = Field<4, 4>;     // received: 0x100 extended; 0x40 in the low byte: overflow
  using Extended = Field<8, 4>;  // transmit: 0x100 for an extended identifier
  using Time = Field<12, 4>;
  using Length = Field<16, 4>;  // data length + 4
  using Reserved = Field<20, 4>;
  static constexpr std::size_t kIdOffset = 24;  // most significant byte first
  static constexpr std::size_t kDataOffset = 28;
  static constexpr std::uint32_t kKindCan = 5;
  static constexpr std::uint32_t kFlagExtended = 0x100;
  static constexpr std::uint32_t kFlagOverflow = 0x40;
  static constexpr std::uint32_t kIdMask = 0x1FFFFFFF;
  static constexpr std::uint32_t kIdStatus = 1u << 29;
  static constexpr std::uint32_t kIdRemote = 1u << 30;
};

constexpr std::size_t kStreamRequestSize = Header::kSize;
constexpr std::uint32_t kStreamRequestSizeWord = 36;

// Stream answer: 14 bytes, record count (u32 at 14), 4 bytes, then the records.
struct StreamAnswer {
  static constexpr std::size_t kHeadSize = 22;
  using Count = Field<14, 4>;
  static constexpr std::size_t kMaxRecords = 256;
  static constexpr std::size_t kMaxSize = kHeadSize + MessageRecord::kSize * kMaxRecords;
  static constexpr std::size_t RecordOffset(std::size_t index) {
    return kHeadSize + MessageRecord::kSize * index;
  }
};
static_assert(StreamAnswer::kMaxSize == 9238);

// Transmit request: header, 1, remaining time, then the message record whose data
// run on past offset 28 of the record.
struct TransmitRequest {
  using One = Field<16, 4>;
  using RemainingMs = Field<20, 4>;
  static constexpr std::size_t kRecordOffset = 24;
  static constexpr std::size_t kRecordSpace = 4152;
  static constexpr std::size_t kClassicSize = 60;  // CAN: at most 8 data bytes travel
  static constexpr std::size_t kFullSize = 4176;
};
static_assert(TransmitRequest::kRecordOffset + TransmitRequest::kRecordSpace ==
              TransmitRequest::kFullSize);
static_assert(TransmitRequest::kRecordOffset + MessageRecord::kDataOffset + 8 ==
              TransmitRequest::kClassicSize);

// Transmit answer: 22 bytes, status u32 at 18 (0 = sent).
struct TransmitAnswer {
  static constexpr std::size_t kSize = 22;
  using Status = Field<18, 4>;
};

// Stream start request, 104 bytes.
struct StreamStartRequest {
  static constexpr std::size_t kSize = 104;
  static constexpr std::uint32_t kSizeWord = 88;
  using Word16 = Field<16, 4>;                    // 1
  using Word20 = Field<20, 4>;                    // 5
  using Word36 = Field<36, 4>;                    // 4
  static constexpr std::size_t kMaskOffset = 44;  // most significant byte first
  using Word48 = Field<48, 4>;                    // 5
  using Word64 = Field<64, 4>;                    // 4
  static constexpr std::size_t kCodeOffset = 72;  // most significant byte first
};

// Stream start answer: 16-byte head whose u32 at 12 is the length of the rest;
// status u16 at 20 (0 = accepted).
struct StreamStartAnswer {
  static constexpr std::size_t kSize = 24;
  static constexpr std::size_t kHeadSize = 16;
  using RestLength = Field<12, 4>;
  using Status = Field<20, 2>;
};

}  // namespace kodr::protocol::stream
