// Listening sockets whose accepted connections each run a handler on a thread of their
// own, and the means to close them all and end every thread.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/socket.h"

namespace kodr::sim::unit {

class ConnectionHost {
 public:
  // Runs for one connection; returning closes it.
  using Handler = std::function<void(platform::Socket&)>;

  ConnectionHost() = default;
  ~ConnectionHost() { StopAll(); }
  ConnectionHost(const ConnectionHost&) = delete;
  ConnectionHost& operator=(const ConnectionHost&) = delete;

  // Accepted connections (TCP_NODELAY) run `handler`; `group` tags them for CloseGroup.
  bool Listen(const platform::Ipv4Endpoint& endpoint, int group, Handler handler);
  // Shuts down the open connections of the group; their handlers then end.
  void CloseGroup(int group);
  // Closes every listener and connection and joins every thread; reusable afterwards.
  void StopAll();

 private:
  struct Connection {
    platform::Socket socket;
    int group = 0;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  struct Listener {
    platform::Socket socket;
    std::thread thread;
  };
  void AcceptLoop(Listener& listener, int group, const Handler& handler);
  void ReapFinished();  // mutex_ held

  std::mutex mutex_;
  bool stopping_ = false;
  std::list<std::unique_ptr<Listener>> listeners_;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace kodr::sim::unit
