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
  Take(completion);
}

std::vector<std::shared_ptr<Completion>> PosixEvent::Mine() {
  const std::thread::id self = std::this_thread::get_id();
  std::vector<std::shared_ptr<Completion>> mine;
  std::lock_guard lock(mutex_);
  for (const Pending& p : pending_) {
    if (p.owner == self) mine.push_back(p.completion);
  }
  return mine;
}

bool PosixEvent::Take(const std::shared_ptr<Completion>& completion) {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const Pending& p) { return p.completion == completion; });
  if (it == pending_.end()) return false;
  pending_.erase(it);
  return true;
}

namespace {

// poll's time-out for what is left until `deadline`: -1 waits without end.
int PollTimeout(int timeoutMs, std::uint64_t deadline) {
  if (timeoutMs < 0) return -1;
  const std::uint64_t now = MonotonicMs();
  return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

}  // namespace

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
  for (;;) {
    const std::vector<std::shared_ptr<Completion>> mine = Mine();
    std::vector<pollfd> fds{{fd_, POLLIN, 0}};
    for (const auto& c : mine) fds.push_back({c->fd(), POLLIN, 0});
    const int n = ::poll(fds.data(), fds.size(), PollTimeout(timeoutMs, deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents != 0 && Take(mine[i - 1])) mine[i - 1]->Complete();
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
