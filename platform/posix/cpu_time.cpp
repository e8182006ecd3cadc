/*
 * Reads the CPU time of the calling thread or the whole process from POSIX clocks, in whole
 * microseconds.
 */
#include "platform/cpu_time.h"

#include <time.h>

namespace kodr::platform {

namespace {

std::uint64_t ClockMicros(clockid_t clock) {
  timespec ts{};
  // A clock that cannot be read gives 0, the same as no time used.
  if (::clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

std::uint64_t ThreadCpuMicros() {
  return ClockMicros(CLOCK_THREAD_CPUTIME_ID);
}

std::uint64_t ProcessCpuMicros() {
  return ClockMicros(CLOCK_PROCESS_CPUTIME_ID);
}

}  // namespace kodr::platform
