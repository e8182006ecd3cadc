// The texts compiled in from the result table, UTF-8, chosen by the locale.
#include "platform/messages.h"

#include <algorithm>
#include <cstring>

#include "kodr_results.h"
#include "platform/system.h"

namespace kodr::platform {

namespace {

// The table macro expands to one case per result, so two entries with the same value would not
// compile. An unknown id gives null.
const char* Text(std::uint32_t id, bool japanese) {
  switch (id) {
#define KODR_RESULT_TEXT(value, name, en, ja) \
  case value:                                 \
    return japanese ? ja : en;
    KODR_RESULT_MAP(KODR_RESULT_TEXT)
#undef KODR_RESULT_TEXT
    default:
      return nullptr;
  }
}

}  // namespace

// An unknown id still leaves an empty, terminated string, but returns false; an empty span is not
// written to.
bool MessageText(std::uint32_t id, std::span<char> text) {
  if (text.empty()) return false;
  const char* message = Text(id, UiLanguage() == Language::kJapanese);
  // One byte is kept for the terminator: a 10-byte message in an 8-byte span is cut to 7.
  const std::size_t n = message == nullptr ? 0 : std::min(std::strlen(message), text.size() - 1);
  if (n > 0) std::memcpy(text.data(), message, n);
  text[n] = '\0';
  return message != nullptr;
}

}  // namespace kodr::platform
