#include "dll/unit/named_mutexes.h"

#include <cstdio>
#include <map>

namespace kodr::unit {

namespace {

struct Registry {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<std::mutex>> byName;
};

Registry& Names() {
  static Registry registry;
  return registry;
}

}  // namespace

std::string ChannelMutexName(ChannelMutex which, std::uint16_t channel, std::uint16_t handle) {
  const char* middle = which == ChannelMutex::kRingBuffer    ? "READBUF"
                       : which == ChannelMutex::kReadMessage ? "READMSG"
                                                             : "WRITEMSG";
  char name[64];
  std::snprintf(name, sizeof name, "KODRNETCAN%d%sMUTEX%X", int{channel}, middle,
                static_cast<unsigned>(handle));
  return name;
}

std::shared_ptr<std::mutex> OpenNamedMutex(const std::string& name) {
  Registry& r = Names();
  std::lock_guard guard(r.lock);
  for (auto it = r.byName.begin(); it != r.byName.end();) {
    it = it->second.expired() ? r.byName.erase(it) : std::next(it);
  }
  std::weak_ptr<std::mutex>& slot = r.byName[name];
  if (auto existing = slot.lock()) return existing;
  auto created = std::make_shared<std::mutex>();
  slot = created;
  return created;
}

void PrepareNamedMutexes() {
  Names();
}

}  // namespace kodr::unit
