/*
 * Answers small questions about the process, the clocks and the user's language with POSIX and
 * Linux calls. The time functions share ClockNanos and differ in the clock they read and the unit
 * they divide down to.
 */
#include "platform/system.h"

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kodr::platform {

std::uint32_t ProcessId() {
  return static_cast<std::uint32_t>(::getpid());
}

// Signal 0 only asks whether the process exists; EPERM means it does, as another user's.
// Ids 0 and above INT_MAX would address process groups, never one process.
bool ProcessEnded(std::uint32_t processId) {
  // An id that cannot name a single process is reported as not ended. So is an exited child nobody
  // has waited for, as its id still exists.
  if (processId == 0 || processId > static_cast<std::uint32_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(processId), 0) != 0 && errno == ESRCH;
}

std::uint32_t ThreadId() {
  return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

void SleepMs(std::uint32_t ms) {
  // 1500 ms becomes 1 s and 500000000 ns, since nanosleep rejects a nanosecond part of a full
  // second or more.
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep writes the time left into ts, so the next round sleeps only the rest.
  while (::nanosleep(&ts, &ts) != 0) {
  }
}

namespace {
std::uint64_t ClockNanos(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}
std::uint64_t MonotonicNanos() {
  // Unlike the wall clock, this one does not jump when the time of day is set, so deadlines built
  // on it hold.
  return ClockNanos(CLOCK_MONOTONIC);
}
}  // namespace

std::uint64_t MonotonicMs() {
  return MonotonicNanos() / 1000000ull;
}

std::uint64_t CounterMicros() {
  return MonotonicNanos() / 1000ull;
}

std::uint64_t ThreadCpuMicros() {
  return ClockNanos(CLOCK_THREAD_CPUTIME_ID) / 1000ull;
}

std::uint64_t ProcessCpuMicros() {
  return ClockNanos(CLOCK_PROCESS_CPUTIME_ID) / 1000ull;
}

std::optional<double> LoadAverage() {
  double minute = 0;
  if (::getloadavg(&minute, 1) != 1) return std::nullopt;
  return minute;
}

Language UiLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first variable that is not empty decides alone: LC_ALL=en_US.UTF-8 gives English even
    // when LANG is ja_JP.UTF-8.
    if (value != nullptr && *value != '\0') {
      return std::strncmp(value, "ja", 2) == 0 ? Language::kJapanese : Language::kEnglish;
    }
  }
  return Language::kEnglish;
}

Language UserDefaultLanguage() {
  return UiLanguage();
}

std::string NativeText(std::string_view utf8) {
  return std::string(utf8);
}

std::string Utf8FromNativeText(std::string_view native) {
  return std::string(native);
}

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool UnloadMayWait() {
  return true;
}

}  // namespace kodr::platform
