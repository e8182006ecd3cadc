// The unit's side of the stream and transmit layouts: records it reports, answers it
// sends and the transmit requests it takes. Pure code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/unit_stream.h"
#include "sim/frame.h"

namespace kodr::sim::unit {

// A record as the unit reports it; the identifier word travels most significant byte
// first, the rest little-endian.
struct Record {
  std::uint32_t kind = protocol::stream::MessageRecord::kKindCan;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  std::uint32_t lengthField = 4;  // data length + 4
  std::uint32_t idWord = 0;
  std::array<std::uint8_t, 8> data{};
};

using RecordBytes = std::array<std::uint8_t, protocol::stream::MessageRecord::kSize>;

Record FrameRecord(const Frame& frame, std::uint32_t time);
Record StatusRecord(std::uint32_t classes, const std::array<std::uint8_t, 8>& details,
                    std::uint32_t time);
Record OverflowRecord(std::uint32_t time);

// The identifier word a received frame carries: the identifier, bit 30 for a remote
// frame. The unit's acceptance filter compares this word.
std::uint32_t IdWord(const Frame& frame);

RecordBytes EncodeRecord(const Record& record);
// The answer head followed by the records.
std::vector<std::uint8_t> EncodeStreamAnswer(std::span<const Record> records);
std::array<std::uint8_t, protocol::stream::TransmitAnswer::kSize> EncodeTransmitAnswer(
    std::uint32_t status);
std::array<std::uint8_t, protocol::stream::StreamStartAnswer::kSize> EncodeStreamStartAnswer(
    std::uint16_t status);

struct DecodedTransmit {
  std::uint32_t remainingMs = 0;
  std::optional<Frame> frame;  // none when the record is not a valid CAN frame
};
// `request` is the whole request, header included (60 to 4176 bytes).
DecodedTransmit DecodeTransmitRequest(std::span<const std::uint8_t> request);

// True when a stream start request (104 bytes) carries the fixed words it must.
bool ValidStreamStart(std::span<const std::uint8_t> request);

}  // namespace kodr::sim::unit
