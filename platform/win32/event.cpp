#include <memory>

#include "platform/win32/event_impl.h"

namespace kodr::platform {

namespace {
std::shared_ptr<Event> Make(const char* name) {
  auto event = std::make_shared<win32::Win32Event>(name);
  if (!event->valid()) return nullptr;
  return event;
}
}  // namespace

std::shared_ptr<Event> Event::Create() {
  return Make(nullptr);
}

// A named kernel event: every opener of the name, in any process, gets the same object.
std::shared_ptr<Event> Event::OpenNamed(const std::string& name) {
  return Make(name.c_str());
}

}  // namespace kodr::platform
