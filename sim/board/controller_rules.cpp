/*
 * Holds the controller's rules as pure functions: two check bit timing, one checks a message to
 * transmit, and one applies a channel's acceptance filter to a frame. The checks return 0 when the
 * input is allowed and otherwise the code of the first rule broken, so the order of the tests
 * decides which error a caller sees. Timing goes through field ranges first and then through the
 * clock division, which relies on those ranges.
 */
#include "sim/board/controller_rules.h"

#include <algorithm>
#include <array>

#include "kodr.h"

namespace kodr::sim::board {

namespace {

constexpr std::uint64_t kClockHz = 40000000;

// Any type bit outside this set makes a transmit request fail.
constexpr std::uint32_t kTransmitTypeBits =
    protocol::type::kCan | protocol::type::kCanFd | protocol::type::kRemote |
    protocol::type::kBitRateSwitch | protocol::type::kExtended;

struct Range {
  std::uint32_t min, max, code;
  bool Holds(std::uint32_t v) const { return v >= min && v <= max; }
};

// One phase of the controller: field ranges with their refusal codes, and the largest
// prescaler of the phase's baud rate divider.
struct PhaseLimits {
  Range bitrate, tseg1, sjw, tseg2;
  std::uint32_t maxPrescaler;
};

constexpr PhaseLimits kNominal{{5000, 1000000, KODR_BITRATE_RANGE},
                               {2, 256, KODR_TSEG1_RANGE},
                               {1, 128, KODR_SJW_RANGE},
                               {2, 128, KODR_TSEG2_RANGE},
                               1024};
// Same limits as kNominal, but with refusal codes that name the arbitration phase.
constexpr PhaseLimits kArbitration{{5000, 1000000, KODR_ARB_BITRATE_RANGE},
                                   {2, 256, KODR_ARB_TSEG1_RANGE},
                                   {1, 128, KODR_ARB_SJW_RANGE},
                                   {2, 128, KODR_ARB_TSEG2_RANGE},
                                   1024};
constexpr PhaseLimits kData{{5000, 8000000, KODR_DATA_BITRATE_RANGE},
                            {1, 32, KODR_DATA_TSEG1_RANGE},
                            {1, 16, KODR_DATA_SJW_RANGE},
                            {1, 16, KODR_DATA_TSEG2_RANGE},
                            32};

std::uint32_t CheckRanges(const BitTiming& t, const PhaseLimits& l) {
  if (!l.bitrate.Holds(t.bitrate)) return l.bitrate.code;
  if (!l.tseg1.Holds(t.tseg1)) return l.tseg1.code;
  if (!l.sjw.Holds(t.sjw)) return l.sjw.code;
  if (!l.tseg2.Holds(t.tseg2)) return l.tseg2.code;
  return 0;
}

// The clock must divide into a whole prescaler for a bit of tseg1 + tseg2 quanta.
bool Divides(const BitTiming& t, const PhaseLimits& l) {
  // Never zero, because CheckRanges has already refused a zero bitrate or segment. For example,
  // 500000 with tseg1 63 and tseg2 17 gives 40000000, so the prescaler is 1; with tseg2 16 the
  // division leaves a remainder and the timing is refused.
  const std::uint64_t perPrescaler = std::uint64_t{t.bitrate} * (t.tseg1 + t.tseg2);
  if (kClockHz % perPrescaler != 0) return false;
  const std::uint64_t prescaler = kClockHz / perPrescaler;
  return prescaler >= 1 && prescaler <= l.maxPrescaler;
}

constexpr std::array<std::uint32_t, 16> kFdLengths{0, 1,  2,  3,  4,  5,  6,  7,
                                                   8, 12, 16, 20, 24, 32, 48, 64};

}  // namespace

std::uint32_t CheckCanTiming(const BitTiming& timing) {
  if (const std::uint32_t r = CheckRanges(timing, kNominal)) return r;
  return Divides(timing, kNominal) ? 0 : KODR_TIMING_COMBINATION;
}

std::uint32_t CheckFdTiming(const BitTiming& arbitration, const BitTiming& data) {
  // Both phases pass their ranges before either is divided, so a range code wins over
  // KODR_TIMING_COMBINATION.
  if (const std::uint32_t r = CheckRanges(arbitration, kArbitration)) return r;
  if (const std::uint32_t r = CheckRanges(data, kData)) return r;
  const bool ok = Divides(arbitration, kArbitration) && Divides(data, kData);
  return ok ? 0 : KODR_TIMING_COMBINATION;
}

std::uint32_t CheckTransmitMessage(std::uint32_t type, std::uint32_t id, std::uint32_t length) {
  const bool can = (type & protocol::type::kCan) != 0;
  const bool fd = (type & protocol::type::kCanFd) != 0;
  // Exactly one of kCan and kCanFd must be set; remote goes only with the former, bit rate switch
  // only with the latter.
  const bool typeOk = (type & ~kTransmitTypeBits) == 0 && can != fd &&
                      ((type & protocol::type::kRemote) == 0 || can) &&
                      ((type & protocol::type::kBitRateSwitch) == 0 || fd);
  if (!typeOk) return KODR_MESSAGE_TYPE_RANGE;
  // An FD length must be one of the listed sizes: 12 passes, 9 does not.
  const bool lengthOk =
      can ? length <= 8
          : std::find(kFdLengths.begin(), kFdLengths.end(), length) != kFdLengths.end();
  if (!lengthOk) return KODR_DATA_LENGTH_RANGE;
  const std::uint32_t maxId = (type & protocol::type::kExtended) != 0 ? 0x1FFFFFFF : 0x7FF;
  return id <= maxId ? 0 : KODR_CAN_ID_RANGE;
}

bool Accepts(const AcceptanceFilter& filter, const Frame& frame) {
  std::uint32_t kinds = frame.type & (protocol::type::kCan | protocol::type::kCanFd |
                                      protocol::type::kRemote | protocol::type::kExtended);
  // Lets a filter reject frames that are not extended, which carry no such bit of their own here.
  if ((frame.type & protocol::type::kExtended) == 0) kinds |= protocol::type::kStandard;
  // A set bit in typeMask rejects that kind, so one match is enough to drop the frame.
  if ((filter.typeMask & kinds) != 0) return false;
  // Only bits set in idMask are compared: with idCode 0x123 and idMask 0x7F0, 0x12F passes and
  // 0x130 does not. A zero idMask passes every id.
  return (frame.id & filter.idMask) == (filter.idCode & filter.idMask);
}

}  // namespace kodr::sim::board
