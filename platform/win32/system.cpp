#include "platform/system.h"

#include <windows.h>

#include "platform/win32/handle.h"

namespace kodr::platform {

std::uint32_t ProcessId() {
  return GetCurrentProcessId();
}

// A process that cannot be opened for another reason than not existing (another
// user's, say) still runs; one that can be opened may have ended while handles keep its
// object.
bool ProcessEnded(std::uint32_t processId) {
  if (processId == 0) return false;
  const win32::OwnedHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
  if (!process.valid()) return GetLastError() == ERROR_INVALID_PARAMETER;
  return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

std::uint32_t ThreadId() {
  return GetCurrentThreadId();
}

void SleepMs(std::uint32_t ms) {
  Sleep(ms);
}

std::uint64_t MonotonicMs() {
  return GetTickCount64();
}

std::uint64_t CounterMicros() {
  LARGE_INTEGER frequency{};
  LARGE_INTEGER count{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&count);
  const auto f = static_cast<std::uint64_t>(frequency.QuadPart);
  const auto c = static_cast<std::uint64_t>(count.QuadPart);
  return c / f * 1000000ull + c % f * 1000000ull / f;
}

namespace {
// Kernel and user time together; FILETIME counts 100-nanosecond steps.
std::uint64_t CpuMicros(const FILETIME& kernel, const FILETIME& user) {
  const auto value = [](const FILETIME& t) {
    return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  };
  return (value(kernel) + value(user)) / 10;
}
}  // namespace

std::uint64_t ThreadCpuMicros() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  return CpuMicros(kernel, user);
}

std::uint64_t ProcessCpuMicros() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  return CpuMicros(kernel, user);
}

std::optional<double> LoadAverage() {
  return std::nullopt;
}

Language UiLanguage() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? Language::kJapanese
                                                                    : Language::kEnglish;
}

Language UserDefaultLanguage() {
  return GetUserDefaultLangID() == 0x0411 ? Language::kJapanese : Language::kEnglish;
}

std::optional<std::string> Environment(const char* name) {
  const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
  if (size == 0) {
    // An empty variable also reports 0; only a missing one sets this error.
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::string value(size, '\0');
  const DWORD n = GetEnvironmentVariableA(name, value.data(), size);
  if (n == 0 || n >= size) return std::nullopt;
  value.resize(n);
  return value;
}

bool UnloadMayWait() {
  return false;
}

}  // namespace kodr::platform
