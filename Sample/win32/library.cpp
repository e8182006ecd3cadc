#include "Sample/win32/library.h"

#include <algorithm>
#include <string>

#include "Sample/logic/convert.h"
#include "platform/system.h"

namespace kodr::sample::win32 {

namespace {

// The name in the ANSI code page, as the library compares it with the registered names.
// It is never longer than the UTF-8 form: every character beyond ASCII takes at least two
// bytes there and at most two in an ANSI code page, and one that the code page lacks
// becomes '?'.
std::uint32_t InitFromUtf8(const char* name, std::int16_t* id) {
  return ::CanInit(platform::NativeText(name).c_str(), id);
}

// The message in UTF-8, cut at a character to the caller's buffer: a Japanese message
// grows from two bytes a character to three.
std::uint32_t ErrorStringAsUtf8(std::uint32_t code, char* text) {
  char ansi[KODR_TEXT_BUFFER] = {};
  const std::uint32_t result = ::CanGetErrorString(code, ansi);
  ansi[KODR_TEXT_BUFFER - 1] = '\0';
  const std::string utf8 =
      sample::CutUtf8(platform::Utf8FromNativeText(ansi), KODR_TEXT_BUFFER - 1);
  std::copy(utf8.begin(), utf8.end(), text);
  text[utf8.size()] = '\0';
  return result;
}

}  // namespace

sample::LibraryApi Win32Library() {
  sample::LibraryApi api = sample::RealLibrary();
  api.init = &InitFromUtf8;
  api.errorString = &ErrorStringAsUtf8;
  return api;
}

}  // namespace kodr::sample::win32
