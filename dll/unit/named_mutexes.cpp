/*
 * Hands out process-wide locks by name, from one registry per lock type. The registries hold weak
 * references, so the callers' shared pointers alone keep a lock alive, and a name whose holders
 * are gone gets a fresh lock.
 */
#include "dll/unit/named_mutexes.h"

#include <cstdio>
#include <map>

namespace kodr::unit {

namespace {

template <typename Lock>
struct Registry {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<Lock>> byName;
};

template <typename Lock>
Registry<Lock>& Names() {
  static Registry<Lock> registry;
  return registry;
}

}  // namespace

// Channel 1 with handle 26 gives KODRNETCAN1READBUFMUTEX1A for the ring buffer.
std::string ChannelMutexName(ChannelMutex which, std::uint16_t channel, std::uint16_t handle) {
  const char* middle = which == ChannelMutex::kRingBuffer    ? "READBUF"
                       : which == ChannelMutex::kReadMessage ? "READMSG"
                                                             : "WRITEMSG";
  char name[64];
  std::snprintf(name, sizeof name, "KODRNETCAN%d%sMUTEX%X", int{channel}, middle,
                static_cast<unsigned>(handle));
  return name;
}

template <typename Lock>
std::shared_ptr<Lock> OpenNamedMutex(const std::string& name) {
  Registry<Lock>& r = Names<Lock>();
  // Held through lookup and creation, so two threads opening the same new name cannot end up with
  // different locks.
  std::lock_guard guard(r.lock);
  // Expired names are swept on each open, which keeps the map from growing as handles change.
  for (auto it = r.byName.begin(); it != r.byName.end();) {
    it = it->second.expired() ? r.byName.erase(it) : std::next(it);
  }
  std::weak_ptr<Lock>& slot = r.byName[name];
  if (auto existing = slot.lock()) return existing;
  auto created = std::make_shared<Lock>();
  slot = created;
  return created;
}

template std::shared_ptr<std::mutex> OpenNamedMutex(const std::string& name);
template std::shared_ptr<TurnMutex> OpenNamedMutex(const std::string& name);

// Function-local statics are built on first use and destroyed in reverse order, so static objects
// completed after this call can still use the registries in their destructors.
void PrepareNamedMutexes() {
  Names<std::mutex>();
  Names<TurnMutex>();
}

}  // namespace kodr::unit
