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
  DWORD type = 0;  // of the request that arrived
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
    r.type = type;
  }
  r.arrived.notify_all();
  return TRUE;
}

}  // namespace

void HoldTerminationSignals() {
  SetConsoleCtrlHandler(OnControl, TRUE);
}

void IgnoreBrokenPipes() {}

int WaitForTerminationSignal() {
  Requests& r = Pending();
  std::unique_lock lock(r.mutex);
  r.arrived.wait(lock, [&r] { return r.requested; });
  r.requested = false;
  return static_cast<int>(r.type);
}

void EndByTerminationSignal(int /*signal*/) {
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace kodr::platform
