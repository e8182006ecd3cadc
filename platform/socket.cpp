// What every platform's sockets build from their own Send, Receive and waits.
#include "platform/socket.h"

namespace kodr::platform {

bool Socket::SendAll(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const long n = Send(bytes);
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool Socket::ReceiveAll(std::span<std::uint8_t> bytes, int timeoutMs) {
  while (!bytes.empty()) {
    if (WaitReadable(timeoutMs) != Readiness::kReady) return false;
    const long n = Receive(bytes);
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace kodr::platform
