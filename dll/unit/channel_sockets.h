// The two TCP connections of a unit channel: the receive socket that carries the stream
// of received messages and the send socket that carries stream start and transmit
// requests. One entry per pair of transport handle and channel.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "kodr.h"
#include "platform/socket.h"
#include "unit/shared_slot.h"

namespace kodr::unit {

struct SocketPair {
  platform::Socket receive;
  platform::Socket send;
};

struct SocketEntry {
  // Shared with the stream thread, which closes the sockets if it lets go last.
  SharedSlot<SocketPair> pair;
  platform::Ipv4Endpoint receiveLocal;  // read back after connecting
  platform::Ipv4Endpoint sendLocal;
};

// handle 1 to 128, channel below the channel record count.
SocketEntry& Sockets(std::uint16_t handle, std::uint16_t channel);

// Two fresh sockets with no delay, address reuse and one-second time-outs, bound to any
// local address; false when a socket cannot be created.
bool CreateSocketPair(std::uint16_t handle, std::uint16_t channel);
// Connects the receive socket, then the send socket, to the unit's two ports of the
// channel, each within a second; records the local endpoints.
bool ConnectSocketPair(std::uint16_t handle, std::uint16_t channel,
                       const std::array<std::uint8_t, 4>& unitAddress);
// Shuts both sockets down at once, so a thread waiting on them wakes; closes them when
// no thread holds them any more. False when a close fails.
bool CloseSocketPair(std::uint16_t handle, std::uint16_t channel);

// Sends all of `bytes`, going on after partial sends; gives up at the fourth failure.
bool SendRequest(platform::Socket& socket, std::span<const std::uint8_t> bytes);

// One request and its answer on the channel's send socket, under the channel's write
// mutex so that two exchanges never take each other's answers: stale bytes drained, the
// request sent, the answer taken by `await` (platform::Socket& -> result code).
template <typename Await>
std::uint32_t ExchangeOnSendSocket(SharedSlot<std::mutex>& writeMutex, std::uint16_t handle,
                                   std::uint16_t channel, std::span<const std::uint8_t> request,
                                   Await await) {
  const auto mutex = writeMutex.Load();
  if (!mutex) return KODR_RESOURCE;
  std::lock_guard lock(*mutex);
  const auto pair = Sockets(handle, channel).pair.Load();
  if (!pair) return KODR_TRANSPORT_TIMEOUT;
  pair->send.Drain();
  if (!SendRequest(pair->send, request)) return KODR_TRANSPORT_TIMEOUT;
  return await(pair->send);
}

constexpr int kConnectTimeoutMs = 1000;

}  // namespace kodr::unit
