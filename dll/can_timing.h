// The bit timing of a CAN channel, as the calls take it and a unit keeps it.
#pragma once

#include <cstdint>

namespace kodr {

struct CanTiming {
  std::uint32_t bitrate = 0;
  std::uint16_t tseg1 = 0;
  std::uint16_t sjw = 0;
  std::uint16_t tseg2 = 0;
};

}  // namespace kodr
