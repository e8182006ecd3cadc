#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/files.h"
#include "platform/system.h"

namespace kodr::platform {

// An in-process mutex serialises the threads; an flock on a per-user lock file
// serialises the processes, and the kernel drops the lock when its holder dies.
// The lock file is opened at the first lock, so a process may choose its lock directory
// (XDG_RUNTIME_DIR) after the object exists.
struct NamedMutex::Impl {
  // The in-process side: `held` under `local`, waited for on `released`. Not a timed
  // mutex: the thread sanitizer does not see its timed lock and reports every unlock.
  std::mutex local;
  std::condition_variable released;
  bool held = false;
  std::string name;
  bool opened = false;
  int fd = -1;
  // Call while holding the in-process side. Without a lock file the process still
  // serialises itself.
  void OpenOnce();
  void Release();
};

namespace {

// How often a bounded wait asks for the lock file again.
constexpr std::uint32_t kRetryMs = 2;

std::string LockDirectory() {
  if (auto dir = Environment("XDG_RUNTIME_DIR"); dir && !dir->empty()) {
    return JoinPath(*dir, "kodr");
  }
  return "/tmp/kodr-" + std::to_string(::getuid());
}

int OpenLockFile(const std::string& name) {
  const std::string dir = LockDirectory();
  // A lock directory that another user made (or swapped for a link) could let that user
  // hold our lock for ever: only a private directory of our own is used.
  if (!MakePrivateDirectory(dir)) return -1;
  const std::string path = JoinPath(dir, name + ".lock");
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

void NamedMutex::Impl::OpenOnce() {
  if (opened) return;
  fd = OpenLockFile(name);
  opened = true;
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

void NamedMutex::Lock() {
  {
    std::unique_lock lock(impl_->local);
    impl_->released.wait(lock, [&] { return !impl_->held; });
    impl_->held = true;
  }
  impl_->OpenOnce();
  if (impl_->fd < 0) return;
  while (::flock(impl_->fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

bool NamedMutex::TryLockFor(std::uint32_t timeoutMs) {
  const std::uint64_t end = MonotonicMs() + timeoutMs;
  {
    std::unique_lock lock(impl_->local);
    if (!impl_->released.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return !impl_->held; })) {
      return false;
    }
    impl_->held = true;
  }
  impl_->OpenOnce();
  if (impl_->fd < 0) return true;
  // flock has no timed wait: ask without blocking until the time is up. A lock file
  // that cannot be locked at all is passed over, as Lock does.
  for (;;) {
    if (::flock(impl_->fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return true;
    if (MonotonicMs() >= end) break;
    SleepMs(kRetryMs);
  }
  impl_->Release();
  return false;
}

void NamedMutex::Unlock() {
  if (impl_->fd >= 0) ::flock(impl_->fd, LOCK_UN);
  impl_->Release();
}

}  // namespace kodr::platform
