// The caller's parallel arrays of messages, as the library hands received messages out.
#pragma once

#include <cstdint>

namespace kodr {

struct IncomingArrays {
  std::uint32_t* types;
  std::uint32_t* ids;
  std::uint16_t* lengths;
  std::uint8_t* data;  // 64 bytes per message
  std::uint32_t* errors;
  std::uint64_t* ticks;
};

}  // namespace kodr
