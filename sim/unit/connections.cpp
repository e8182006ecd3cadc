/*
 * Accepts TCP connections on one thread per listener and runs the handler for each connection on a
 * further thread. One mutex guards both lists and the stopping flag; connections that have
 * finished are joined and erased by an accept loop when another connection arrives. Stopping shuts
 * the sockets down to wake the blocked threads, then joins them.
 */
#include "sim/unit/connections.h"

#include "platform/system.h"

namespace kodr::sim::unit {

namespace {
// Pause after a failed accept that was not a shutdown (e.g. out of descriptors).
constexpr std::uint32_t kAcceptRetryMs = 10;
}  // namespace

bool ConnectionHost::Listen(const platform::Ipv4Endpoint& endpoint, int group, Handler handler) {
  auto socket = platform::Socket::ListenTcp(endpoint);
  if (!socket) return false;
  std::lock_guard lock(mutex_);
  auto listener = std::make_unique<Listener>();
  listener->socket = std::move(*socket);
  Listener* raw = listener.get();
  raw->thread = std::thread(
      [this, raw, group, handler = std::move(handler)] { AcceptLoop(*raw, group, handler); });
  listeners_.push_back(std::move(listener));
  return true;
}

void ConnectionHost::AcceptLoop(Listener& listener, int group, const Handler& handler) {
  for (;;) {
    auto accepted = listener.socket.Accept();
    // Locked only once Accept has returned, so that a waiting listener does not hold up StopAll or
    // CloseGroup.
    std::unique_lock lock(mutex_);
    // Tested before the accept's own result: after a shutdown the accept fails too, and that must
    // end the loop instead of being retried.
    if (stopping_) return;
    if (!accepted) {
      lock.unlock();
      platform::SleepMs(kAcceptRetryMs);
      continue;
    }
    accepted->SetNoDelay();
    ReapFinished();
    auto connection = std::make_unique<Connection>();
    connection->socket = std::move(*accepted);
    connection->group = group;
    Connection* raw = connection.get();
    // The handler is copied: the listener's own copy ends with its thread.
    raw->thread = std::thread([raw, handler] {
      handler(raw->socket);
      raw->done = true;
    });
    connections_.push_back(std::move(connection));
  }
}

void ConnectionHost::ReapFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    // The thread sets the flag after its handler has returned, so this join under the mutex does
    // not wait for a handler.
    if ((*it)->done) {
      (*it)->thread.join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void ConnectionHost::CloseGroup(int group) {
  std::lock_guard lock(mutex_);
  for (auto& c : connections_) {
    if (c->group == group) c->socket.Shutdown();
  }
}

void ConnectionHost::StopAll() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& l : listeners_) l->socket.Shutdown();
  }
  // Listeners first, so that no connection arrives while the others are closed.
  for (auto& l : listeners_) l->thread.join();
  std::lock_guard lock(mutex_);
  for (auto& c : connections_) c->socket.Shutdown();
  for (auto& c : connections_) c->thread.join();
  connections_.clear();
  listeners_.clear();
  stopping_ = false;
}

}  // namespace kodr::sim::unit
