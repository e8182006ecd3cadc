// The board driver's endpoint: a UNIX socket at the device path, and optionally a TCP
// listener on a loopback address for the device path's TCP form, where every connection
// opens with the hello frame and then carries one control request at a time. The shared
// event loop serves them; the event wait is answered later without holding a thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/socket.h"
#include "protocol/driver_frame.h"
#include "sim/connection_host.h"

namespace kodr::sim::board {

// True once the caller of a blocking request has gone (its connection closed) or the
// endpoint is stopping: the request should give up.
using Abandoned = std::function<bool()>;

// The answer to a request that the service gives later, from whichever thread learns it
// (the event wait is answered by the thread that delivers the frame), so that no thread
// has to be woken only to pass it on. The connection's thread meanwhile goes back to
// reading, and nothing comes until the answer is out.
class LateAnswer {
 public:
  explicit LateAnswer(platform::Socket& socket) : socket_(socket) {}
  LateAnswer(const LateAnswer&) = delete;
  LateAnswer& operator=(const LateAnswer&) = delete;

  // Takes the request being served: its connection gives no answer of its own. False when
  // the buffer is too large to keep, or when an answer could not go out without waiting
  // (a peer that leaves its answers unread).
  bool Defer(std::span<const std::uint8_t> buffer);
  // Answers with the request's buffer, once; an answered or withdrawn request gets nothing.
  void Send(bool success);
  // True while the deferred request is unanswered.
  bool Waiting();

 private:
  friend class DriverEndpoint;
  // No further answer goes out. True when the request was still unanswered.
  bool Withdraw();
  // True when the request being served was deferred.
  bool Deferred();

  static constexpr std::size_t kMaxBuffer = 8;
  enum class State { kNone, kWaiting, kAnswered };
  std::mutex mutex_;
  platform::Socket& socket_;
  State state_ = State::kNone;
  std::array<std::uint8_t, protocol::driver::kFrameHeaderSize + kMaxBuffer> frame_{};
  std::size_t bufferSize_ = 0;
};

class DriverService {
 public:
  virtual ~DriverService() = default;
  virtual void OnConnect(const protocol::driver::Hello& hello) = 0;
  // The connection of `hello` has closed.
  virtual void OnDisconnect(const protocol::driver::Hello& hello) = 0;
  // One control request; the buffer goes back as the answer, unless the request was
  // deferred to `late`. False: the call fails.
  virtual bool OnRequest(const protocol::driver::Hello& caller, std::uint32_t code,
                         std::span<std::uint8_t> buffer, const Abandoned& abandoned,
                         const std::shared_ptr<LateAnswer>& late) = 0;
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
  // Closes the listeners and every connection, waits until none is served any more and
  // removes the socket file. Each connection that said hello gets its OnDisconnect first.
  void Stop();

 private:
  class DriverSession;

  std::string path_;
  platform::Ipv4Endpoint tcp_;
  DriverService& service_;
  ConnectionHost host_;
  bool listening_ = false;
  std::atomic<bool> stopping_{false};
};

}  // namespace kodr::sim::board
