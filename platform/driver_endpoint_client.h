// The client side of the driver endpoint (protocol/driver_frame.h), shared by the driver
// devices of every platform: each open is a handle token, and a request takes an idle
// connection of the handle (or opens one), so requests of several threads run side by
// side as they do on a real driver. Connections are non-blocking, so that every exchange
// but the wait for a started request's answer ends within its bound.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace kodr::platform {

// A connection to the endpoint and the room for the frames of its exchanges, kept from
// one exchange to the next so that a request allocates nothing.
struct EndpointConnection : Socket {
  explicit EndpointConnection(Socket socket);
  std::vector<std::uint8_t> frame;
};

class EndpointClient {
 public:
  using Connection = std::shared_ptr<EndpointConnection>;

  // Connects to the endpoint that `path` names (a UNIX socket path or the TCP form) and
  // says hello; null when nobody answers within the connect and request bounds.
  static std::shared_ptr<EndpointClient> Open(const std::string& path);

  // One request and its answer within timeoutMs; false when the exchange or the driver
  // failed. A connection whose exchange failed is given up, never used again.
  bool Control(std::uint32_t code, std::span<std::uint8_t> buffer, int timeoutMs);
  // Sends a request whose answer comes later, on a connection of its own that the caller
  // holds until then (waiting for the answer has no bound; Close ends it); null when it
  // cannot be sent.
  Connection Start(std::uint32_t code, std::span<const std::uint8_t> buffer);
  // Takes the answer of a started request, which the connection has become readable
  // for, and gives the connection back to the pool; a connection that broke, or whose
  // answer is not one of `bufferSize` bytes, is dropped.
  void Finish(Connection connection, std::size_t bufferSize);
  // Shuts every connection down, which wakes requests still waiting on the driver.
  void Close();

  EndpointClient(const EndpointClient&) = delete;
  EndpointClient& operator=(const EndpointClient&) = delete;

 private:
  EndpointClient(std::string path, std::uint64_t token);
  Connection Connect();
  // An idle connection, else a new one; the open's own first, but never for a started
  // request.
  Connection Acquire(bool forStart = false);
  void Release(Connection connection);

  const std::string path_;
  const std::uint64_t token_;
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<Connection> idle_;
  std::vector<std::weak_ptr<Socket>> live_;
  // The open's own connection stays for the life of the handle even while it is not in
  // the pool (a started request abandoned on it), so the driver never sees the handle
  // closed before Close.
  Connection anchor_;
};

}  // namespace kodr::platform
