#include "sim/board/driver_endpoint.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kodr::sim::board {

namespace frame = protocol::driver;

namespace {

constexpr std::size_t kFrameRoom = frame::kFrameHeaderSize + frame::kMaxFrameBuffer;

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

// One connection: its hello, then one request at a time, each answered in place.
class DriverEndpoint::DriverSession final : public Session {
 public:
  DriverSession(DriverEndpoint& endpoint, Connection& connection)
      : endpoint_(endpoint),
        connection_(connection),
        late_(std::make_shared<LateAnswer>(connection.socket())),
        frame_(kFrameRoom) {}

  bool OnBytes(InBuffer& in) override {
    // A peer that speaks while its request is unanswered has broken the protocol.
    if (late_->Withdraw()) return false;
    while (in.size() >= frame::kFrameHeaderSize) {
      const auto header =
          frame::DecodeHeader(in.Peek(frame::kFrameHeaderSize), frame::kRequestMagic);
      if (!header) return false;
      const std::size_t size = frame::kFrameHeaderSize + header->length;
      if (in.size() < size) return true;
      // Our peer sends a request only once the one before is answered.
      if (in.size() > size) return false;
      const auto bytes = in.Peek(size);
      std::copy(bytes.begin(), bytes.end(), frame_.begin());
      in.Take(size);
      if (!Serve(header->word, header->length)) return false;
    }
    return true;
  }

  void OnClose() override {
    late_->Withdraw();
    if (hello_) endpoint_.service_.OnDisconnect(*hello_);
  }

 private:
  // The request in frame_; false when the connection is to close.
  bool Serve(std::uint32_t code, std::size_t length) {
    auto buffer = std::span(frame_).subspan(frame::kFrameHeaderSize, length);
    bool success = false;
    if (!hello_) {
      // The first frame must be the hello; anything else is not our peer.
      if (code != frame::kHelloCode) return false;
      hello_ = frame::DecodeHello(buffer);
      if (!hello_) return false;
      endpoint_.service_.OnConnect(*hello_);
      buffer = buffer.first(0);
      success = true;
    } else {
      platform::Socket& socket = connection_.socket();
      const Abandoned abandoned = [this, &socket] {
        // The peer sends nothing while it waits for an answer: anything readable means it
        // closed its end (or broke the protocol).
        return endpoint_.stopping_.load() ||
               socket.WaitReadable(0) != platform::Readiness::kTimeout;
      };
      success = endpoint_.service_.OnRequest(*hello_, code, buffer, abandoned, late_);
      if (late_->Deferred()) return true;
    }
    return connection_.Send(
        frame::FrameAround(frame_, frame::kAnswerMagic, success ? 1 : 0, buffer.size()));
  }

  DriverEndpoint& endpoint_;
  Connection& connection_;
  const std::shared_ptr<LateAnswer> late_;
  std::optional<frame::Hello> hello_;
  // One frame's room for the connection's life: a request is answered in place.
  std::vector<std::uint8_t> frame_;
};

DriverEndpoint::DriverEndpoint(std::string path, platform::Ipv4Endpoint tcp, DriverService& service)
    : path_(std::move(path)), tcp_(tcp), service_(service) {}

DriverEndpoint::~DriverEndpoint() {
  Stop();
}

bool DriverEndpoint::Start(std::string* error) {
  if (listening_) return true;
  stopping_ = false;
  const auto serve = [this](platform::Socket listener) {
    return host_.Listen(std::move(listener), 0, kFrameRoom, [this](Connection& connection) {
      return std::make_unique<DriverSession>(*this, connection);
    });
  };
  auto local = platform::Socket::ListenUnix(path_);
  if (!local || !serve(std::move(*local))) {
    if (error != nullptr) *error = "cannot listen at " + path_;
    Stop();
    return false;
  }
  listening_ = true;
  if (tcp_.port != 0) {
    auto tcp = platform::Socket::ListenTcp(tcp_);
    if (!tcp || !serve(std::move(*tcp))) {
      if (error != nullptr) {
        *error =
            "cannot listen at " + protocol::driver::FormatTcpDevicePath({tcp_.address, tcp_.port});
      }
      Stop();
      return false;
    }
  }
  return true;
}

void DriverEndpoint::Stop() {
  stopping_ = true;
  host_.StopAll();
  if (!listening_) return;
  listening_ = false;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace kodr::sim::board
