#include "dll/unit/channel_sockets.h"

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

// The send socket blocks, each send and receive bounded by the socket's time-outs: an
// exchange on it is then one send and one receive, without a readiness wait between.
bool ConnectSide(platform::Socket& socket, const platform::Ipv4Endpoint& peer, Side side) {
  if (!socket.ConnectWithTimeout(peer, kConnectTimeoutMs)) return false;
  return side == Side::kReceive || socket.SetNonBlocking(false);
}

SharedSlot<platform::Socket>& SlotOf(SocketEntry& entry, Side side) {
  return side == Side::kReceive ? entry.receive : entry.send;
}

}  // namespace

bool OpenSocketPair(SocketEntry& entry, std::uint16_t channel,
                    const std::array<std::uint8_t, 4>& unitAddress) {
  namespace stream = protocol::stream;
  const platform::Ipv4Endpoint receivePeer{unitAddress, stream::ReceivePort(channel)};
  const platform::Ipv4Endpoint sendPeer{unitAddress, stream::SendPort(channel)};
  // Both are connected before either is published: a call or the stream thread must
  // never take a socket that another thread is still setting up.
  auto receive = NewSocket();
  if (!receive || !ConnectSide(*receive, receivePeer, Side::kReceive)) return false;
  const auto local = receive->LocalEndpoint();
  if (!local) return false;
  auto send = NewSocket();
  if (!send || !ConnectSide(*send, sendPeer, Side::kSend)) return false;
  entry.receiveAddress = local->HostOrderAddress();
  std::lock_guard lock(entry.peerMutex);
  entry.receivePeer = receivePeer;
  entry.sendPeer = sendPeer;
  entry.held = true;
  entry.receive.Store(std::make_shared<platform::Socket>(std::move(*receive)));
  entry.send.Store(std::make_shared<platform::Socket>(std::move(*send)));
  return true;
}

void CloseSocketPair(SocketEntry& entry) {
  {
    std::lock_guard lock(entry.peerMutex);
    entry.held = false;
  }
  for (const auto& socket : {entry.receive.Take(), entry.send.Take()}) {
    if (socket) socket->Shutdown();
  }
}

void DropSocket(SocketEntry& entry, Side side, const std::shared_ptr<platform::Socket>& socket) {
  if (!socket) return;
  SlotOf(entry, side).Drop(socket);
  socket->Shutdown();
}

std::shared_ptr<platform::Socket> ReopenSocket(SocketEntry& entry, Side side) {
  platform::Ipv4Endpoint peer;
  {
    std::lock_guard lock(entry.peerMutex);
    if (!entry.held) return nullptr;
    peer = side == Side::kReceive ? entry.receivePeer : entry.sendPeer;
  }
  auto created = NewSocket();
  if (!created || !ConnectSide(*created, peer, side)) return nullptr;
  auto socket = std::make_shared<platform::Socket>(std::move(*created));
  // A close while the connect ran wins: the new connection is not kept behind it.
  std::lock_guard lock(entry.peerMutex);
  if (!entry.held) {
    socket->Shutdown();
    return nullptr;
  }
  SlotOf(entry, side).Store(socket);
  return socket;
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
