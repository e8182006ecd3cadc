// The texts are string resources of the library (English 1033, Japanese 1041); the
// resource loader picks the table of the user-interface language, English elsewhere,
// and converts the text to the process's ANSI code page.
#include "platform/messages.h"

#include <windows.h>

#include "platform/win32/handle.h"

namespace kodr::platform {

bool MessageText(std::uint32_t id, std::span<char> text) {
  if (text.empty()) return false;
  text[0] = '\0';
  // This code is linked into the library, so the module that holds it holds the texts.
  const HMODULE module = win32::ModuleOf(reinterpret_cast<const void*>(&MessageText));
  return LoadStringA(module, id, text.data(), static_cast<int>(text.size())) > 0;
}

}  // namespace kodr::platform
