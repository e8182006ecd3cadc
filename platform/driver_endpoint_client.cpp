#include "platform/driver_endpoint_client.h"

#include <algorithm>
#include <random>

#include "platform/deadline.h"
#include "platform/driver_device.h"
#include "platform/system.h"
#include "protocol/driver_frame.h"

namespace kodr::platform {

namespace frame = protocol::driver;

namespace {

// Loopback answers or refuses at once; the limit only keeps a dead address from
// holding an open.
constexpr int kConnectTimeoutMs = 1000;
// An answer's buffer follows its head at once.
constexpr int kAnswerBodyTimeoutMs = 1000;

// Connections block in their sends, bounded by the socket's time-outs, so that a request
// goes out in one send; answers are waited for with a readiness wait (ReceiveAnswer).
std::optional<Socket> ConnectEndpoint(const std::string& path) {
  const auto tcp = frame::ParseTcpDevicePath(path);
  auto s = tcp ? Socket::ConnectTcp(Ipv4Endpoint{tcp->address, tcp->port}, kConnectTimeoutMs)
               : Socket::ConnectUnix(path, kConnectTimeoutMs);
  if (!s || !s->SetTimeouts(kDriverRequestTimeoutMs)) return std::nullopt;
  return s;
}

// How ReceiveAnswer waits. A thread asleep inside a receive is woken, for nothing, when
// the driver takes the request off the socket (the room it frees wakes every sleeper
// there). For an answer that follows its request at once that extra wake-up costs more
// than the system call a readiness wait adds (a 90-frame transmit went from 0.6 to
// 0.8-1.0 of a raw round trip); an answer given later (the event wait) is received in
// one call, the driver having long taken its request.
enum class AnswerWait { kReadinessFirst, kInReceive };

// Receives an answer frame of exactly frame.size() bytes. As a rule the whole frame
// comes in one receive; a head that shows another frame fails at once rather than at
// the deadline.
bool ReceiveAnswer(Socket& conn, std::span<std::uint8_t> frame, const Deadline& deadline,
                   AnswerWait wait) {
  std::size_t got = 0;
  while (got < frame.size()) {
    if (wait == AnswerWait::kReadinessFirst &&
        conn.WaitReadable(deadline.Left()) != platform::Readiness::kReady) {
      return false;
    }
    const long n = conn.ReceiveWithin(frame.subspan(got), deadline.Left());
    if (n <= 0) return false;
    const std::size_t before = got;
    got += static_cast<std::size_t>(n);
    if (before < frame::kFrameHeaderSize && got >= frame::kFrameHeaderSize) {
      const auto h = frame::DecodeHeader(frame, frame::kAnswerMagic);
      if (!h || h->length != frame.size() - frame::kFrameHeaderSize) return false;
    }
  }
  return true;
}

// Sends a request frame; a send waits for room no longer than the socket's time-out.
bool SendRequest(Socket& conn, std::span<const std::uint8_t> frame, const Deadline& deadline) {
  const long n = conn.Send(frame);
  if (n <= 0) return false;
  return conn.SendAll(frame.subspan(static_cast<std::size_t>(n)), deadline.Left());
}

// Puts a request for `code` into the connection's frame; the frame, empty when the
// buffer is too large to go.
std::span<const std::uint8_t> PutRequest(EndpointConnection& conn, std::uint32_t code,
                                         std::span<const std::uint8_t> buffer) {
  if (buffer.size() > frame::kMaxFrameBuffer) return {};
  std::copy(buffer.begin(), buffer.end(), conn.frame.begin() + frame::kFrameHeaderSize);
  return frame::FrameAround(conn.frame, frame::kRequestMagic, code, buffer.size());
}

// One request on `conn` and its whole answer within timeoutMs, answer copied into
// `answer`. False when the exchange failed, ran out of time or the answer is not a whole
// answer of the same size.
bool Exchange(EndpointConnection& conn, std::uint32_t code, std::span<const std::uint8_t> request,
              std::span<std::uint8_t> answer, bool& success, int timeoutMs) {
  const Deadline deadline(timeoutMs);
  const auto sent = PutRequest(conn, code, request);
  if (sent.empty() || answer.size() > frame::kMaxFrameBuffer) return false;
  const auto f = std::span(conn.frame);
  if (!SendRequest(conn, sent, deadline) ||
      !ReceiveAnswer(conn, f.first(frame::kFrameHeaderSize + answer.size()), deadline,
                     AnswerWait::kReadinessFirst)) {
    return false;
  }
  const auto body = f.subspan(frame::kFrameHeaderSize, answer.size());
  std::copy(body.begin(), body.end(), answer.begin());
  success = frame::DecodeHeader(f, frame::kAnswerMagic)->word == 1;
  return true;
}

}  // namespace

EndpointConnection::EndpointConnection(Socket socket)
    : Socket(std::move(socket)), frame(frame::kFrameHeaderSize + frame::kMaxFrameBuffer) {}

EndpointClient::EndpointClient(std::string path, std::uint64_t token)
    : path_(std::move(path)), token_(token) {}

std::shared_ptr<EndpointClient> EndpointClient::Open(const std::string& path) {
  std::random_device random;
  const std::uint64_t token = (std::uint64_t{random()} << 32) | random();
  std::shared_ptr<EndpointClient> client(new EndpointClient(path, token));
  // The first connection is the open itself: nobody answering means no device.
  Connection first = client->Acquire();
  if (!first) return nullptr;
  client->anchor_ = first;
  client->Release(std::move(first));
  return client;
}

EndpointClient::Connection EndpointClient::Connect() {
  auto s = ConnectEndpoint(path_);
  if (!s) return nullptr;
  auto conn = std::make_shared<EndpointConnection>(std::move(*s));
  const auto hello = frame::EncodeHello({token_, ProcessId()});
  bool ok = false;
  if (!Exchange(*conn, frame::kHelloCode, hello, std::span<std::uint8_t>{}, ok,
                kDriverRequestTimeoutMs) ||
      !ok) {
    return nullptr;
  }
  return conn;
}

EndpointClient::Connection EndpointClient::Acquire(bool forStart) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return nullptr;
    // Requests take the open's own connection first and started requests never do, so a
    // handle that waits keeps two connections, not one more each time.
    auto it = std::find(idle_.begin(), idle_.end(), anchor_);
    if (forStart || it == idle_.end()) {
      it = std::find_if(idle_.begin(), idle_.end(),
                        [&](const Connection& c) { return c != anchor_; });
    }
    if (it != idle_.end()) {
      Connection c = std::move(*it);
      idle_.erase(it);
      return c;
    }
  }
  Connection c = Connect();
  if (!c) return nullptr;
  std::lock_guard lock(mutex_);
  if (closed_) return nullptr;
  std::erase_if(live_, [](const auto& w) { return w.expired(); });
  live_.push_back(c);
  return c;
}

void EndpointClient::Release(Connection connection) {
  std::lock_guard lock(mutex_);
  if (!closed_) idle_.push_back(std::move(connection));
}

bool EndpointClient::Control(std::uint32_t code, std::span<std::uint8_t> buffer, int timeoutMs) {
  Connection conn = Acquire();
  if (!conn) return false;
  bool success = false;
  // A connection left in the middle of an exchange is out of step: it goes with `conn`.
  if (!Exchange(*conn, code, buffer, buffer, success, timeoutMs < 0 ? 0 : timeoutMs)) {
    return false;
  }
  Release(std::move(conn));
  return success;
}

EndpointClient::Connection EndpointClient::Start(std::uint32_t code,
                                                 std::span<const std::uint8_t> buffer) {
  // A started request may be ended by shutting its connection down; the open's own
  // connection never carries one, so that the driver never takes that for the close.
  Connection conn = Acquire(true);
  if (!conn) return nullptr;
  const auto sent = PutRequest(*conn, code, buffer);
  if (sent.empty() || !SendRequest(*conn, sent, Deadline(kDriverRequestTimeoutMs))) {
    return nullptr;
  }
  return conn;
}

void EndpointClient::Finish(Connection connection, std::size_t bufferSize) {
  if (bufferSize > frame::kMaxFrameBuffer) return;
  // The answer's buffer is not handed back: it is read only to keep the stream in step.
  if (!ReceiveAnswer(*connection,
                     std::span(connection->frame).first(frame::kFrameHeaderSize + bufferSize),
                     Deadline(kAnswerBodyTimeoutMs), AnswerWait::kInReceive)) {
    return;
  }
  Release(std::move(connection));
}

void EndpointClient::Close() {
  std::vector<std::weak_ptr<Socket>> live;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    idle_.clear();
    anchor_.reset();
    live.swap(live_);
  }
  for (auto& w : live) {
    if (auto c = w.lock()) c->Shutdown();
  }
}

}  // namespace kodr::platform
