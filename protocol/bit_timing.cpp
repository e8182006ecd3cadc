/*
 * Searches a controller's limits for the division of a bit that gives a wanted bit rate exactly
 * and samples it closest to a wanted point. FindTiming walks the possible quanta per bit and hands
 * each to Consider, which tries the splits into two segments and keeps the best so far in a shared
 * candidate. NearestRates lists reachable rates and runs FindTiming on them outwards from the
 * wanted one, so a suggested rate passes the same checks as a requested one.
 */
#include "protocol/bit_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>

namespace kodr::protocol {

namespace {

// In doubles 0.875 - 0.825 comes out slightly above 0.05, so a bare comparison would refuse it.
constexpr double kRounding = 1e-9;  // a sample point exactly at the tolerance is within it

std::string Percent(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", fraction * 100);
  return text;
}

std::uint32_t Shortest(const PhaseLimits& l) {
  return l.Quanta(l.tseg1.min, l.tseg2.min);
}
std::uint32_t Longest(const PhaseLimits& l) {
  return l.Quanta(l.tseg1.max, l.tseg2.max);
}

std::string ClockText(const PhaseLimits& l, std::uint32_t bitrate) {
  char text[256];
  std::snprintf(text, sizeof text,
                "%g MHz / (prescaler x quanta per bit) is never exactly %u bit/s with a "
                "prescaler of %u to %u and %u to %u quanta per bit",
                l.clockHz / 1e6, bitrate, l.prescaler.min, l.prescaler.max, Shortest(l),
                Longest(l));
  return text;
}

// The distance is the absolute gap to the wanted sample point, as a fraction of the bit; prescaler
// 0 means the controller chooses it.
struct Candidate {
  double distance;
  std::uint32_t quanta, tseg1, tseg2, prescaler;
};

// The best (tseg1, tseg2) for `quanta` quanta per bit, if any fits the limits.
void Consider(const PhaseLimits& l, std::uint32_t quanta, std::uint32_t prescaler,
              double samplePoint, std::optional<Candidate>& best) {
  for (std::uint32_t tseg2 = l.tseg2.min; tseg2 <= l.tseg2.max; ++tseg2) {
    // Signed 64-bit arithmetic, since time segment 2 can be longer than the whole bit: 4 quanta
    // less 8 must give -4, not wrap to a huge value.
    const std::int64_t tseg1 = std::int64_t{quanta} - tseg2 - (l.syncInTseg1 ? 0 : 1);
    if (tseg1 < 0 || !l.tseg1.Holds(static_cast<std::uint64_t>(tseg1))) continue;
    const auto t1 = static_cast<std::uint32_t>(tseg1);
    if (l.tseg2WithinTseg1 && tseg2 > t1) continue;
    const double distance = std::fabs(l.SamplePoint(t1, tseg2) - samplePoint);
    // On equal distance more quanta win. For the network unit at 0.875, 8 quanta (6 and 1) and 16
    // quanta (13 and 2) both hit exactly, and 16 replaces 8. Within one quanta count the shorter
    // time segment 2, tried first, stays.
    if (!best || distance < best->distance ||
        (distance == best->distance && quanta > best->quanta)) {
      best = Candidate{distance, quanta, t1, tseg2, prescaler};
    }
  }
}

}  // namespace

std::variant<BitTiming, NoTiming> FindTiming(const PhaseLimits& l, std::uint32_t bitrate,
                                             double samplePoint, double tolerance) {
  // Written as a negation so that NaN, which fails both comparisons, is refused too.
  if (!(samplePoint > 0.0 && samplePoint < 1.0)) {
    return NoTiming{"the sample point must lie between 0 and 1"};
  }
  if (!l.bitrate.Holds(bitrate)) {
    return NoTiming{std::string(l.name) + " bit rate " + std::to_string(bitrate) +
                    " bit/s is outside " + std::to_string(l.bitrate.min) + " to " +
                    std::to_string(l.bitrate.max) + " bit/s"};
  }
  std::optional<Candidate> best;
  if (l.clockHz == 0) {
    for (std::uint32_t q = Shortest(l); q <= Longest(l); ++q) Consider(l, q, 0, samplePoint, best);
  } else {
    for (std::uint32_t p = l.prescaler.min; p <= l.prescaler.max; ++p) {
      const std::uint64_t divisor = std::uint64_t{bitrate} * p;
      // Only whole quanta give the exact rate. At 40 MHz, 500000 bit/s with prescaler 1 gives 80
      // quanta, while 300000 bit/s leaves a remainder with every prescaler.
      if (l.clockHz % divisor != 0) continue;
      const std::uint64_t quanta = l.clockHz / divisor;
      if (quanta < Shortest(l) || quanta > Longest(l)) continue;
      Consider(l, static_cast<std::uint32_t>(quanta), p, samplePoint, best);
    }
  }
  if (!best) {
    return NoTiming{"no " + std::string(l.name) + " timing gives " + std::to_string(bitrate) +
                    " bit/s: " + ClockText(l, bitrate)};
  }
  const double reached = l.SamplePoint(best->tseg1, best->tseg2);
  if (best->distance > tolerance + kRounding) {
    return NoTiming{"no " + std::string(l.name) + " timing at " + std::to_string(bitrate) +
                    " bit/s has its sample point within " + Percent(tolerance) + " of " +
                    Percent(samplePoint) + ": the closest is " + Percent(reached)};
  }
  BitTiming timing;
  timing.bitrate = bitrate;
  timing.tseg1 = static_cast<std::uint16_t>(best->tseg1);
  timing.tseg2 = static_cast<std::uint16_t>(best->tseg2);
  // For the board at 500000 bit/s and 0.875 the segments are 70 and 10, so the jump width is
  // min(128, 10) = 10.
  timing.sjw = static_cast<std::uint16_t>(std::min(l.sjw.max, best->tseg2));
  timing.prescaler = best->prescaler;
  timing.samplePoint = reached;
  return timing;
}

std::vector<std::uint32_t> NearestRates(const PhaseLimits& l, std::uint32_t bitrate,
                                        double samplePoint, double tolerance) {
  // Every rate the clock divides into exactly; without a clock, the ends of the range
  // stand in for the rates beyond it.
  std::set<std::uint32_t> rates;
  if (l.clockHz == 0) {
    // A rate inside the range clamps to itself and is dropped by the check below, leaving the two
    // ends; one outside clamps to an end already in the set.
    rates = {l.bitrate.min, l.bitrate.max, std::clamp(bitrate, l.bitrate.min, l.bitrate.max)};
  } else {
    for (std::uint32_t p = l.prescaler.min; p <= l.prescaler.max; ++p) {
      for (std::uint32_t q = Shortest(l); q <= Longest(l); ++q) {
        const std::uint64_t divisor = std::uint64_t{p} * q;
        if (l.clockHz % divisor == 0 && l.bitrate.Holds(l.clockHz / divisor)) {
          // Different pairs give the same rate, such as 1 x 80 and 2 x 40 for 500000 bit/s; the
          // set keeps it once and sorted.
          rates.insert(static_cast<std::uint32_t>(l.clockHz / divisor));
        }
      }
    }
  }
  const auto works = [&](std::uint32_t rate) {
    return rate != bitrate &&
           std::holds_alternative<BitTiming>(FindTiming(l, rate, samplePoint, tolerance));
  };
  std::vector<std::uint32_t> nearest;
  // The first rate above the wanted one splits the set: the reverse walk starts just before it and
  // goes down, the later search goes up. For the board at 300000 bit/s and 0.875 they stop at
  // 250000 and 312500.
  const auto above = rates.upper_bound(bitrate);
  for (auto it = std::make_reverse_iterator(above); it != rates.rend(); ++it) {
    if (works(*it)) {
      nearest.push_back(*it);
      break;
    }
  }
  const auto higher = std::find_if(above, rates.end(), works);
  if (higher != rates.end()) nearest.push_back(*higher);
  return nearest;
}

}  // namespace kodr::protocol
