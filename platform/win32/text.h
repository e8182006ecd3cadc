// Conversions between the project's UTF-8 and the encodings of Windows: UTF-16 for the
// W functions, the ANSI code page for the A functions.
#pragma once

#include <string>
#include <string_view>

namespace kodr::platform::win32 {

std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);
std::wstring WideFromAnsi(std::string_view ansi);
std::string AnsiFromWide(std::wstring_view wide);

}  // namespace kodr::platform::win32
