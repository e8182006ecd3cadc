#include "unit/channel_sockets.h"

#include <array>
#include <optional>

#include "protocol/unit_stream.h"
#include "unit/limits.h"
#include "unit/unit_context.h"

namespace kodr::unit {

namespace {

constexpr int kSendAttempts = 4;

using Table = std::array<std::array<SocketEntry, kChannelRecords>, kMaxHandle>;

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

bool Connect(platform::Socket& socket, const std::array<std::uint8_t, 4>& address,
             std::uint16_t port, platform::Ipv4Endpoint& local) {
  if (!socket.ConnectWithTimeout({address, port}, kConnectTimeoutMs)) return false;
  auto endpoint = socket.LocalEndpoint();
  if (!endpoint) return false;
  local = *endpoint;
  return true;
}

}  // namespace

SocketEntry& Sockets(std::uint16_t handle, std::uint16_t channel) {
  static Table table;
  return table[handle - 1][channel];
}

bool CreateSocketPair(std::uint16_t handle, std::uint16_t channel) {
  auto receive = NewSocket();
  if (!receive) return false;
  auto send = NewSocket();
  if (!send) return false;
  Sockets(handle, channel)
      .pair.Store(std::make_shared<SocketPair>(SocketPair{std::move(*receive), std::move(*send)}));
  return true;
}

bool ConnectSocketPair(std::uint16_t handle, std::uint16_t channel,
                       const std::array<std::uint8_t, 4>& unitAddress) {
  SocketEntry& entry = Sockets(handle, channel);
  auto pair = entry.pair.Load();
  if (!pair) return false;
  namespace stream = protocol::stream;
  return Connect(pair->receive, unitAddress, stream::ReceivePort(channel), entry.receiveLocal) &&
         Connect(pair->send, unitAddress, stream::SendPort(channel), entry.sendLocal);
}

bool CloseSocketPair(std::uint16_t handle, std::uint16_t channel) {
  auto pair = Sockets(handle, channel).pair.Take();
  if (!pair) return true;
  pair->receive.Shutdown();
  pair->send.Shutdown();
  if (pair.use_count() > 1) return true;  // the last holder closes them
  const bool receiveClosed = pair->receive.Close();
  const bool sendClosed = pair->send.Close();
  return receiveClosed && sendClosed;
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
