#include "platform/system.h"

#include <windows.h>

#include <vector>

namespace kodr::platform {

std::uint32_t ProcessId() {
  return GetCurrentProcessId();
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

std::string NativeText(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length = static_cast<int>(utf8.size());
  const int wide = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (wide <= 0) return {};
  std::vector<wchar_t> text(static_cast<std::size_t>(wide));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, text.data(), wide);
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), wide, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace kodr::platform
