#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>

#include "platform/posix/event_impl.h"
#include "platform/system.h"

namespace kodr::platform {

namespace posix {

PosixEvent::PosixEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PosixEvent::~PosixEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void PosixEvent::Set() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}

void PosixEvent::Reset() {
  std::uint64_t value = 0;
  [[maybe_unused]] auto n = ::read(fd_, &value, sizeof value);
}

void PosixEvent::AddCompletion(std::shared_ptr<Completion> completion) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(completion));
}

bool PosixEvent::Wait(int timeoutMs) {
  const std::uint64_t deadline = MonotonicMs() + static_cast<std::uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    std::vector<std::shared_ptr<Completion>> pending;
    {
      std::lock_guard lock(mutex_);
      pending = pending_;
    }
    std::vector<pollfd> fds{{fd_, POLLIN, 0}};
    for (const auto& c : pending) fds.push_back({c->fd(), POLLIN, 0});
    int wait = -1;
    if (timeoutMs >= 0) {
      const std::uint64_t now = MonotonicMs();
      wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
    const int n = ::poll(fds.data(), fds.size(), wait);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return false;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      pending[i - 1]->Complete();
      {
        std::lock_guard lock(mutex_);
        std::erase(pending_, pending[i - 1]);
      }
      Set();
    }
    if ((fds[0].revents & POLLIN) != 0 || n > 0) return true;
  }
}

}  // namespace posix

std::shared_ptr<Event> Event::Create() { return std::make_shared<posix::PosixEvent>(); }

std::shared_ptr<Event> Event::OpenNamed(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<Event>> named;
  std::lock_guard lock(mutex);
  std::erase_if(named, [](const auto& entry) { return entry.second.expired(); });
  if (auto existing = named[name].lock()) return existing;
  auto event = Create();
  named[name] = event;
  return event;
}

}  // namespace kodr::platform
