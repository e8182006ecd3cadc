#include "platform/named_mutex.h"

#include <windows.h>

#include "platform/win32/handle.h"

namespace kodr::platform {

// A kernel mutex of that name: processes that open the same name share it, and a holder
// that dies leaves it abandoned, which the next waiter receives as owned.
struct NamedMutex::Impl {
  win32::OwnedHandle mutex;
};

NamedMutex::NamedMutex(const std::string& name)
    : impl_(std::make_unique<Impl>(
          Impl{win32::OwnedHandle(CreateMutexA(nullptr, FALSE, name.c_str()))})) {}

NamedMutex::~NamedMutex() = default;

// An abandoned mutex is owned as well: its holder died, which is no reason to refuse.
LockWait NamedMutex::LockFor(std::uint32_t timeoutMs) {
  if (!impl_->mutex.valid()) return LockWait::kUnavailable;
  switch (WaitForSingleObject(impl_->mutex.get(), timeoutMs)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      return LockWait::kHeld;
    case WAIT_TIMEOUT:
      return LockWait::kExpired;
    default:
      return LockWait::kUnavailable;
  }
}

void NamedMutex::Unlock() {
  ReleaseMutex(impl_->mutex.get());
}

// Kernel objects live in the session's own namespace, which other users cannot reach.
std::optional<std::string> NamedMutexUnavailable() {
  return std::nullopt;
}

}  // namespace kodr::platform
