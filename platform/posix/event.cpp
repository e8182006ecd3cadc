#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/event_impl.h"
#include "platform/system.h"

namespace kodr::platform {

namespace posix {

PosixEvent::PosixEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PosixEvent::~PosixEvent() {
  if (fd_ >= 0) ::close(fd_);
}

// The counter is touched only on a change of state, so resetting an event that is not
// signalled (as after every wait that completed its own request) costs no system call.
void PosixEvent::Set() {
  std::lock_guard lock(mutex_);
  if (signalled_) return;
  signalled_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}

void PosixEvent::Reset() {
  std::lock_guard lock(mutex_);
  if (!signalled_) return;
  signalled_ = false;
  std::uint64_t value = 0;
  [[maybe_unused]] auto n = ::read(fd_, &value, sizeof value);
}

void PosixEvent::AddCompletion(std::shared_ptr<Completion> completion) {
  std::lock_guard lock(mutex_);
  pending_.push_back({std::move(completion), std::this_thread::get_id()});
}

void PosixEvent::RemoveCompletion(const std::shared_ptr<Completion>& completion) {
  std::lock_guard lock(mutex_);
  std::erase_if(pending_, [&](const Pending& p) { return p.completion == completion; });
}

// An event may be shared (named events of one thread serve several devices), so each
// waiter watches only the requests its own thread started: otherwise one device's
// thread could take another's answer and leave that thread waiting for nothing. A
// request is taken from the list before it is completed, so no two threads ever read
// the same answer. Completing a request of its own wakes the waiter itself, which is
// all the event's signal would do: the others that share the event have nothing to
// take from it, so it is left unsignalled.
bool PosixEvent::Wait(int timeoutMs) {
  const std::uint64_t deadline =
      MonotonicMs() + static_cast<std::uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
  const std::thread::id self = std::this_thread::get_id();
  for (;;) {
    std::vector<std::shared_ptr<Completion>> mine;
    {
      std::lock_guard lock(mutex_);
      for (const Pending& p : pending_) {
        if (p.owner == self) mine.push_back(p.completion);
      }
    }
    std::vector<pollfd> fds{{fd_, POLLIN, 0}};
    for (const auto& c : mine) fds.push_back({c->fd(), POLLIN, 0});
    int wait = -1;
    if (timeoutMs >= 0) {
      const std::uint64_t now = MonotonicMs();
      wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
    const int n = ::poll(fds.data(), fds.size(), wait);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(pending_.begin(), pending_.end(),
                                     [&](const Pending& p) { return p.completion == mine[i - 1]; });
        if (it == pending_.end()) continue;
        pending_.erase(it);
      }
      mine[i - 1]->Complete();
    }
    return true;
  }
}

}  // namespace posix

std::shared_ptr<Event> Event::Create() {
  return std::make_shared<posix::PosixEvent>();
}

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
