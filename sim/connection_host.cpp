#include "sim/connection_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace kodr::sim {

namespace {

using Clock = std::chrono::steady_clock;

// A peer that leaves its answers unread this long is dropped rather than holding a
// serving thread.
constexpr int kSendTimeoutMs = 1000;
// A request that comes this soon after the answer before it marks a peer that asks again
// at once (a caller in a loop of calls): its serving thread waits up to kStayMs for the
// next one on the socket instead of going back to the poller. That spares the poller's
// wake-up and re-arm per request, and keeps the exchange on the thread the scheduler
// already pairs with the caller.
constexpr auto kBackToBack = std::chrono::microseconds(1000);
constexpr int kStayMs = 20;

}  // namespace

std::span<std::uint8_t> InBuffer::Room() {
  if (begin_ > 0) {
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(begin_),
              bytes_.begin() + static_cast<std::ptrdiff_t>(end_), bytes_.begin());
    end_ -= begin_;
    begin_ = 0;
  }
  return std::span(bytes_).subspan(end_);
}

class ConnectionHost::Listener final : public EventLoop::Client {
 public:
  Listener(ConnectionHost& host, platform::Socket listening, int tag, std::size_t input,
           MakeSession maker)
      : host_(host),
        socket(std::move(listening)),
        group(tag),
        capacity(input),
        make(std::move(maker)) {}
  ~Listener() override { host_.Ended(); }
  void OnReadable() override { host_.Accept(*this); }

  ConnectionHost& host_;
  platform::Socket socket;
  const int group;
  const std::size_t capacity;
  const MakeSession make;
};

class ConnectionHost::Link final : public EventLoop::Client,
                                   public Connection,
                                   public std::enable_shared_from_this<Link> {
 public:
  Link(ConnectionHost& host, platform::Socket accepted, int tag, std::size_t input)
      : host_(host), socket_(std::move(accepted)), group(tag), in_(input) {}
  ~Link() override {
    // The session may reach into its device: it goes before the host learns of the end.
    session_.reset();
    host_.Ended();
  }

  void OnReadable() override {
    // One thread at a time is all the poller lets in; the lock says so to the checkers
    // that cannot see it, at the price of a lock nobody waits for.
    std::lock_guard serving(servingMutex_);
    bool staying = false;
    bool keep = true;
    while (keep) {
      const auto arrived = Clock::now();
      const std::uint64_t answered = answers_;
      const long n = socket_.Receive(in_.Room());
      keep = n > 0;
      if (keep) {
        in_.Added(static_cast<std::size_t>(n));
        keep = session_->OnBytes(in_);
      }
      if (keep && !StayForNext(arrived, answered, staying)) break;
    }
    if (staying) host_.loop().EndStay();
    if (keep) {
      host_.loop().Rearm(*this, socket_);
      return;
    }
    session_->OnClose();
    socket_.Shutdown();
    host_.loop().Remove(*this, socket_);
  }

  // After a request that arrived at `arrived`: true when the next one is readable and
  // this thread is to serve it too.
  bool StayForNext(Clock::time_point arrived, std::uint64_t answered, bool& staying) {
    // A request answered later (a held one, an event wait) is not followed at once.
    if (answers_ == answered) return false;
    const bool backToBack = arrived - lastAnswer_ < kBackToBack;
    lastAnswer_ = Clock::now();
    if (!backToBack || (!staying && !(staying = host_.loop().BeginStay()))) return false;
    return socket_.WaitReadable(kStayMs) == platform::Readiness::kReady;
  }

  bool Send(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(sendMutex_);
    ++answers_;
    // As a rule the answer goes out whole in one send, without a readiness wait first.
    const long sent = socket_.Send(bytes);
    if (sent > 0 &&
        socket_.SendAll(bytes.subspan(static_cast<std::size_t>(sent)), kSendTimeoutMs)) {
      return true;
    }
    socket_.Shutdown();
    return false;
  }
  platform::Socket& socket() override { return socket_; }
  std::weak_ptr<Connection> Self() override { return weak_from_this(); }
  Session& session() override { return *session_; }

  ConnectionHost& host_;
  platform::Socket socket_;
  const int group;
  InBuffer in_;
  std::unique_ptr<Session> session_;
  std::mutex servingMutex_;
  std::mutex sendMutex_;
  // Answers sent. A held answer sent meanwhile by another thread may make the serving
  // thread stay once for nothing, never longer than kStayMs.
  std::atomic<std::uint64_t> answers_{0};
  Clock::time_point lastAnswer_;  // under servingMutex_
};

ConnectionHost::ConnectionHost() : loop_(EventLoop::Shared()) {}

ConnectionHost::~ConnectionHost() {
  StopAll();
}

bool ConnectionHost::Listen(platform::Socket listener, int group, std::size_t capacity,
                            MakeSession make) {
  if (!loop_ || !listener.SetNonBlocking(true)) return false;
  {
    std::lock_guard lock(mutex_);
    ++alive_;
  }
  auto l = std::make_shared<Listener>(*this, std::move(listener), group, capacity, std::move(make));
  if (!loop_->Add(l, l->socket)) return false;
  std::lock_guard lock(mutex_);
  listeners_.push_back(l);
  return true;
}

void ConnectionHost::Accept(Listener& listener) {
  auto socket = listener.socket.Accept();
  if (socket) {
    socket->SetNoDelay();
    socket->SetNonBlocking(true);
    {
      std::lock_guard lock(mutex_);
      ++alive_;
    }
    auto link =
        std::make_shared<Link>(*this, std::move(*socket), listener.group, listener.capacity);
    link->session_ = listener.make(*link);
    std::lock_guard lock(mutex_);
    if (!stopping_ && loop_->Add(link, link->socket_)) {
      std::erase_if(links_, [](const std::weak_ptr<Link>& w) { return w.expired(); });
      links_.push_back(link);
    } else {
      link->session_->OnClose();
    }
  }
  loop_->Rearm(listener, listener.socket);
}

void ConnectionHost::Ended() {
  std::lock_guard lock(mutex_);
  --alive_;
  ended_.notify_all();
}

void ConnectionHost::CloseGroup(int group) {
  // A link may end the moment it is let go of: never under the lock that its end takes.
  std::vector<std::shared_ptr<Link>> links;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : links_) {
      if (auto link = weak.lock()) links.push_back(std::move(link));
    }
  }
  for (const auto& link : links) {
    if (link->group == group) link->socket_.Shutdown();
  }
}

void ConnectionHost::StopAll() {
  if (!loop_) return;
  std::vector<std::shared_ptr<Listener>> listeners;
  std::vector<std::shared_ptr<Link>> links;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& w : listeners_) {
      if (auto l = w.lock()) listeners.push_back(std::move(l));
    }
    for (const auto& w : links_) {
      if (auto l = w.lock()) links.push_back(std::move(l));
    }
    listeners_.clear();
    links_.clear();
  }
  for (const auto& l : listeners) loop_->Remove(*l, l->socket);
  // A shut-down connection reads as closed: its serving thread ends it.
  for (const auto& l : links) l->socket_.Shutdown();
  listeners.clear();
  links.clear();
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return alive_ == 0; });
  stopping_ = false;
}

}  // namespace kodr::sim
