// The unit path: what the exported functions hand over for a network unit. Every
// operation returns a result code; out values are written only on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "kodr.h"
#include "unit/unit_context.h"

namespace kodr::unit {

// Creates the unit path's process-wide state. Called at load, so that it is destroyed
// only after the unload has closed every open unit.
void PrepareState();

// Open and connect, under the library mutex (CanInit). Open gives the transport
// handle or nullopt.
std::optional<std::uint16_t> Open(UnitContext& unit);
std::uint32_t Connect(UnitContext& unit, std::uint16_t handle, bool tableSettled);
// Closes the transport connection (the open failed to connect); result ignored.
void CloseTransport(std::uint16_t handle);
// CanExit: disconnects every channel, then closes the transport (22000 + v).
std::uint32_t Close(UnitContext& unit, std::uint16_t handle);
std::uint32_t Reset(UnitContext& unit, std::uint16_t handle);

std::uint32_t SetTimeout(UnitContext& unit, std::uint16_t handle, std::uint32_t ms);
std::uint32_t GetTimeout(UnitContext& unit, std::uint16_t handle, std::uint32_t* ms);
std::uint32_t SetMonitorMode(UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                             std::uint16_t mode);
std::uint32_t SetTiming(UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                        std::uint32_t bitrate, std::uint16_t tseg1, std::uint16_t sjw,
                        std::uint16_t tseg2);
std::uint32_t GetTiming(UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                        std::uint32_t* bitrate, std::uint16_t* tseg1, std::uint16_t* sjw,
                        std::uint16_t* tseg2);
std::uint32_t SetAcceptance(UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                            std::uint32_t typeMask, std::uint32_t idMask, std::uint32_t idCode);
std::uint32_t GetAcceptance(UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                            std::uint32_t* typeMask, std::uint32_t* idMask, std::uint32_t* idCode);
std::uint32_t GetChannelStatus(UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                               std::int16_t* status, std::int16_t* txErrors,
                               std::int16_t* rxErrors);
std::uint32_t BusConnect(UnitContext& unit, std::uint16_t handle, std::uint16_t channel);
std::uint32_t BusDisconnect(UnitContext& unit, std::uint16_t handle, std::uint16_t channel);

std::uint32_t Transmit(UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                       std::uint32_t count, const std::uint32_t* types, const std::uint32_t* ids,
                       const std::uint16_t* lengths, const std::uint8_t* data);
std::uint32_t Receive(UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                      std::uint32_t* count, std::uint32_t* types, std::uint32_t* ids,
                      std::uint16_t* lengths, std::uint8_t* data, std::uint32_t* errors,
                      std::uint64_t* ticks);

// CanNotifyEvent / CanStopNotifyEvent checks before the slot is changed.
std::uint32_t NotifyChecks(UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                           KodrCallback callback);
std::uint32_t StopNotifyChecks(UnitContext& unit, std::uint16_t handle, std::uint16_t channel);
// True while channel's receive ring holds something to report (records or a flag).
bool ChannelHasEvent(UnitContext& unit, std::uint16_t channel);

std::uint32_t GetMaxChannels(UnitContext& unit, std::uint16_t handle, std::uint16_t* first,
                             std::uint16_t* second);
std::uint32_t GetDeviceInfo(UnitContext& unit, std::uint16_t handle, std::uint16_t type,
                            std::int32_t* value1);
std::uint32_t GetDeviceStrings(UnitContext& unit, std::uint16_t handle, std::uint16_t type,
                               char* s1, char* s2, char* s3);

}  // namespace kodr::unit
