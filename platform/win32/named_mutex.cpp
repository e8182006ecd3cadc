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

// The wait's outcome is not examined: an operation proceeds when the wait returns.
void NamedMutex::Lock() {
  if (impl_->mutex.valid()) WaitForSingleObject(impl_->mutex.get(), INFINITE);
}

// An abandoned mutex is owned as well: its holder died, which is no reason to refuse.
bool NamedMutex::TryLockFor(std::uint32_t timeoutMs) {
  if (!impl_->mutex.valid()) return true;
  const DWORD r = WaitForSingleObject(impl_->mutex.get(), timeoutMs);
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

void NamedMutex::Unlock() {
  if (impl_->mutex.valid()) ReleaseMutex(impl_->mutex.get());
}

}  // namespace kodr::platform
