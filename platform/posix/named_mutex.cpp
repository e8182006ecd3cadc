#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/files.h"
#include "platform/system.h"

namespace kodr::platform {

// An in-process mutex serialises the threads; an flock on a per-user lock file
// serialises the processes, and the kernel drops the lock when its holder dies.
struct NamedMutex::Impl {
  std::mutex local;
  int fd = -1;
};

namespace {
std::string LockDirectory() {
  if (auto dir = Environment("XDG_RUNTIME_DIR"); dir && !dir->empty()) {
    return JoinPath(*dir, "kodr");
  }
  return "/tmp/kodr-" + std::to_string(::getuid());
}
}  // namespace

NamedMutex::NamedMutex(const std::string& name) : impl_(std::make_unique<Impl>()) {
  const std::string dir = LockDirectory();
  ::mkdir(dir.c_str(), 0700);
  const std::string path = JoinPath(dir, name + ".lock");
  impl_->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

NamedMutex::~NamedMutex() {
  if (impl_->fd >= 0) ::close(impl_->fd);
}

void NamedMutex::Lock() {
  impl_->local.lock();
  if (impl_->fd < 0) return;  // without a lock file the process still serialises itself
  while (::flock(impl_->fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void NamedMutex::Unlock() {
  if (impl_->fd >= 0) ::flock(impl_->fd, LOCK_UN);
  impl_->local.unlock();
}

}  // namespace kodr::platform
