// `kodr_unload_user LIBRARY NAME`: loads the library at run time, opens NAME three times
// with a notification running and unloads the library. Exit 0 when the library is gone
// from the process and none of its threads outlived it.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include <thread>

#include "platform/library.h"
#include "support/eventually.h"
#include "support/process_counts.h"

namespace {

using InitFn = std::uint32_t (*)(const char*, std::int16_t*);
using NotifyFn = std::uint32_t (*)(std::int16_t, std::uint16_t, std::uint16_t,
                                   void (*)(std::int16_t, std::uint16_t, std::uint16_t, void*),
                                   void*);

void Ignore(std::int16_t, std::uint16_t, std::uint16_t, void*) {}

bool Mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(library) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  // A sanitizer's runtime may start a thread of its own with the first one of the
  // process: that one is there before the library comes.
  std::thread([] {}).join();
  const std::size_t threads = kodr::test::Threads();
  {
    auto library = kodr::platform::DynamicLibrary::Open(argv[1]);
    if (!library) return 3;
    auto init = reinterpret_cast<InitFn>(library->Symbol("CanInit"));
    auto notify = reinterpret_cast<NotifyFn>(library->Symbol("CanNotifyEvent"));
    if (init == nullptr || notify == nullptr) return 4;
    std::int16_t id = -1;
    for (int i = 0; i < 3; ++i) {
      if (init(argv[2], &id) != 0) return 5;
    }
    if (notify(id, 0, 1, Ignore, nullptr) != 0) return 6;
  }  // unloads the library
  if (Mapped(argv[1])) {
    std::fprintf(stderr, "the library stayed loaded\n");
    return 7;
  }
  // A thread that ends on its way out may still be counted for a moment.
  if (!kodr::test::Eventually([&] { return kodr::test::Threads() <= threads; })) {
    std::fprintf(stderr, "%zu threads outlived the library\n", kodr::test::Threads() - threads);
    return 8;
  }
  return 0;
}
