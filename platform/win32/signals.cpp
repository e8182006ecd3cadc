// Console control events (Ctrl+C, Ctrl+Break, closing the console) as termination
// requests: the handler runs on a thread of its own and wakes the waiting main thread.
#include "platform/signals.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>

namespace kodr::platform {

namespace {

struct Requests {
  std::mutex mutex;
  std::condition_variable arrived;
  bool requested = false;
};

Requests& Pending() {
  static auto& requests = *new Requests();
  return requests;
}

BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  Requests& r = Pending();
  {
    std::lock_guard lock(r.mutex);
    r.requested = true;
  }
  r.arrived.notify_all();
  return TRUE;
}

}  // namespace

void HoldTerminationSignals() {
  SetConsoleCtrlHandler(OnControl, TRUE);
}

void WaitForTerminationSignal() {
  Requests& r = Pending();
  std::unique_lock lock(r.mutex);
  r.arrived.wait(lock, [&r] { return r.requested; });
}

}  // namespace kodr::platform
