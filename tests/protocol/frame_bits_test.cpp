// Bits on the wire, checked against frames counted by hand: the bit stream written out,
// runs of five equal bits marked, the CRC appended.
#include <gtest/gtest.h>

#include <vector>

#include "protocol/frame_bits.h"
#include "protocol/message_types.h"

namespace kodr::protocol {
namespace {

constexpr std::uint32_t kStd = type::kCan;
constexpr std::uint32_t kExt = type::kCan | type::kExtended;
constexpr std::uint32_t kRemote = type::kCan | type::kRemote;
constexpr std::uint32_t kFd = type::kCanFd;
constexpr std::uint32_t kFdBrs = type::kCanFd | type::kBitRateSwitch;

struct Case {
  const char* what;
  std::uint32_t type;
  std::uint32_t id;
  std::uint32_t length;
  std::uint8_t fill;
  WireBits expected;
};

// How the first row counts: start of frame, 11 identifier bits, RTR, IDE and r0 are 15
// zeros (stuff bits after the 5th, 10th and 15th), the length code 1000 and 64 zero data
// bits make a run of 67 zeros (13 stuff bits), the CRC adds none: 98 bits, 16 stuff bits,
// then 13 of delimiters, end of frame and intermission.
// The CAN FD rows with 0x55 data and identifier 0x123 have no dynamic stuff bit at all:
// 17 arbitration bits and 13 trailing ones at the nominal rate; error state, length code,
// data, 4 + 17 (or 21) bits of stuff count and CRC with 6 (or 7) fixed stuff bits at the
// data rate.
const std::vector<Case> kCases{
    {"all-zero standard", kStd, 0, 8, 0x00, {127, 0}},
    {"0x55 standard 0x123", kStd, 0x123, 8, 0x55, {112, 0}},
    {"0x55 standard 0", kStd, 0, 8, 0x55, {114, 0}},
    {"0xFF standard 0x7FF", kStd, 0x7FF, 8, 0xFF, {126, 0}},
    {"empty standard 0x7FF", kStd, 0x7FF, 0, 0, {50, 0}},
    {"all-zero extended", kExt, 0, 8, 0x00, {150, 0}},
    {"0x55 extended 0x12345678", kExt, 0x12345678, 8, 0x55, {132, 0}},
    {"remote standard 0x123 of 8", kRemote, 0x123, 8, 0x55, {48, 0}},
    {"remote extended 0x18FEF100 of 8", kRemote | type::kExtended, 0x18FEF100, 8, 0, {69, 0}},
    {"FD zeros 12", kFd, 0, 12, 0, {179, 0}},
    {"FD zeros 16", kFd, 0, 16, 0, {217, 0}},
    {"FD zeros 20", kFd, 0, 20, 0, {260, 0}},
    {"FD zeros 24", kFd, 0, 24, 0, {299, 0}},
    {"FD zeros 32", kFd, 0, 32, 0, {376, 0}},
    {"FD zeros 48", kFd, 0, 48, 0, {529, 0}},
    {"FD zeros 64", kFd, 0, 64, 0, {683, 0}},
    {"FD 0x55 12 switched", kFdBrs, 0x123, 12, 0x55, {30, 128}},
    {"FD 0x55 16 switched", kFdBrs, 0x123, 16, 0x55, {30, 160}},
    {"FD 0x55 20 switched", kFdBrs, 0x123, 20, 0x55, {30, 197}},
    {"FD 0x55 24 switched", kFdBrs, 0x123, 24, 0x55, {30, 229}},
    {"FD 0x55 32 switched", kFdBrs, 0x123, 32, 0x55, {30, 293}},
    {"FD 0x55 48 switched", kFdBrs, 0x123, 48, 0x55, {30, 421}},
    {"FD 0x55 64 switched", kFdBrs, 0x123, 64, 0x55, {30, 549}},
    {"FD 0x55 64 unswitched", kFd, 0x123, 64, 0x55, {579, 0}},
    {"FD 0x55 64 extended", kFdBrs | type::kExtended, 0x12345678, 64, 0x55, {49, 549}},
};

TEST(FrameBitsTest, CountsTheBitsOfHandCheckedFrames) {
  for (const Case& c : kCases) {
    const std::vector<std::uint8_t> data(c.length, c.fill);
    const WireBits bits = CountWireBits(c.type, c.id, c.length, data);
    EXPECT_EQ(bits.nominal, c.expected.nominal) << c.what;
    EXPECT_EQ(bits.data, c.expected.data) << c.what;
  }
}

}  // namespace
}  // namespace kodr::protocol
