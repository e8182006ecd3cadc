// Process, thread, time and language facts of the operating system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kodr::platform {

std::uint32_t ProcessId();
// True only when the system says that no process of this id runs on this host. An id
// the system has since given to a newer process, one it will not look up for us and one
// that cannot be a process id all count as running, so that a caller deciding whether
// to take over what that process held errs on the side of leaving it.
bool ProcessEnded(std::uint32_t processId);
std::uint32_t ThreadId();
void SleepMs(std::uint32_t ms);
// Milliseconds of a monotonic clock.
std::uint64_t MonotonicMs();
// Microseconds of the high-resolution counter.
std::uint64_t CounterMicros();
// Processor time used so far, user and system together, in microseconds: by the calling
// thread, and by every thread of the process.
std::uint64_t ThreadCpuMicros();
std::uint64_t ProcessCpuMicros();
// The system's load average over the last minute (processes running or waiting to);
// nullopt where the system keeps none.
std::optional<double> LoadAverage();

enum class Language { kEnglish, kJapanese };
// The user-interface language: Japanese where LC_ALL, LC_MESSAGES or LANG (the first
// that is set) begins with "ja"; on Windows GetUserDefaultUILanguage.
Language UiLanguage();
// The user default language; on POSIX the same rule as the user interface language, on
// Windows GetUserDefaultLangID (Japanese for 0x0411).
Language UserDefaultLanguage();

std::optional<std::string> Environment(const char* name);

// Whether the library's unload may wait for its threads: not where it runs inside the
// platform's loader (a Windows DLL detach), where a wait could deadlock.
bool UnloadMayWait();

// UTF-8 text in the process's 8-bit encoding: unchanged here, the ANSI code page on
// Windows (characters it lacks become '?').
std::string NativeText(std::string_view utf8);
// Text in the process's 8-bit encoding (as the library's texts come) as UTF-8.
std::string Utf8FromNativeText(std::string_view native);

}  // namespace kodr::platform
