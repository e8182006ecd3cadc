// Winsock has no readiness queue that several threads share, so each wait polls the
// sockets armed at its start, and no wait lasts longer than a short slice: a socket armed
// meanwhile, or a wake-up, is seen at the next slice.
#include "platform/poller.h"

#include <winsock2.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace kodr::platform {

namespace {

constexpr int kSliceMs = 20;

}  // namespace

struct Poller::Impl {
  std::mutex mutex;
  std::map<int, std::uint64_t> armed;  // by socket
  int wakes = 0;
};

Poller::Poller() : impl_(std::make_unique<Impl>()) {}

Poller::~Poller() = default;

bool Poller::valid() const {
  return true;
}

bool Poller::Watch(const Socket& socket, std::uint64_t key) {
  return Rearm(socket, key);
}

bool Poller::Rearm(const Socket& socket, std::uint64_t key) {
  if (!socket.valid()) return false;
  std::lock_guard lock(impl_->mutex);
  impl_->armed[socket.NativeHandle()] = key;
  return true;
}

void Poller::Forget(const Socket& socket) {
  std::lock_guard lock(impl_->mutex);
  impl_->armed.erase(socket.NativeHandle());
}

std::size_t Poller::Wait(std::span<std::uint64_t> keys, int timeoutMs) {
  std::vector<WSAPOLLFD> polled;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->wakes > 0) {
      --impl_->wakes;
      return 0;
    }
    for (const auto& [socket, key] : impl_->armed) {
      polled.push_back({static_cast<SOCKET>(socket), POLLRDNORM, 0});
    }
  }
  const int slice = timeoutMs < 0 ? kSliceMs : std::min(timeoutMs, kSliceMs);
  if (polled.empty()) {
    Sleep(static_cast<DWORD>(slice));
    return 0;
  }
  if (WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), slice) <= 0) return 0;
  std::size_t found = 0;
  std::lock_guard lock(impl_->mutex);
  for (const WSAPOLLFD& p : polled) {
    if (p.revents == 0 || found == keys.size()) continue;
    // Another thread may have taken it meanwhile.
    const auto it = impl_->armed.find(static_cast<int>(p.fd));
    if (it == impl_->armed.end()) continue;
    keys[found++] = it->second;
    impl_->armed.erase(it);
  }
  return found;
}

void Poller::Wake() {
  std::lock_guard lock(impl_->mutex);
  ++impl_->wakes;
}

}  // namespace kodr::platform
