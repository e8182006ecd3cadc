// Load and unload of the library: binding the transport library, marking every entry
// closed, creating the library mutex; closing whatever is still open at unload.
#include "device_table.h"
#include "library_state.h"
#include "platform/files.h"
#include "platform/system.h"
#include "unit/transport.h"
#include "unit/unit.h"

namespace kodr {

const void* LibraryAddress() { return reinterpret_cast<const void*>(&LibraryAddress); }

namespace {

class Lifetime {
 public:
  Lifetime() {
    // Everything the unload path uses is made here, before this object is complete, so
    // that it is destroyed only after the unload has closed the open devices.
    LibraryState& state = State();
    Slot(0);
    unit::PrepareState();
    state.systemDirectory = platform::SystemDirectory(LibraryAddress());
    transport::Message message{};
    transport::Bind(state.systemDirectory, message);  // result and message are not used
    state.processId = platform::ProcessId();
    state.tableSettled = 0;
    for (std::size_t i = 0; i < kEntries; ++i) {
      Entry(i).handle = kClosed;
      Entry(i).deviceId = kNoDevice;
      Entry(i).openCount = 0;
      Entry(i).transmitTimeout = kDefaultTransmitTimeout;
    }
  }
  ~Lifetime() {
    for (std::size_t i = 0; i < kEntries; ++i) {
      DeviceEntry& entry = Entry(i);
      if (entry.handle == kClosed) continue;
      entry.openCount = 1;
      CanExit(entry.deviceId);
    }
  }
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;
};

const Lifetime lifetime;

}  // namespace

LibraryState& State() {
  static LibraryState state;
  return state;
}

}  // namespace kodr
