// Process-wide state of the library: set up at load, torn down at unload.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/named_mutex.h"

namespace kodr {

struct LibraryState {
  std::uint32_t processId = 0;
  std::string systemDirectory;
  // 0 until the first successful open of the process; the table is scanned while 0.
  std::atomic<std::uint16_t> tableSettled{0};
  // Serialises the registry scans and the table's settling in every process; the work on
  // a device takes that device's own lock (device_locks.h).
  platform::NamedMutex mutex{"{7A5A6CCD-9B0B-4C53-9C50-6A59848D9DA1}"};
};

LibraryState& State();

// An address inside this library, to find its own directory.
const void* LibraryAddress();

}  // namespace kodr
