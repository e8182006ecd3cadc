// Events as kernel event objects, so that an overlapped device request can complete
// into them.
#pragma once

#include <windows.h>

#include <string>

#include "platform/event.h"
#include "platform/win32/handle.h"

namespace kodr::platform::win32 {

class Win32Event final : public Event {
 public:
  // A manual-reset event, not signalled when created; `name` null for an unnamed one.
  explicit Win32Event(const char* name) : handle_(CreateEventA(nullptr, TRUE, FALSE, name)) {}

  bool valid() const { return handle_.valid(); }
  HANDLE handle() const { return handle_.get(); }

  void Set() override { SetEvent(handle_.get()); }
  void Reset() override { ResetEvent(handle_.get()); }
  bool Wait(int timeoutMs) override {
    const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    return WaitForSingleObject(handle_.get(), wait) == WAIT_OBJECT_0;
  }

 private:
  OwnedHandle handle_;
};

}  // namespace kodr::platform::win32
