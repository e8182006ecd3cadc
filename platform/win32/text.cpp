/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page through two helpers that take the
 * code page as a parameter. UTF-16 is the hub: the conversions between UTF-8 and native text chain
 * one widening and one narrowing. No error is reported; when the size query fails, the result is
 * an empty string.
 */
#include "platform/win32/text.h"

#include <windows.h>

#include "platform/system.h"

namespace kodr::platform {
namespace win32 {
namespace {

std::wstring Widen(UINT codePage, std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  // The first call has no output buffer and only measures; the second fills a string of that size.
  // With an explicit length, no terminator is counted.
  const int wide = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  if (wide <= 0) return {};
  std::wstring out(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), length, out.data(), wide);
  return out;
}

std::string Narrow(UINT codePage, std::wstring_view text) {
  // The Windows call treats a length of zero as an error.
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int bytes =
      WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace

std::wstring WideFromUtf8(std::string_view utf8) {
  return Widen(CP_UTF8, utf8);
}
std::string Utf8FromWide(std::wstring_view wide) {
  return Narrow(CP_UTF8, wide);
}
std::wstring WideFromAnsi(std::string_view ansi) {
  return Widen(CP_ACP, ansi);
}
std::string AnsiFromWide(std::wstring_view wide) {
  return Narrow(CP_ACP, wide);
}

}  // namespace win32

std::string NativeText(std::string_view utf8) {
  return win32::AnsiFromWide(win32::WideFromUtf8(utf8));
}

std::string Utf8FromNativeText(std::string_view native) {
  return win32::Utf8FromWide(win32::WideFromAnsi(native));
}

}  // namespace kodr::platform
