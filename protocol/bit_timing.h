// Bit timing for a wanted bit rate and sample point, within a controller's limits: pure
// arithmetic, the same choice the python package makes. A bit is divided into time quanta:
// the synchronisation quantum, time segment 1 up to the sample point, then time segment 2.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kodr::protocol {

struct TimingSpan {
  std::uint32_t min, max;  // inclusive
  constexpr bool Holds(std::uint64_t v) const { return v >= min && v <= max; }
};

// One phase (nominal or CAN FD data) of one controller.
struct PhaseLimits {
  const char* name;
  TimingSpan bitrate, tseg1, tseg2, sjw;
  std::uint32_t clockHz;  // 0: the controller derives its own prescaler, every rate is exact
  TimingSpan prescaler;
  bool syncInTseg1;       // a bit is tseg1 + tseg2 quanta, else 1 + tseg1 + tseg2
  bool tseg2WithinTseg1;  // time segment 2 may not exceed time segment 1

  constexpr std::uint32_t Quanta(std::uint32_t first, std::uint32_t second) const {
    return first + second + (syncInTseg1 ? 0 : 1);
  }
  constexpr double SamplePoint(std::uint32_t first, std::uint32_t second) const {
    return static_cast<double>(syncInTseg1 ? first : first + 1) / Quanta(first, second);
  }
};

// The board's CAN FD controller: 40 MHz, whole prescalers, time segment 1 with the
// synchronisation quantum.
inline constexpr PhaseLimits kBoardNominal{"nominal", {5000, 1000000}, {2, 256}, {2, 128}, {1, 128},
                                           40000000,  {1, 1024},       true,     false};
inline constexpr PhaseLimits kBoardData{"data",   {5000, 8000000}, {1, 32}, {1, 16}, {1, 16},
                                        40000000, {1, 32},         true,    false};
// The network unit's classic controller, as the library checks it.
inline constexpr PhaseLimits kUnitNominal{"nominal", {5000, 1000000}, {2, 16}, {1, 8}, {1, 4},
                                          0,         {1, 1},          false,   true};

inline constexpr double kDefaultSamplePoint = 0.875;     // nominal phase
inline constexpr double kDefaultDataSamplePoint = 0.75;  // CAN FD data phase
inline constexpr double kDefaultSampleTolerance = 0.05;  // largest distance from the wanted one

struct BitTiming {
  std::uint32_t bitrate = 0;
  std::uint16_t tseg1 = 0;
  std::uint16_t sjw = 0;
  std::uint16_t tseg2 = 0;
  std::uint32_t prescaler = 0;  // 0 where the controller chooses it
  double samplePoint = 0;
};

struct NoTiming {
  std::string reason;  // names the limit in the way
};

// The timing that gives exactly `bitrate` with the sample point closest to the wanted one
// (0 < samplePoint < 1), preferring more quanta per bit among equally close ones; the sync
// jump width is the widest allowed, up to time segment 2.
std::variant<BitTiming, NoTiming> FindTiming(const PhaseLimits& limits, std::uint32_t bitrate,
                                             double samplePoint,
                                             double tolerance = kDefaultSampleTolerance);

// The rates closest to `bitrate` below and above it for which FindTiming finds a timing,
// lowest first: none, one or two.
std::vector<std::uint32_t> NearestRates(const PhaseLimits& limits, std::uint32_t bitrate,
                                        double samplePoint,
                                        double tolerance = kDefaultSampleTolerance);

}  // namespace kodr::protocol
