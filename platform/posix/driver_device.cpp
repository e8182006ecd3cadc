// The driver device over the driver endpoint; an overlapped request completes into its
// event when a wait on that event sees the answer arrive.
#include "platform/driver_device.h"

#include "platform/driver_endpoint_client.h"
#include "platform/posix/event_impl.h"

namespace kodr::platform {

struct DriverDevice::Impl {
  std::shared_ptr<EndpointClient> client;
};

namespace {

// A started request whose answer arrives on its own connection.
class PendingRequest final : public posix::Completion {
 public:
  PendingRequest(std::shared_ptr<EndpointClient> client, EndpointClient::Connection conn)
      : client_(std::move(client)), conn_(std::move(conn)) {}
  int fd() const override { return conn_->NativeHandle(); }
  void Complete() override { client_->Finish(conn_, 0); }

 private:
  std::shared_ptr<EndpointClient> client_;
  EndpointClient::Connection conn_;
};

}  // namespace

std::optional<DriverDevice> DriverDevice::Open(const std::string& path) {
  auto client = EndpointClient::Open(path);
  if (!client) return std::nullopt;
  return DriverDevice(std::make_shared<Impl>(Impl{std::move(client)}));
}

bool DriverDevice::Control(std::uint32_t code, std::span<std::uint8_t> buffer, int timeoutMs) {
  return impl_ && impl_->client->Control(code, buffer, timeoutMs);
}

bool DriverDevice::ControlOverlapped(std::uint32_t code, std::span<const std::uint8_t> buffer,
                                     const std::shared_ptr<Event>& event) {
  auto* target = dynamic_cast<posix::PosixEvent*>(event.get());
  if (!impl_ || target == nullptr) return false;
  auto conn = impl_->client->Start(code, buffer);
  if (!conn) return false;
  target->AddCompletion(std::make_shared<PendingRequest>(impl_->client, std::move(conn)));
  return true;
}

bool DriverDevice::Close() {
  if (!impl_) return true;
  impl_->client->Close();
  impl_.reset();
  return true;
}

}  // namespace kodr::platform
