// Process, thread, time and language facts of the operating system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kodr::platform {

std::uint32_t ProcessId();
std::uint32_t ThreadId();
void SleepMs(std::uint32_t ms);
// Milliseconds of a monotonic clock.
std::uint64_t MonotonicMs();
// Microseconds of the high-resolution counter.
std::uint64_t CounterMicros();

enum class Language { kEnglish, kJapanese };
// The user-interface language: Japanese where LC_ALL, LC_MESSAGES or LANG (the first
// that is set) begins with "ja".
Language UiLanguage();
// The user default language; on POSIX the same rule as the user interface language.
Language UserDefaultLanguage();

std::optional<std::string> Environment(const char* name);

}  // namespace kodr::platform
