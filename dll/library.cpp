// Load and unload of the library: the process state made at load, the transport library
// bound on first use, and whatever is still open closed at unload.
#include <mutex>

#include "dll/api/open_close.h"
#include "dll/device_locks.h"
#include "dll/device_table.h"
#include "dll/export_guard.h"
#include "dll/library_state.h"
#include "dll/unit/transport.h"
#include "dll/unit/unit_device.h"
#include "platform/files.h"
#include "platform/system.h"

namespace kodr {

const void* LibraryAddress() {
  return reinterpret_cast<const void*>(&LibraryAddress);
}

namespace {

class Lifetime {
 public:
  Lifetime() {
    // Everything the unload path uses is made here, before this object is complete, so
    // that it is destroyed only after the unload has closed the open devices.
    LibraryState& state = State();
    Table();
    PrepareDeviceLocks();
    unit::UnitDevice::PrepareState();
    state.systemDirectory = platform::SystemDirectory(LibraryAddress());
    state.processId = platform::ProcessId();
  }
  ~Lifetime() {
    // Where the unload runs inside the platform's loader, nothing may wait for a thread:
    // the process is ending and the system closes what it held.
    if (!platform::UnloadMayWait()) return;
    for (const auto& device : Table().OpenDevices()) CloseAtUnload(device);
  }
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;
};

const Lifetime lifetime;

}  // namespace

void EnsureReady() {
  static std::once_flag bound;
  std::call_once(bound, [] {
    transport::Message message{};
    transport::Bind(State().systemDirectory, message);  // result and message are not used
  });
}

LibraryState& State() {
  static LibraryState state;
  return state;
}

}  // namespace kodr
