// The three mutexes of a unit channel, known by name inside the process: opening a name
// that is in use gives the same mutex, and it lives while anyone holds it. Other
// processes do not share them: what they guard (the channel's receive ring and send
// socket) lives in this process, and the transport handle in their names means nothing
// outside it. What processes do share, the unit's owner blocks, has a lock of its own
// (UnitOwnerLock).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "dll/unit/turn_mutex.h"

namespace kodr::unit {

enum class ChannelMutex { kRingBuffer, kReadMessage, kWriteMessage };

// "KODRNETCAN<channel>READBUFMUTEX<handle in hex>" and its two siblings.
std::string ChannelMutexName(ChannelMutex which, std::uint16_t channel, std::uint16_t handle);

// The write mutex is a TurnMutex, the other two plain mutexes.
template <typename Lock = std::mutex>
std::shared_ptr<Lock> OpenNamedMutex(const std::string& name);
extern template std::shared_ptr<std::mutex> OpenNamedMutex(const std::string& name);
extern template std::shared_ptr<TurnMutex> OpenNamedMutex(const std::string& name);

// Creates the process's table of names (see UnitDevice::PrepareState).
void PrepareNamedMutexes();

}  // namespace kodr::unit
