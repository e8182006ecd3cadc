// What every platform's sockets share, built on their own primitives.
#include "platform/socket.h"

#include "platform/deadline.h"

namespace kodr::platform {

// Formats IPv4 endpoints and builds connecting, moving and whole-buffer transfers on the socket
// primitives. SendAll and ReceiveAll each shrink their span by what one call moved, under one
// deadline for the whole transfer.
std::string Ipv4Endpoint::AddressText() const {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
         std::to_string(address[2]) + "." + std::to_string(address[3]);
}

std::string Ipv4Endpoint::Text() const {
  return AddressText() + ":" + std::to_string(port);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    // Taking the descriptor leaves -1 behind, so the two objects never own the same one.
    fd_ = std::exchange(other.fd_, -1);
    nonBlocking_ = other.nonBlocking_;
    receiveTimeoutMs_ = other.receiveTimeoutMs_;
  }
  return *this;
}

Socket::~Socket() {
  Close();
}

std::optional<Socket> Socket::ConnectTcp(const Ipv4Endpoint& endpoint, int timeoutMs) {
  auto s = Tcp();
  // ConnectWithTimeout leaves the socket non-blocking, hence the switch back before it is handed
  // out.
  if (!s || !s->ConnectWithTimeout(endpoint, timeoutMs) || !s->SetNonBlocking(false)) {
    return std::nullopt;
  }
  s->SetNoDelay();
  return s;
}

bool Socket::SendAll(std::span<const std::uint8_t> bytes, int timeoutMs) {
  const Deadline deadline(timeoutMs);
  while (!bytes.empty()) {
    if (timeoutMs >= 0 && WaitWritable(deadline.Left()) != Readiness::kReady) return false;
    const long n = Send(bytes);
    // Bytes of earlier rounds have already gone out when this fails.
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool Socket::ReceiveAll(std::span<std::uint8_t> bytes, int timeoutMs) {
  const Deadline deadline(timeoutMs);
  while (!bytes.empty()) {
    const long n = ReceiveWithin(bytes, deadline.Left());
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace kodr::platform
