#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/files.h"
#include "platform/system.h"

namespace kodr::platform {

// An in-process mutex serialises the threads; an flock on a per-user lock file
// serialises the processes, and the kernel drops the lock when its holder dies.
// The lock file is opened at the first lock, so a process may choose its lock directory
// (XDG_RUNTIME_DIR) after the object exists.
struct NamedMutex::Impl {
  std::mutex local;
  std::string name;
  bool opened = false;
  int fd = -1;
};

namespace {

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

NamedMutex::NamedMutex(const std::string& name) : impl_(std::make_unique<Impl>()) {
  impl_->name = name;
}

NamedMutex::~NamedMutex() {
  if (impl_->fd >= 0) ::close(impl_->fd);
}

void NamedMutex::Lock() {
  impl_->local.lock();
  if (!impl_->opened) {
    impl_->fd = OpenLockFile(impl_->name);
    impl_->opened = true;
  }
  if (impl_->fd < 0) return;  // without a lock file the process still serialises itself
  while (::flock(impl_->fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void NamedMutex::Unlock() {
  if (impl_->fd >= 0) ::flock(impl_->fd, LOCK_UN);
  impl_->local.unlock();
}

}  // namespace kodr::platform
