#include "unit/channel_sockets.h"

#include <array>
#include <optional>

#include "protocol/unit_stream.h"

namespace kodr::unit {

namespace {

constexpr int kSendAttempts = 4;

std::optional<platform::Socket> NewSocket() {
  auto s = platform::Socket::Tcp();
  if (!s) return std::nullopt;
  // A request must never wait for a delayed acknowledgement of the one before.
  s->SetNoDelay();
  s->SetTimeouts(kConnectTimeoutMs);
  s->SetReuseAddress();
  s->Bind(platform::Ipv4Endpoint{});
  return s;
}

std::optional<platform::Ipv4Endpoint> Connect(platform::Socket& socket,
                                              const std::array<std::uint8_t, 4>& address,
                                              std::uint16_t port) {
  if (!socket.ConnectWithTimeout({address, port}, kConnectTimeoutMs)) return std::nullopt;
  return socket.LocalEndpoint();
}

}  // namespace

bool CreateSocketPair(SocketEntry& entry) {
  auto receive = NewSocket();
  if (!receive) return false;
  auto send = NewSocket();
  if (!send) return false;
  entry.pair.Store(std::make_shared<SocketPair>(SocketPair{std::move(*receive), std::move(*send)}));
  return true;
}

bool ConnectSocketPair(SocketEntry& entry, std::uint16_t channel,
                       const std::array<std::uint8_t, 4>& unitAddress) {
  auto pair = entry.pair.Load();
  if (!pair) return false;
  namespace stream = protocol::stream;
  const auto receive = Connect(pair->receive, unitAddress, stream::ReceivePort(channel));
  if (!receive) return false;
  entry.receiveAddress = receive->HostOrderAddress();
  return Connect(pair->send, unitAddress, stream::SendPort(channel)).has_value();
}

void CloseSocketPair(SocketEntry& entry) {
  const auto pair = entry.pair.Take();
  if (!pair) return;
  pair->receive.Shutdown();
  pair->send.Shutdown();
}

bool SendRequest(platform::Socket& socket, std::span<const std::uint8_t> bytes) {
  int failures = 0;
  while (!bytes.empty()) {
    const long n = socket.Send(bytes);
    if (n <= 0) {
      if (++failures == kSendAttempts) return false;
      continue;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace kodr::unit
