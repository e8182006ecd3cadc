// The two TCP connections of a unit channel and the exchanges on its send socket.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "dll/unit/shared_slot.h"
#include "dll/unit/socket_entry.h"
#include "dll/unit/turn_mutex.h"
#include "kodr.h"
#include "platform/socket.h"

namespace kodr::unit {

// Two fresh sockets with no delay, address reuse and one-second time-outs, connected
// each within a second to the unit's two ports of the channel, the receive side's local
// address recorded; false when a socket cannot be created or connected.
bool OpenSocketPair(SocketEntry& entry, std::uint16_t channel,
                    const std::array<std::uint8_t, 4>& unitAddress);
// Shuts both sockets down at once, so a thread waiting on them wakes. They are closed
// by whoever lets go of them last: a call or the stream thread may still hold them.
void CloseSocketPair(SocketEntry& entry);

enum class Side { kReceive, kSend };
// A connection that is out of step with the unit (an answer given up on may still
// come) is shut down and never used again.
void DropSocket(SocketEntry& entry, Side side, const std::shared_ptr<platform::Socket>& socket);
// A fresh connection in place of a dropped one, to where the channel's connect went;
// null when it cannot be made or the channel no longer holds its connections.
std::shared_ptr<platform::Socket> ReopenSocket(SocketEntry& entry, Side side);

// Sends all of `bytes`, going on after partial sends; gives up at the fourth failure.
bool SendRequest(platform::Socket& socket, std::span<const std::uint8_t> bytes);

// One request and its answer on the channel's send socket, under the channel's write
// mutex so that two exchanges never take each other's answers: stale bytes drained, the
// request sent, the answer taken by `await` (platform::Socket& -> result code). There is
// no sequence number to tell a late answer from the next one, so a connection whose
// answer was not taken whole (any result but success or the unit's refusal, 20250) is
// dropped, and the next request goes out on a fresh one.
template <typename Await>
std::uint32_t ExchangeOnSendSocket(SharedSlot<TurnMutex>& writeMutex, SocketEntry& sockets,
                                   std::span<const std::uint8_t> request, Await await) {
  const auto mutex = writeMutex.Load();
  if (!mutex) return KODR_RESOURCE;
  std::lock_guard lock(*mutex);
  auto send = sockets.send.Load();
  if (!send) send = ReopenSocket(sockets, Side::kSend);
  if (!send) return KODR_TRANSPORT_TIMEOUT;
  send->Drain();
  std::uint32_t r = KODR_TRANSPORT_TIMEOUT;
  if (SendRequest(*send, request)) r = await(*send);
  if (r != KODR_SUCCESS && r != KODR_TIMEOUT) DropSocket(sockets, Side::kSend, send);
  return r;
}

constexpr int kConnectTimeoutMs = 1000;

}  // namespace kodr::unit
