// The driver device over its endpoint: each open is a handle token; a request takes an
// idle connection of the handle (or opens one), so requests of several threads run
// side by side as they do on a real driver.
#include "platform/driver_device.h"

#include <mutex>
#include <random>
#include <vector>

#include "platform/posix/event_impl.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "protocol/driver_frame.h"

namespace kodr::platform {

namespace frame = protocol::driver;

namespace {

using Connection = std::shared_ptr<Socket>;

// One request on `conn`, answer copied into `buffer`. False when the exchange failed
// or the answer is not a whole answer of the same size.
bool Exchange(Socket& conn, std::uint32_t code, std::span<const std::uint8_t> request,
              std::span<std::uint8_t> answer, bool& success) {
  if (!conn.SendAll(frame::EncodeRequest(code, request))) return false;
  std::uint8_t head[frame::kFrameHeaderSize];
  if (!conn.ReceiveAll(head, -1)) return false;
  const auto h = frame::DecodeHeader(head, frame::kAnswerMagic);
  if (!h || h->length != answer.size()) return false;
  if (!conn.ReceiveAll(answer, -1)) return false;
  success = h->word == 1;
  return true;
}

}  // namespace

struct DriverDevice::Impl {
  std::string path;
  std::uint64_t token = 0;
  std::mutex mutex;
  bool closed = false;
  std::vector<Connection> idle;
  std::vector<std::weak_ptr<Socket>> live;
  // The open's own connection stays for the life of the handle even while it is not in
  // the pool (an overlapped request abandoned on it), so the driver never sees the
  // handle closed before Close.
  Connection anchor;

  Connection Connect() {
    auto s = Socket::ConnectUnix(path);
    if (!s) return nullptr;
    auto conn = std::make_shared<Socket>(std::move(*s));
    const auto hello = frame::EncodeHello({token, ProcessId()});
    bool ok = false;
    if (!Exchange(*conn, frame::kHelloCode, hello, std::span<std::uint8_t>{}, ok) || !ok) {
      return nullptr;
    }
    return conn;
  }

  Connection Acquire() {
    {
      std::lock_guard lock(mutex);
      if (closed) return nullptr;
      if (!idle.empty()) {
        Connection c = std::move(idle.back());
        idle.pop_back();
        return c;
      }
    }
    Connection c = Connect();
    if (!c) return nullptr;
    std::lock_guard lock(mutex);
    if (closed) return nullptr;
    std::erase_if(live, [](const auto& w) { return w.expired(); });
    live.push_back(c);
    return c;
  }

  void Release(Connection c) {
    std::lock_guard lock(mutex);
    if (!closed) idle.push_back(std::move(c));
  }
};

namespace {

// An overlapped request whose answer arrives on its own connection.
class PendingRequest final : public posix::Completion {
 public:
  PendingRequest(std::shared_ptr<DriverDevice::Impl> device, Connection conn)
      : device_(std::move(device)), conn_(std::move(conn)) {}
  int fd() const override { return fd_; }
  void SetFd(int fd) { fd_ = fd; }
  void Complete() override {
    std::uint8_t head[frame::kFrameHeaderSize];
    if (!conn_->ReceiveAll(head, 0)) return;
    const auto h = frame::DecodeHeader(head, frame::kAnswerMagic);
    if (!h || h->length > frame::kMaxFrameBuffer) return;
    std::vector<std::uint8_t> rest(h->length);
    if (!conn_->ReceiveAll(rest, 1000)) return;
    device_->Release(std::move(conn_));
  }

 private:
  std::shared_ptr<DriverDevice::Impl> device_;
  Connection conn_;
  int fd_ = -1;
};

}  // namespace

DriverDevice::DriverDevice(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
DriverDevice::DriverDevice(DriverDevice&&) noexcept = default;
DriverDevice& DriverDevice::operator=(DriverDevice&&) noexcept = default;
DriverDevice::~DriverDevice() { Close(); }

std::optional<DriverDevice> DriverDevice::Open(const std::string& path) {
  auto impl = std::make_shared<Impl>();
  impl->path = path;
  std::random_device random;
  impl->token = (std::uint64_t{random()} << 32) | random();
  // The first connection is the open itself: nobody answering means no device.
  Connection first = impl->Acquire();
  if (!first) return std::nullopt;
  impl->anchor = first;
  impl->Release(std::move(first));
  return DriverDevice(std::move(impl));
}

bool DriverDevice::Control(std::uint32_t code, std::span<std::uint8_t> buffer) {
  if (!impl_) return false;
  Connection conn = impl_->Acquire();
  if (!conn) return false;
  bool success = false;
  if (!Exchange(*conn, code, buffer, buffer, success)) return false;
  impl_->Release(std::move(conn));
  return success;
}

bool DriverDevice::ControlOverlapped(std::uint32_t code, std::span<const std::uint8_t> buffer,
                                     const std::shared_ptr<Event>& event) {
  auto* target = dynamic_cast<posix::PosixEvent*>(event.get());
  if (!impl_ || target == nullptr) return false;
  Connection conn = impl_->Acquire();
  if (!conn || !conn->SendAll(frame::EncodeRequest(code, buffer))) return false;
  auto pending = std::make_shared<PendingRequest>(impl_, conn);
  pending->SetFd(conn->NativeHandle());
  target->AddCompletion(std::move(pending));
  return true;
}

bool DriverDevice::Close() {
  if (!impl_) return true;
  std::vector<std::weak_ptr<Socket>> live;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closed = true;
    impl_->idle.clear();
    impl_->anchor.reset();
    live.swap(impl_->live);
  }
  // Wake requests still waiting on the driver; their owners drop the connections.
  for (auto& w : live) {
    if (auto c = w.lock()) c->Shutdown();
  }
  impl_.reset();
  return true;
}

}  // namespace kodr::platform
