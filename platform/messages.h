// The library's texts of its result codes.
#pragma once

#include <cstdint>
#include <span>

namespace kodr::platform {

// The text with identifier `id` (a result code) in the user-interface language, in the
// process's 8-bit encoding, cut to fit `text` with its terminating NUL. False, with
// `text` holding an empty string, when the library has no text of that identifier.
// On Windows the texts are string resources of the library (English 1033, Japanese
// 1041) chosen by the resource loader; elsewhere they are compiled in.
bool MessageText(std::uint32_t id, std::span<char> text);

}  // namespace kodr::platform
