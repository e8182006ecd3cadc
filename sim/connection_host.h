// Listening sockets and their accepted connections, served by the shared event loop:
// bytes that arrive on a connection go to its session, which takes whole requests from
// them and answers. Closing a group or everything shuts the connections down and waits
// until no thread serves any of them any more.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/socket.h"
#include "sim/event_loop.h"

namespace kodr::sim {

// The bytes a connection has received and its session has not taken yet.
class InBuffer {
 public:
  explicit InBuffer(std::size_t capacity) : bytes_(capacity) {}
  std::size_t size() const { return end_ - begin_; }
  std::size_t capacity() const { return bytes_.size(); }
  // The first `n` bytes (n <= size()).
  std::span<const std::uint8_t> Peek(std::size_t n) const {
    return std::span(bytes_).subspan(begin_, n);
  }
  void Take(std::size_t n) { begin_ += n; }
  // Room for what comes next, after the bytes kept.
  std::span<std::uint8_t> Room();
  void Added(std::size_t n) { end_ += n; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

class Connection;

// The protocol of one connection.
class Session {
 public:
  virtual ~Session() = default;
  // New bytes are in `in`: take the whole requests among them and answer. False closes
  // the connection.
  virtual bool OnBytes(InBuffer& in) = 0;
  // The connection has closed; no OnBytes follows.
  virtual void OnClose() {}
};

// What a session answers through: the socket, one answer at a time.
class Connection {
 public:
  virtual ~Connection() = default;
  // Sends an answer whole; false (and the connection shut down) when it cannot.
  virtual bool Send(std::span<const std::uint8_t> bytes) = 0;
  virtual platform::Socket& socket() = 0;
  // The session's own, for work it schedules on the loop: empty once it has closed.
  virtual std::weak_ptr<Connection> Self() = 0;
  virtual Session& session() = 0;
};

class ConnectionHost {
 public:
  using MakeSession = std::function<std::unique_ptr<Session>(Connection&)>;

  ConnectionHost();
  ~ConnectionHost();
  ConnectionHost(const ConnectionHost&) = delete;
  ConnectionHost& operator=(const ConnectionHost&) = delete;

  bool valid() const { return loop_ != nullptr; }
  EventLoop& loop() { return *loop_; }

  // Serves the connections that `listener` accepts with sessions from `make`, each
  // with an input buffer of `capacity` bytes; `group` tags them for CloseGroup.
  bool Listen(platform::Socket listener, int group, std::size_t capacity, MakeSession make);
  // Shuts down the open connections of the group.
  void CloseGroup(int group);
  // Closes every listener and connection and waits until none is served any more;
  // reusable afterwards.
  void StopAll();

 private:
  class Listener;
  class Link;
  friend class Listener;
  friend class Link;

  void Accept(Listener& listener);
  void Ended();

  std::shared_ptr<EventLoop> loop_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool stopping_ = false;
  std::size_t alive_ = 0;  // listeners and links not yet destroyed
  std::vector<std::weak_ptr<Listener>> listeners_;
  std::vector<std::weak_ptr<Link>> links_;
};

}  // namespace kodr::sim
