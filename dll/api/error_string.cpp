// CanGetErrorString: the text of a result code from the library's message table.
#include <cstring>

#include "dll/export_guard.h"
#include "kodr.h"
#include "platform/messages.h"

namespace {

constexpr std::size_t kTextSize = KODR_TEXT_BUFFER;

bool HasOwnText(std::uint32_t code) {
  switch (code) {
#define KODR_RESULT_LISTED(value, name, en, ja) case value:
    KODR_RESULT_MAP(KODR_RESULT_LISTED)
#undef KODR_RESULT_LISTED
    return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" uint32_t CanGetErrorString(uint32_t code, char* text) noexcept {
  if (text == nullptr) return KODR_INVALID_BUFFER;
  return kodr::Guarded([&] {
    // Codes without a text of their own show the reserved text.
    const std::uint32_t id = HasOwnText(code) ? code : std::uint32_t{KODR_RESERVED};
    char local[kTextSize];
    kodr::platform::MessageText(id, local);
    std::memcpy(text, local, std::strlen(local) + 1);
    return std::uint32_t{KODR_SUCCESS};
  });
}
