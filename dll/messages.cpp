// Result code texts in English and Japanese, straight from the result table.
#include <cstring>

#include "kodr.h"
#include "platform/system.h"

namespace {

constexpr std::size_t kTextSize = KODR_TEXT_BUFFER;

const char* Text(std::uint32_t code, bool japanese) {
  switch (code) {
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

extern "C" uint32_t CanGetErrorString(uint32_t code, char* text) {
  if (text == nullptr) return KODR_INVALID_BUFFER;
  const bool japanese = kodr::platform::UiLanguage() == kodr::platform::Language::kJapanese;
  // Codes without a text of their own show the reserved text.
  const char* message = Text(code, japanese);
  if (message == nullptr) message = Text(KODR_RESERVED, japanese);
  char local[kTextSize];
  std::strncpy(local, message, kTextSize - 1);
  local[kTextSize - 1] = '\0';
  std::memcpy(text, local, std::strlen(local) + 1);
  return KODR_SUCCESS;
}
