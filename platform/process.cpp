// What a child process owner does the same way everywhere.
#include "platform/process.h"

namespace kodr::platform {

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Kill();
    Wait();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  Kill();
  Wait();
}

}  // namespace kodr::platform
