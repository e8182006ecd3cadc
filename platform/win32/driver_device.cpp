// The driver device: a real device path goes to CreateFileA and DeviceIoControl; the
// simulator's TCP form goes to the driver endpoint, whose overlapped requests signal
// their event through WSAEventSelect when the answer arrives, as the driver completing
// the request would.
#include "platform/driver_device.h"

// Winsock's header must come before windows.h (separate blocks keep that order).
#include <winsock2.h>

#include <windows.h>

#include <mutex>
#include <vector>

#include "platform/driver_endpoint_client.h"
#include "platform/win32/event_impl.h"
#include "platform/win32/handle.h"
#include "protocol/driver_frame.h"

namespace kodr::platform {

namespace {

// An overlapped request on the real device. The kernel writes into the OVERLAPPED and
// the buffer until the request completes, so both live here until then.
struct DevicePending {
  OVERLAPPED overlapped{};
  std::vector<std::uint8_t> buffer;
  std::shared_ptr<Event> event;  // the kernel signals its handle
};

// An overlapped request on the simulator's endpoint: its connection signals the event.
struct EndpointPending {
  EndpointClient::Connection connection;
  std::size_t size;  // of the request's buffer, which the answer's matches
  std::shared_ptr<Event> event;
};

SOCKET NativeSocket(const Socket& socket) {
  return static_cast<SOCKET>(socket.NativeHandle());
}

}  // namespace

struct DriverDevice::Impl {
  win32::OwnedHandle file;                 // a real device
  std::shared_ptr<EndpointClient> client;  // or the simulator
  std::mutex mutex;                        // guards the pending lists
  std::vector<std::unique_ptr<DevicePending>> devicePending;
  std::vector<EndpointPending> endpointPending;

  // Drops the requests that have completed; called with `mutex` held.
  void ReapDevice() {
    std::erase_if(devicePending,
                  [](const auto& p) { return HasOverlappedIoCompleted(&p->overlapped); });
  }
  // Takes the answers that have arrived and gives their connections back; `mutex` held.
  void ReapEndpoint() {
    std::erase_if(endpointPending, [this](EndpointPending& p) {
      if (p.connection->WaitReadable(0) != Readiness::kReady) return false;
      // The connection stays non-blocking, as the client keeps all of its connections.
      WSAEventSelect(NativeSocket(*p.connection), nullptr, 0);
      client->Finish(std::move(p.connection), p.size);
      return true;
    });
  }
};

std::optional<DriverDevice> DriverDevice::Open(const std::string& path) {
  auto impl = std::make_shared<Impl>();
  if (protocol::driver::ParseTcpDevicePath(path)) {
    impl->client = EndpointClient::Open(path);
    if (!impl->client) return std::nullopt;
  } else {
    impl->file = win32::OwnedHandle(
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr));
    if (!impl->file.valid()) return std::nullopt;
  }
  return DriverDevice(std::move(impl));
}

bool DriverDevice::Control(std::uint32_t code, std::span<std::uint8_t> buffer, int timeoutMs) {
  if (!impl_) return false;
  if (impl_->client) return impl_->client->Control(code, buffer, timeoutMs);
  // The device is open for overlapped requests, which is also what lets this wait end:
  // a request the driver has not completed in time is cancelled, and the cancellation
  // awaited, before the buffer goes back to the caller.
  const win32::OwnedHandle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!done.valid()) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = done.get();
  const auto size = static_cast<DWORD>(buffer.size());
  if (!DeviceIoControl(impl_->file.get(), code, buffer.data(), size, buffer.data(), size, nullptr,
                       &overlapped) &&
      GetLastError() != ERROR_IO_PENDING) {
    return false;
  }
  const DWORD wait = timeoutMs < 0 ? 0 : static_cast<DWORD>(timeoutMs);
  if (WaitForSingleObject(done.get(), wait) != WAIT_OBJECT_0) {
    CancelIoEx(impl_->file.get(), &overlapped);
  }
  DWORD returned = 0;
  return GetOverlappedResult(impl_->file.get(), &overlapped, &returned, TRUE) != FALSE;
}

bool DriverDevice::ControlOverlapped(std::uint32_t code, std::span<const std::uint8_t> buffer,
                                     const std::shared_ptr<Event>& event) {
  auto* target = dynamic_cast<win32::Win32Event*>(event.get());
  if (!impl_ || target == nullptr) return false;
  std::lock_guard lock(impl_->mutex);
  if (impl_->client) {
    impl_->ReapEndpoint();
    auto connection = impl_->client->Start(code, buffer);
    if (!connection) return false;
    if (WSAEventSelect(NativeSocket(*connection), target->handle(), FD_READ | FD_CLOSE) != 0) {
      return false;
    }
    impl_->endpointPending.push_back({std::move(connection), buffer.size(), event});
    return true;
  }
  impl_->ReapDevice();
  auto pending = std::make_unique<DevicePending>();
  pending->buffer.assign(buffer.begin(), buffer.end());
  pending->event = event;
  pending->overlapped.hEvent = target->handle();
  const auto size = static_cast<DWORD>(pending->buffer.size());
  const BOOL done = DeviceIoControl(impl_->file.get(), code, pending->buffer.data(), size,
                                    pending->buffer.data(), size, nullptr, &pending->overlapped);
  if (!done && GetLastError() != ERROR_IO_PENDING) return false;
  impl_->devicePending.push_back(std::move(pending));
  return true;
}

bool DriverDevice::OverlappedPending() {
  if (!impl_) return false;
  std::lock_guard lock(impl_->mutex);
  if (impl_->client) {
    impl_->ReapEndpoint();
    return !impl_->endpointPending.empty();
  }
  impl_->ReapDevice();
  return !impl_->devicePending.empty();
}

void DriverDevice::CancelOverlapped() {
  if (!impl_) return;
  std::lock_guard lock(impl_->mutex);
  for (const auto& p : impl_->endpointPending) p.connection->Shutdown();
  for (const auto& p : impl_->devicePending) CancelIoEx(impl_->file.get(), &p->overlapped);
}

bool DriverDevice::Close() {
  if (!impl_) return true;
  bool closed = true;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->client) {
      // Shutting the connections down signals the events of requests still waiting.
      impl_->client->Close();
      impl_->endpointPending.clear();
    } else {
      CancelIoEx(impl_->file.get(), nullptr);
      for (auto& p : impl_->devicePending) {
        DWORD ignored = 0;
        GetOverlappedResult(impl_->file.get(), &p->overlapped, &ignored, TRUE);
      }
      impl_->devicePending.clear();
      closed = impl_->file.Close();
    }
  }
  // The implementation stays: calls of other threads may still be using it.
  return closed;
}

}  // namespace kodr::platform
