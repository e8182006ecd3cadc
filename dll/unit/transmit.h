// Unit transmit: one TCP request per message on the channel's send socket, each
// answered by the unit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dll/unit/limits.h"
#include "platform/socket.h"
#include "protocol/unit_stream.h"

namespace kodr::unit {

struct OutgoingMessage {
  std::uint32_t type = 0;
  std::uint32_t id = 0;
  std::uint16_t length = 0;
  const std::uint8_t* data = nullptr;  // 64-byte slot
};

// 20151, 20170 or 20160 for a message the unit cannot send, else 0.
std::uint32_t CheckMessage(const ModelLimits& model, const OutgoingMessage& message);

using TransmitBuffer = std::array<std::uint8_t, protocol::stream::TransmitRequest::kFullSize>;
// Fills the transmit request and gives how many of its bytes travel.
std::size_t BuildTransmitRequest(TransmitBuffer& request, const OutgoingMessage& message,
                                 std::uint32_t remainingMs);

// Waits for the 22-byte answer: 0 sent, 20250 refused by the unit, 22016 no answer.
std::uint32_t AwaitTransmitAnswer(platform::Socket& socket, std::int64_t remainingMs);

}  // namespace kodr::unit
