// The board driver's endpoint: a UNIX socket at the device path, and optionally a TCP
// listener on a loopback address for the device path's TCP form, where every connection
// opens with the hello frame and then carries one control request at a time, each
// served on the connection's own thread so that a request may block (the event wait)
// while others go on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "protocol/driver_frame.h"

namespace kodr::sim::board {

// True once the caller of a blocking request has gone (its connection closed) or the
// endpoint is stopping: the request should give up.
using Abandoned = std::function<bool()>;

class DriverService {
 public:
  virtual ~DriverService() = default;
  virtual void OnConnect(const protocol::driver::Hello& hello) = 0;
  // The connection of `hello` has closed.
  virtual void OnDisconnect(const protocol::driver::Hello& hello) = 0;
  // One control request; the buffer goes back as the answer. False: the call fails.
  virtual bool OnRequest(const protocol::driver::Hello& caller, std::uint32_t code,
                         std::span<std::uint8_t> buffer, const Abandoned& abandoned) = 0;
};

class DriverEndpoint {
 public:
  // `tcp` with port 0: no TCP listener.
  DriverEndpoint(std::string path, platform::Ipv4Endpoint tcp, DriverService& service);
  ~DriverEndpoint();
  DriverEndpoint(const DriverEndpoint&) = delete;
  DriverEndpoint& operator=(const DriverEndpoint&) = delete;

  const std::string& path() const { return path_; }
  // Binds the sockets and starts accepting; may follow a Stop.
  bool Start(std::string* error);
  // Closes the listeners and every connection, joins every thread and removes the
  // socket file. Each connection that said hello gets its OnDisconnect first.
  void Stop();

 private:
  struct Connection {
    platform::Socket socket;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop(platform::Socket& listener);
  void Serve(Connection& connection);
  // Joins and drops the connections whose threads have ended.
  void Reap();

  std::string path_;
  platform::Ipv4Endpoint tcp_;
  DriverService& service_;
  std::vector<platform::Socket> listeners_;  // empty while stopped
  std::vector<std::thread> acceptThreads_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards connections_
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace kodr::sim::board
