// The two TCP connections of a connected unit channel.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/socket.h"
#include "unit/shared_slot.h"

namespace kodr::unit {

// The receive socket carries the stream of received messages, the send socket the stream
// start and transmit requests.
struct SocketPair {
  platform::Socket receive;
  platform::Socket send;
};

struct SocketEntry {
  // Shared with the stream thread, which closes the sockets if it lets go last.
  SharedSlot<SocketPair> pair;
  // Read back after connecting; the receive side's address tags the channel's owner.
  std::atomic<std::uint32_t> receiveAddress{0};
};

}  // namespace kodr::unit
