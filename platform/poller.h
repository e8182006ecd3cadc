// Readiness of many sockets for a server's few threads. A watched socket is reported
// once it can be read (or has closed), to one waiting thread, and is then left alone
// until it is armed again: one thread at a time serves a connection, without a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/socket.h"

namespace kodr::platform {

class Poller {
 public:
  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // False when the system gave no means to watch sockets.
  bool valid() const;

  // Watches `socket` until it is readable and reports `key` then. False when it cannot
  // be watched.
  bool Watch(const Socket& socket, std::uint64_t key);
  // Watches a reported socket again.
  bool Rearm(const Socket& socket, std::uint64_t key);
  // Stops watching; before the socket is closed.
  void Forget(const Socket& socket);

  // Waits up to timeoutMs (-1: no limit) and gives the keys of the sockets that became
  // ready, at most keys.size(); 0 after a Wake (or a timeout).
  std::size_t Wait(std::span<std::uint64_t> keys, int timeoutMs);
  // Ends the wait of one waiting thread (or the next wait), however many call it.
  void Wake();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kodr::platform
