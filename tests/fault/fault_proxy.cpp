/*
 * Relays TCP connections between the library and a unit, with faults injected only on the way from
 * unit to library. One acceptor thread per listener pairs each incoming connection with a new one
 * to the unit and starts two pump threads for the pair. The pumps look up their port's mode as
 * they run, so a mode set by a test also affects connections already open. One mutex guards the
 * modes, the traffic counts and the list of links.
 */
#include "fault/fault_proxy.h"

#include <algorithm>

namespace kodr::test {

namespace {
constexpr int kPollMs = 20;
constexpr int kConnectMs = 1000;
constexpr std::size_t kChunk = 4096;
}  // namespace

FaultProxy::FaultProxy(const std::array<std::uint8_t, 4>& front,
                       const std::array<std::uint8_t, 4>& back,
                       const std::vector<std::uint16_t>& ports)
    : back_(back) {
  for (const std::uint16_t port : ports) {
    auto listener = platform::Socket::ListenTcp({front, port});
    if (!listener) {
      listening_ = false;
      continue;
    }
    listeners_.push_back(std::move(*listener));
  }
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    acceptors_.emplace_back([this, i, port = ports[i]] { Accept(listeners_[i], port); });
  }
}

// The acceptors are joined first so that no link can be added afterwards. The links are then moved
// out of the list, because a pump may need mutex_ to finish and joining it with the lock held
// would deadlock.
FaultProxy::~FaultProxy() {
  stop_ = true;
  for (auto& l : listeners_) l.Shutdown();
  for (auto& t : acceptors_) t.join();
  std::list<std::unique_ptr<Link>> links;
  {
    std::lock_guard lock(mutex_);
    links.swap(links_);
  }
  for (auto& link : links) {
    link->library.Shutdown();
    link->unit.Shutdown();
    link->up.join();
    link->down.join();
  }
}

void FaultProxy::Pass(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  modes_[port] = {};
}

void FaultProxy::Cut(std::uint16_t port, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  modes_[port] = {Mode::kCut, bytes, 0};
}

void FaultProxy::Flood(std::uint16_t port, std::uint8_t fill) {
  std::lock_guard lock(mutex_);
  modes_[port] = {Mode::kFlood, 0, fill};
}

void FaultProxy::ResetAll() {
  std::lock_guard lock(mutex_);
  for (auto& link : links_) {
    link->library.Shutdown();
    link->unit.Shutdown();
  }
}

FaultProxy::Traffic FaultProxy::TrafficOf(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  return traffic_[port];
}

FaultProxy::Mode FaultProxy::ModeOf(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  return modes_[port];
}

// The mode is read again here because it may have changed since Down looked. With 10 bytes left
// and 25 arriving, 10 go on and 15 count as dropped; after that everything is dropped until the
// mode is set anew. Bytes caught by a switch to flood are discarded uncounted.
std::size_t FaultProxy::Admit(std::uint16_t port, std::size_t n) {
  std::lock_guard lock(mutex_);
  Mode& mode = modes_[port];
  if (mode.kind == Mode::kPass) return n;
  if (mode.kind == Mode::kFlood) return 0;
  const std::size_t admitted = std::min(n, mode.left);
  mode.left -= admitted;
  traffic_[port].dropped += n - admitted;
  return admitted;
}

void FaultProxy::Accept(platform::Socket& listener, std::uint16_t port) {
  while (!stop_) {
    if (listener.WaitReadable(kPollMs * 5) != platform::Readiness::kReady) continue;
    auto library = listener.Accept();
    if (!library) continue;
    // Connecting can take up to kConnectMs, so it is done before the lock is taken and does not
    // stall the pumps.
    auto unit = platform::Socket::ConnectTcp({back_, port}, kConnectMs);
    if (!unit) continue;  // the library sees its connection close
    std::lock_guard lock(mutex_);
    if (stop_) return;
    links_.remove_if([](const std::unique_ptr<Link>& l) {
      // Zero means both pumps have made their last use of the link in End, so these joins are
      // short and cannot wait for the mutex held here.
      if (l->running != 0) return false;
      l->up.join();
      l->down.join();
      return true;
    });
    auto link = std::make_unique<Link>();
    link->library = std::move(*library);
    link->unit = std::move(*unit);
    link->port = port;
    // The link is held by pointer, so this reference stays valid for the pumps while the list
    // changes around it.
    Link& l = *link;
    links_.push_back(std::move(link));
    l.up = std::thread([this, &l] { Up(l); });
    l.down = std::thread([this, &l] { Down(l); });
  }
}

void FaultProxy::Up(Link& link) {
  std::vector<std::uint8_t> buffer(kChunk);
  while (!stop_) {
    if (link.library.WaitReadable(kPollMs) != platform::Readiness::kReady) continue;
    const long n = link.library.Receive(buffer);
    if (n <= 0 || !link.unit.SendAll(std::span(buffer).first(static_cast<std::size_t>(n)))) break;
  }
  link.End();
}

void FaultProxy::Down(Link& link) {
  std::vector<std::uint8_t> buffer(kChunk);
  while (!stop_) {
    const Mode mode = ModeOf(link.port);
    // During a flood the unit's own bytes are left unread on its socket and can still be forwarded
    // once the mode changes.
    if (mode.kind == Mode::kFlood) {
      std::vector<std::uint8_t> flood(kChunk, mode.fill);
      if (!link.library.SendAll(flood)) break;
      std::lock_guard lock(mutex_);
      traffic_[link.port].flooded += flood.size();
      continue;
    }
    if (link.unit.WaitReadable(kPollMs) != platform::Readiness::kReady) continue;
    const long n = link.unit.Receive(buffer);
    if (n <= 0) break;
    const std::size_t admitted = Admit(link.port, static_cast<std::size_t>(n));
    // When nothing is admitted the connection stays open, so the library sees silence after a cut,
    // not a close.
    if (admitted > 0 && !link.library.SendAll(std::span(buffer).first(admitted))) break;
  }
  link.End();
}

}  // namespace kodr::test
