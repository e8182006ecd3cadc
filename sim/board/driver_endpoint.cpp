#include "sim/board/driver_endpoint.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kodr::sim::board {

namespace frame = protocol::driver;

namespace {

// A request's buffer must follow its header promptly; a peer that stalls mid-frame is
// dropped rather than holding its thread.
constexpr int kFrameBodyTimeoutMs = 5000;

}  // namespace

bool LateAnswer::Defer(std::span<const std::uint8_t> buffer) {
  // Nothing else is sent on the connection until the answer, so room there now is room
  // then: the answer never waits, whichever thread sends it.
  if (buffer.size() > kMaxBuffer || socket_.WaitWritable(0) != platform::Readiness::kReady) {
    return false;
  }
  std::lock_guard lock(mutex_);
  std::copy(buffer.begin(), buffer.end(), frame_.begin() + frame::kFrameHeaderSize);
  bufferSize_ = buffer.size();
  state_ = State::kWaiting;
  return true;
}

void LateAnswer::Send(bool success) {
  std::lock_guard lock(mutex_);
  if (state_ != State::kWaiting) return;
  state_ = State::kAnswered;
  const auto answer = frame::FrameAround(frame_, frame::kAnswerMagic, success ? 1 : 0, bufferSize_);
  if (socket_.Send(answer) != static_cast<long>(answer.size())) socket_.Shutdown();
}

bool LateAnswer::Waiting() {
  std::lock_guard lock(mutex_);
  return state_ == State::kWaiting;
}

bool LateAnswer::Withdraw() {
  std::lock_guard lock(mutex_);
  const bool waiting = state_ == State::kWaiting;
  state_ = State::kNone;
  return waiting;
}

bool LateAnswer::Deferred() {
  std::lock_guard lock(mutex_);
  return state_ != State::kNone;
}

DriverEndpoint::DriverEndpoint(std::string path, platform::Ipv4Endpoint tcp, DriverService& service)
    : path_(std::move(path)), tcp_(tcp), service_(service) {}

DriverEndpoint::~DriverEndpoint() {
  Stop();
}

bool DriverEndpoint::Start(std::string* error) {
  if (!listeners_.empty()) return true;
  auto local = platform::Socket::ListenUnix(path_);
  if (!local) {
    if (error != nullptr) *error = "cannot listen at " + path_;
    return false;
  }
  listeners_.push_back(std::move(*local));
  if (tcp_.port != 0) {
    auto tcp = platform::Socket::ListenTcp(tcp_);
    if (!tcp) {
      if (error != nullptr) {
        *error =
            "cannot listen at " + protocol::driver::FormatTcpDevicePath({tcp_.address, tcp_.port});
      }
      listeners_.clear();
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
      return false;
    }
    listeners_.push_back(std::move(*tcp));
  }
  stopping_ = false;
  for (auto& listener : listeners_) {
    acceptThreads_.emplace_back([this, &listener] { AcceptLoop(listener); });
  }
  return true;
}

void DriverEndpoint::Stop() {
  if (listeners_.empty()) return;
  stopping_ = true;
  for (auto& listener : listeners_) listener.Shutdown();
  for (auto& thread : acceptThreads_) thread.join();
  acceptThreads_.clear();
  std::vector<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& c : connections) c->socket.Shutdown();
  for (auto& c : connections) c->thread.join();
  listeners_.clear();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void DriverEndpoint::AcceptLoop(platform::Socket& listener) {
  for (;;) {
    const auto ready = listener.WaitReadable(-1);
    // A shut-down listener reads as ready; accepting on it then could block.
    if (stopping_ || ready == platform::Readiness::kError) return;
    if (ready != platform::Readiness::kReady) continue;
    auto socket = listener.Accept();
    if (!socket) continue;
    Reap();
    auto connection = std::make_unique<Connection>();
    connection->socket = std::move(*socket);
    Connection& c = *connection;
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    c.thread = std::thread([this, &c] { Serve(c); });
    connections_.push_back(std::move(connection));
  }
}

void DriverEndpoint::Reap() {
  std::vector<std::unique_ptr<Connection>> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done) {
        ended.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : ended) c->thread.join();
}

void DriverEndpoint::Serve(Connection& connection) {
  platform::Socket& socket = connection.socket;
  std::optional<frame::Hello> hello;
  const Abandoned abandoned = [this, &socket] {
    // The peer sends nothing while it waits for an answer: anything readable means it
    // closed its end (or broke the protocol).
    return stopping_.load() || socket.WaitReadable(0) != platform::Readiness::kTimeout;
  };
  // One frame's room for the connection's life: a request arrives, is answered in place
  // and goes back, with nothing allocated or cleared on the way.
  std::vector<std::uint8_t> frame(frame::kFrameHeaderSize + frame::kMaxFrameBuffer);
  const auto whole = std::span(frame);
  for (;;) {
    // Waiting for the next request has no bound; as a rule it arrives in this one receive.
    // The wait is a readiness wait, not a sleep inside the receive: a thread asleep in a
    // receive on a UNIX socket is woken whenever the peer takes an answer off it, and
    // that needless wake-up is paid inside the peer's call.
    if (socket.WaitReadable(-1) == platform::Readiness::kError) break;
    const long n = socket.Receive(whole);
    // A peer that speaks while its request is unanswered has broken the protocol.
    if (connection.late->Withdraw() || n <= 0) break;
    auto got = static_cast<std::size_t>(n);
    if (got < frame::kFrameHeaderSize &&
        !socket.ReceiveAll(whole.subspan(got, frame::kFrameHeaderSize - got),
                           kFrameBodyTimeoutMs)) {
      break;
    }
    got = std::max(got, frame::kFrameHeaderSize);
    const auto header = frame::DecodeHeader(whole, frame::kRequestMagic);
    if (!header) break;
    const std::size_t size = frame::kFrameHeaderSize + header->length;
    // Our peer sends a request only once the one before is answered.
    if (got > size) break;
    if (got < size && !socket.ReceiveAll(whole.subspan(got, size - got), kFrameBodyTimeoutMs)) {
      break;
    }
    auto buffer = whole.subspan(frame::kFrameHeaderSize, header->length);
    bool success = false;
    if (!hello) {
      // The first frame must be the hello; anything else is not our peer.
      if (header->word != frame::kHelloCode) break;
      hello = frame::DecodeHello(buffer);
      if (!hello) break;
      service_.OnConnect(*hello);
      buffer = buffer.first(0);
      success = true;
    } else {
      success = service_.OnRequest(*hello, header->word, buffer, abandoned, connection.late);
      if (connection.late->Deferred()) continue;
    }
    if (!socket.SendAll(
            frame::FrameAround(whole, frame::kAnswerMagic, success ? 1 : 0, buffer.size()))) {
      break;
    }
  }
  connection.late->Withdraw();
  socket.Shutdown();
  if (hello) service_.OnDisconnect(*hello);
  connection.done = true;
}

}  // namespace kodr::sim::board
