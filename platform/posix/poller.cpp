/*
 * Waits on many sockets at once through epoll and hands back the caller's keys for those that are
 * ready. Each watch is one-shot: once reported, a socket stays silent until Rearm, so one event
 * reaches one waiting thread. An eventfd in the same epoll set lets Wake end a Wait from another
 * thread.
 */
#include "platform/poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace kodr::platform {

namespace {

// The wake-up's key: no watched socket has it, as keys come from the caller's counter.
constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};
constexpr std::size_t kBatch = 64;

}  // namespace

struct Poller::Impl {
  int epoll = -1;
  int wake = -1;

  bool Control(int op, int fd, std::uint64_t key) const {
    epoll_event event{};
    // EPOLLRDHUP also reports a peer that has closed its sending side.
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = key;
    return ::epoll_ctl(epoll, op, fd, &event) == 0;
  }
};

Poller::Poller() : impl_(std::make_unique<Impl>()) {
  impl_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
  impl_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->epoll >= 0 && impl_->wake >= 0 &&
      !impl_->Control(EPOLL_CTL_ADD, impl_->wake, kWakeKey)) {
    ::close(impl_->wake);
    // With wake back at -1, valid() turns false and the destructor does not close the descriptor
    // twice.
    impl_->wake = -1;
  }
}

Poller::~Poller() {
  if (impl_->wake >= 0) ::close(impl_->wake);
  if (impl_->epoll >= 0) ::close(impl_->epoll);
}

bool Poller::valid() const {
  return impl_->epoll >= 0 && impl_->wake >= 0;
}

bool Poller::Watch(const Socket& socket, std::uint64_t key) {
  // The wake-up's own key is refused, since Wait would take such a socket for a wake-up and never
  // report it.
  return key != kWakeKey && impl_->Control(EPOLL_CTL_ADD, socket.NativeHandle(), key);
}

bool Poller::Rearm(const Socket& socket, std::uint64_t key) {
  return impl_->Control(EPOLL_CTL_MOD, socket.NativeHandle(), key);
}

void Poller::Forget(const Socket& socket) {
  ::epoll_ctl(impl_->epoll, EPOLL_CTL_DEL, socket.NativeHandle(), nullptr);
}

std::size_t Poller::Wait(std::span<std::uint64_t> keys, int timeoutMs) {
  std::array<epoll_event, kBatch> events{};
  // Room never exceeds the caller's span, so keys cannot overflow: 100 keys still take at most 64
  // events a call.
  const int room = static_cast<int>(std::min(keys.size(), events.size()));
  const int n = ::epoll_wait(impl_->epoll, events.data(), room, timeoutMs);
  std::size_t found = 0;
  // A failed or interrupted epoll_wait gives -1, which skips the loop and returns 0, just as a
  // time-out or a wake-up does.
  for (int i = 0; i < n; ++i) {
    const std::uint64_t key = events[static_cast<std::size_t>(i)].data.u64;
    if (key != kWakeKey) {
      keys[found++] = key;
      continue;
    }
    // One wake-up ends one wait: the count is taken and the next Wake arms it anew.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t ignored = ::read(impl_->wake, &count, sizeof count);
    // Re-armed only after the read: with the count still above zero the eventfd would be ready at
    // once and end another wait.
    impl_->Control(EPOLL_CTL_MOD, impl_->wake, kWakeKey);
  }
  return found;
}

void Poller::Wake() {
  const std::uint64_t one = 1;
  while (::write(impl_->wake, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace kodr::platform
