// The driver device over the driver endpoint; an overlapped request completes into its
// event when a wait on that event sees the answer arrive.
#include "platform/driver_device.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/driver_endpoint_client.h"
#include "platform/posix/event_impl.h"

namespace kodr::platform {

namespace {

// A started request whose answer arrives on its own connection.
class PendingRequest final : public posix::Completion {
 public:
  PendingRequest(std::shared_ptr<EndpointClient> client, EndpointClient::Connection conn,
                 std::size_t size, std::shared_ptr<std::atomic<int>> pending)
      : client_(std::move(client)),
        conn_(std::move(conn)),
        size_(size),
        pending_(std::move(pending)) {
    ++*pending_;
  }
  int fd() const override { return conn_->NativeHandle(); }
  void Complete() override {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      client_->Finish(conn_, size_);
    }
    --*pending_;
  }
  // The connection reads as ended from now on, which completes the request. Once it has
  // completed, its connection is back in the pool and someone else's.
  void Cancel() {
    std::lock_guard lock(mutex_);
    if (!done_) conn_->Shutdown();
  }

 private:
  std::mutex mutex_;
  bool done_ = false;
  std::shared_ptr<EndpointClient> client_;
  EndpointClient::Connection conn_;
  const std::size_t size_;
  std::shared_ptr<std::atomic<int>> pending_;
};

}  // namespace

struct DriverDevice::Impl {
  std::shared_ptr<EndpointClient> client;
  // Started overlapped requests not completed yet.
  std::shared_ptr<std::atomic<int>> pending = std::make_shared<std::atomic<int>>(0);
  // Where each started request waits to be completed: a close takes those left out of
  // their events, which other devices may share and keep for long.
  std::mutex mutex;
  std::vector<std::pair<std::weak_ptr<posix::PosixEvent>, std::weak_ptr<PendingRequest>>> started;
};

std::optional<DriverDevice> DriverDevice::Open(const std::string& path) {
  auto client = EndpointClient::Open(path);
  if (!client) return std::nullopt;
  auto impl = std::make_shared<Impl>();
  impl->client = std::move(client);
  return DriverDevice(std::move(impl));
}

bool DriverDevice::Control(std::uint32_t code, std::span<std::uint8_t> buffer, int timeoutMs) {
  return impl_ && impl_->client->Control(code, buffer, timeoutMs);
}

bool DriverDevice::ControlOverlapped(std::uint32_t code, std::span<const std::uint8_t> buffer,
                                     const std::shared_ptr<Event>& event) {
  const auto target = std::dynamic_pointer_cast<posix::PosixEvent>(event);
  if (!impl_ || target == nullptr) return false;
  auto conn = impl_->client->Start(code, buffer);
  if (!conn) return false;
  auto request = std::make_shared<PendingRequest>(impl_->client, std::move(conn), buffer.size(),
                                                  impl_->pending);
  {
    std::lock_guard lock(impl_->mutex);
    std::erase_if(impl_->started, [](const auto& s) { return s.second.expired(); });
    impl_->started.emplace_back(target, request);
  }
  target->AddCompletion(std::move(request));
  return true;
}

bool DriverDevice::OverlappedPending() {
  return impl_ && *impl_->pending > 0;
}

void DriverDevice::CancelOverlapped() {
  if (!impl_) return;
  std::lock_guard lock(impl_->mutex);
  for (const auto& started : impl_->started) {
    if (const auto request = started.second.lock()) request->Cancel();
  }
}

// The implementation stays: calls of other threads may still be using it, and find the
// client closed.
bool DriverDevice::Close() {
  if (!impl_) return true;
  impl_->client->Close();
  std::lock_guard lock(impl_->mutex);
  for (const auto& [event, request] : impl_->started) {
    const auto e = event.lock();
    const auto r = request.lock();
    if (e && r) e->RemoveCompletion(r);
  }
  impl_->started.clear();
  return true;
}

}  // namespace kodr::platform
