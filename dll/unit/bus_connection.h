// What a unit channel holds while it is connected, and how it is given back.
#pragma once

#include <array>
#include <cstdint>

#include "dll/unit/limits.h"
#include "dll/unit/unit_context.h"
#include "platform/socket.h"
#include "protocol/unit_stream.h"

namespace kodr::unit {

// Ends the stream thread, frees the receive ring under its mutex and closes the three
// mutexes.
void EndStreaming(ChannelRecord& record);

// Call the following with the channel's state mutex held.

// The channel as a fresh connect of the unit leaves it: nothing held, no filter, and
// with `defaults` the model's timing and monitor mode 0.
void ResetChannelRecord(ChannelRecord& record, const ModelLimits& model, bool defaults);

// Gives back whatever the channel still holds on this side, also when the unit could
// not be told: thread, ring, mutexes and sockets.
void ReleaseChannel(ChannelRecord& record);

// The disconnect of a channel whose state mutex the caller holds.
std::uint32_t DisconnectLocked(UnitContext& unit, std::uint16_t handle, std::uint16_t channel);

// Brings a connected channel whose stream was lost back as its connect left it; run by
// the channel's stream thread. Gives way (20202) to a connect, disconnect, reset or close
// under way; 20003 when another owner took the channel meanwhile.
std::uint32_t ReopenChannel(UnitContext& unit, std::uint16_t handle, std::uint16_t channel);

// The stream start request with the channel's acceptance words.
std::array<std::uint8_t, protocol::stream::StreamStartRequest::kSize> StreamStartRequest(
    std::uint32_t idMask, std::uint32_t idCode);

// Waits for the 24-byte stream start answer on the send socket: 0 when the unit accepted
// the stream, 20102 for an answer of another size or a nonzero status, 22016 when no
// whole answer comes.
std::uint32_t AwaitStreamStartAnswer(platform::Socket& socket);

}  // namespace kodr::unit
