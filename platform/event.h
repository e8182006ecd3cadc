// Manual-reset events, named within the process. Overlapped driver requests complete
// into an event (see driver_device.h).
#pragma once

#include <memory>
#include <string>

namespace kodr::platform {

class Event {
 public:
  // The event of this name, created unsignalled when the process has none.
  static std::shared_ptr<Event> OpenNamed(const std::string& name);
  // An unnamed event.
  static std::shared_ptr<Event> Create();

  virtual ~Event() = default;
  virtual void Set() = 0;
  virtual void Reset() = 0;
  // True when the event is (or becomes) signalled within timeoutMs (-1: no limit), or an
  // overlapped request that the calling thread started into it completes: that wakes only
  // the thread that started it, which is all a signal would be good for.
  virtual bool Wait(int timeoutMs) = 0;
};

}  // namespace kodr::platform
