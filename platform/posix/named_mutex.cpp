#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/system.h"

namespace kodr::platform {

// An in-process mutex serialises the threads; an flock on a per-user lock file
// serialises the processes, and the kernel drops the lock when its holder dies.
// The lock file is opened at the first lock, so a process may choose its lock directory
// (XDG_RUNTIME_DIR, HOME) after the object exists.
struct NamedMutex::Impl {
  // The in-process side: `held` under `local`, waited for on `released`. Not a timed
  // mutex: the thread sanitizer does not see its timed lock and reports every unlock.
  std::mutex local;
  std::condition_variable released;
  bool held = false;
  std::string name;
  int fd = -1;
  // Call while holding the in-process side; tried again at each lock until it succeeds.
  bool Open();
  void Release();
};

namespace {

// How often a wait asks for the lock file again.
constexpr std::uint32_t kRetryMs = 2;

// The lock directory, private to this user: $XDG_RUNTIME_DIR/kodr, else /tmp/kodr-<uid>.
// When another user took that name first (or it was left open to others), every
// process of this user moves to $HOME/.kodr-locks alike; with neither there is no lock.
std::optional<std::string> LockDirectory(std::string* why) {
  std::string primary = "/tmp/kodr-" + std::to_string(::getuid());
  if (auto dir = Environment("XDG_RUNTIME_DIR"); dir && !dir->empty()) {
    primary = JoinPath(*dir, "kodr");
  }
  std::string first;
  if (MakePrivateDirectory(primary, &first)) return primary;
  const auto home = Environment("HOME");
  if (!home || home->empty()) {
    if (why != nullptr) *why = first + "; HOME is not set for the fallback";
    return std::nullopt;
  }
  const std::string fallback = JoinPath(*home, ".kodr-locks");
  std::string second;
  if (MakePrivateDirectory(fallback, &second)) return fallback;
  if (why != nullptr) *why = first + "; " + second;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> NamedMutexUnavailable() {
  std::string why;
  if (LockDirectory(&why)) return std::nullopt;
  return "no private directory for the library's locks: " + why;
}

bool NamedMutex::Impl::Open() {
  if (fd >= 0) return true;
  const auto dir = LockDirectory(nullptr);
  if (!dir) return false;
  const std::string path = JoinPath(*dir, name + ".lock");
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  return fd >= 0;
}

void NamedMutex::Impl::Release() {
  {
    std::lock_guard lock(local);
    held = false;
  }
  released.notify_one();
}

NamedMutex::NamedMutex(const std::string& name) : impl_(std::make_unique<Impl>()) {
  impl_->name = name;
}

NamedMutex::~NamedMutex() {
  if (impl_->fd >= 0) ::close(impl_->fd);
}

LockWait NamedMutex::LockFor(std::uint32_t timeoutMs) {
  const std::uint64_t end = MonotonicMs() + timeoutMs;
  {
    std::unique_lock lock(impl_->local);
    if (!impl_->released.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return !impl_->held; })) {
      return LockWait::kExpired;
    }
    impl_->held = true;
  }
  if (!impl_->Open()) {
    impl_->Release();
    return LockWait::kUnavailable;
  }
  // flock has no timed wait: ask without blocking until the time is up.
  for (;;) {
    if (::flock(impl_->fd, LOCK_EX | LOCK_NB) == 0) return LockWait::kHeld;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      impl_->Release();
      return LockWait::kUnavailable;
    }
    if (MonotonicMs() >= end) break;
    SleepMs(kRetryMs);
  }
  impl_->Release();
  return LockWait::kExpired;
}

void NamedMutex::Unlock() {
  ::flock(impl_->fd, LOCK_UN);
  impl_->Release();
}

}  // namespace kodr::platform
