// The two TCP connections of a connected unit channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "dll/unit/shared_slot.h"
#include "platform/socket.h"

namespace kodr::unit {

// The receive socket carries the stream of received messages, the send socket the stream
// start and transmit requests. Each is shared with whoever uses it (a call, the stream
// thread), and closed by the last to let go.
struct SocketEntry {
  SharedSlot<platform::Socket> receive;
  SharedSlot<platform::Socket> send;
  // Read back after connecting; the receive side's address tags the channel's owner.
  std::atomic<std::uint32_t> receiveAddress{0};

  // Where the two connect, kept so that a connection given up on can be opened afresh,
  // and whether the channel holds its connections at all: one closed by a disconnect is
  // never opened again behind its back.
  std::mutex peerMutex;
  platform::Ipv4Endpoint receivePeer;  // under peerMutex
  platform::Ipv4Endpoint sendPeer;     // under peerMutex
  bool held = false;                   // under peerMutex
};

}  // namespace kodr::unit
