/*
 * Reports the processor time of the calling thread and of the whole process as kernel plus user
 * time, or 0 when the system call fails.
 */
#include "platform/cpu_time.h"

#include <windows.h>

namespace kodr::platform {

namespace {

std::uint64_t Micros(const FILETIME& t) {
  // FILETIME counts units of 100 ns: 25,000,000 of them become 2,500,000 microseconds.
  return ((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 10u;
}

}  // namespace

std::uint64_t ThreadCpuMicros() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  return Micros(kernel) + Micros(user);
}

std::uint64_t ProcessCpuMicros() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  return Micros(kernel) + Micros(user);
}

}  // namespace kodr::platform
