// Frame syntax of kodr-send, output lines of kodr-dump, filters and channel names.
#include "tools/frame_text.h"
#include "support/case_names.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kodr.h"

namespace kodr::tools {
namespace {

// Starts from an empty string because AppendLine adds to what it is given; the tests then compare
// exactly one line.
std::string FormatLine(std::string_view stamp, std::string_view channel, std::size_t width,
                       const Frame& frame) {
  std::string out;
  AppendLine(out, stamp, channel, width, frame);
  return out;
}

// A text that does not parse fails the test here and yields a default frame, so the caller goes on
// to its other checks instead of ending in an exception from std::get.
Frame Parse(std::string_view text) {
  const auto parsed = ParseFrame(text);
  const auto* error = std::get_if<ParseError>(&parsed);
  EXPECT_EQ(error, nullptr) << text << ": " << (error ? error->message : "");
  return error ? Frame{} : std::get<Frame>(parsed);
}

struct FrameCase {
  const char* text;
  // Compared as a whole, so a flag too many fails the case just like a missing one.
  std::uint32_t type;
  std::uint32_t id;
  std::vector<std::uint8_t> data;  // for a remote frame: its length only
  // Differs from text where the input allows variants: lower case comes back in upper case, and
  // 11.22.33 comes back as 112233.
  const char* compact;             // how a log line writes it back
};

// GoogleTest finds this by argument-dependent lookup and shows the frame text when a case fails.
void PrintTo(const FrameCase& c, std::ostream* out) {
  *out << c.text;
}

class ParseFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ParseFrameTest, ReadsCansendSyntaxAndWritesItBack) {
  const FrameCase& c = GetParam();
  const Frame f = Parse(c.text);
  EXPECT_EQ(f.type, c.type);
  EXPECT_EQ(f.id, c.id);
  if (f.Remote()) {
    // A remote frame carries no data, so only the requested length is checked.
    EXPECT_EQ(f.length, c.data.size());
  } else {
    // Must stop the test on a mismatch: the comparison below reads as many bytes as the case
    // lists.
    ASSERT_EQ(f.length, c.data.size());
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), f.data.begin()));
  }
  EXPECT_EQ(FormatCompact(f), c.compact);
  // What a log line writes reads back as the same frame.
  const Frame again = Parse(FormatCompact(f));
  EXPECT_EQ(again.type, f.type);
  EXPECT_EQ(again.id, f.id);
  EXPECT_EQ(again.length, f.length);
  // Compares the whole data member, including what lies beyond the frame's length.
  EXPECT_EQ(again.data, f.data);
}

constexpr std::uint32_t kCan = KODR_MSG_CAN;
constexpr std::uint32_t kExt = KODR_MSG_EXTENDED;
constexpr std::uint32_t kFd = KODR_MSG_CANFD;

// The number of identifier digits picks the format, not the value: 00000001 is an extended frame
// with identifier 1. After ## the first digit holds the flags, so in
// 12345678##0112233445566778899AABB the 0 is no data and eleven bytes follow, from 11 to BB.
INSTANTIATE_TEST_SUITE_P(
    Frames, ParseFrameTest,
    ::testing::Values(
        FrameCase{"123#DEADBEEF", kCan, 0x123, {0xDE, 0xAD, 0xBE, 0xEF}, "123#DEADBEEF"},
        FrameCase{"7ff#deadbeef", kCan, 0x7FF, {0xDE, 0xAD, 0xBE, 0xEF}, "7FF#DEADBEEF"},
        FrameCase{"123#", kCan, 0x123, {}, "123#"},
        FrameCase{"000#11.22.33", kCan, 0, {0x11, 0x22, 0x33}, "000#112233"},
        FrameCase{"123#0011223344556677",
                  kCan,
                  0x123,
                  {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
                  "123#0011223344556677"},
        FrameCase{"12345678#1122", kCan | kExt, 0x12345678, {0x11, 0x22}, "12345678#1122"},
        FrameCase{"00000001#", kCan | kExt, 1, {}, "00000001#"},
        FrameCase{"123#R", kCan | KODR_MSG_REMOTE, 0x123, {}, "123#R"},
        FrameCase{"1FFFFFFF#R8", kCan | kExt | KODR_MSG_REMOTE, 0x1FFFFFFF,
                  std::vector<std::uint8_t>(8), "1FFFFFFF#R8"},
        FrameCase{"123##0", kFd, 0x123, {}, "123##0"},
        FrameCase{"123##1DEADBEEF",
                  kFd | KODR_MSG_BRS,
                  0x123,
                  {0xDE, 0xAD, 0xBE, 0xEF},
                  "123##1DEADBEEF"},
        FrameCase{"12345678##0112233445566778899AABB",
                  kFd | kExt,
                  0x12345678,
                  {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB},
                  "12345678##0112233445566778899AABB"}),
    test::NamedBy([](const FrameCase& c) { return c.text; }));

TEST(ParseFrameTest, TakesSixtyFourBytesInCanFdAndEightInClassic) {
  // 128 hex digits after the flags digit are exactly 64 bytes; the two digits added below make a
  // 65th. The classic text below has nine bytes, one over its limit.
  const std::string fd64 = "123##1" + std::string(128, 'A');
  EXPECT_EQ(Parse(fd64).length, 64);
  EXPECT_TRUE(std::holds_alternative<ParseError>(ParseFrame(fd64 + "AA")));
  EXPECT_TRUE(std::holds_alternative<ParseError>(ParseFrame("123#001122334455667788")));
}

struct BadFrame {
  const char* text;
  // Only a fragment is matched, so the rest of the message can be reworded without touching the
  // table.
  const char* reason;  // a part of the message
};

void PrintTo(const BadFrame& c, std::ostream* out) {
  *out << '"' << c.text << '"';
}

class BadFrameTest : public ::testing::TestWithParam<BadFrame> {};

TEST_P(BadFrameTest, NamesTheProblem) {
  const auto parsed = ParseFrame(GetParam().text);
  // Has to stop the test, since taking the error out of a parsed frame would throw.
  ASSERT_TRUE(std::holds_alternative<ParseError>(parsed)) << GetParam().text;
  const std::string& message = std::get<ParseError>(parsed).message;
  // The message must quote the rejected text as well as name the reason, so that a user sees which
  // argument was wrong.
  EXPECT_NE(message.find(GetParam().text), std::string::npos) << message;
  EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
}

// Most rows are one step away from a valid frame. R12 fails although R1 would do, because a single
// length digit is allowed; flags 3 fails although it contains the valid 1, because the other bit
// is refused too; and 12G fails with the message about identifier digits.
INSTANTIATE_TEST_SUITE_P(
    Frames, BadFrameTest,
    ::testing::Values(
        BadFrame{"", "expected ID#DATA"}, BadFrame{"123", "expected ID#DATA"},
        BadFrame{"12#00", "3 (standard) or 8 (extended)"},
        BadFrame{"1234#00", "3 (standard) or 8 (extended)"},
        BadFrame{"12G#00", "3 (standard) or 8 (extended)"},
        BadFrame{"#00", "3 (standard) or 8 (extended)"}, BadFrame{"123#ABC", "pairs of hex digits"},
        BadFrame{"123#AZ", "pairs of hex digits"}, BadFrame{"123#A.B", "pairs of hex digits"},
        BadFrame{"123#112233445566778899", "more than 8"},
        BadFrame{"123#R9", "length digit 0 to 8"}, BadFrame{"123#R12", "length digit 0 to 8"},
        BadFrame{"123#RX", "length digit 0 to 8"}, BadFrame{"123##", "flags digit"},
        BadFrame{"123##G00", "flags digit"}, BadFrame{"123##2DEAD", "only CAN FD flag"},
        BadFrame{"123##3", "only CAN FD flag"}),
    test::NamedBy([](const BadFrame& c) { return c.text; }));

// The channel is right-aligned to the width: eight characters in a width of ten get two more
// spaces on top of the two every line starts with. Classic lengths are written as [4], CAN FD
// lengths with two digits as [01] or [12], and the columns still line up.
TEST(FormatLineTest, LaysFramesOutLikeCandump) {
  EXPECT_EQ(FormatLine("", "CAN000:1", 8, Parse("123#DEADBEEF")),
            "  CAN000:1  123   [4]  DE AD BE EF");
  EXPECT_EQ(FormatLine("", "CAN000:1", 10, Parse("12345678#11")),
            "    CAN000:1  12345678   [1]  11");
  EXPECT_EQ(FormatLine("", "NET000:0", 8, Parse("123#")), "  NET000:0  123   [0]");
  EXPECT_EQ(FormatLine("", "NET000:0", 8, Parse("123#R2")),
            "  NET000:0  123   [2]  remote request");
  EXPECT_EQ(FormatLine("", "CAN000:0", 8, Parse("7FF##1000102030405060708090A0B")),
            "  CAN000:0  7FF  [12]  00 01 02 03 04 05 06 07 08 09 0A 0B");
  EXPECT_EQ(FormatLine("", "CAN000:0", 8, Parse("7FF##0AA")), "  CAN000:0  7FF  [01]  AA");
  // The stamp brings its own trailing space and goes between the two leading spaces of the line.
  EXPECT_EQ(FormatLine("(1700000000.000001) ", "CAN000:1", 8, Parse("123#01")),
            " (1700000000.000001)  CAN000:1  123   [1]  01");
}

// The overflow code 20220 is 0x4EFC, written most significant byte first as 00 00 4E FC. The log
// form has the same identifier and bytes but no ERRORFRAME mark.
TEST(FormatLineTest, ErrorFramesCarryTheCodeInFourBytes) {
  const Frame error = ErrorFrame(KODR_RECEIVE_OVERFLOW);
  EXPECT_EQ(FormatCompact(error), "20000080#00004EFC");
  EXPECT_EQ(FormatLine("", "CAN000:1", 8, error),
            "  CAN000:1  20000080   [4]  00 00 4E FC   ERRORFRAME");
}

// What a device hands over unchecked: an identifier beyond 11 bits without the extended
// flag, a remote request for more than 8 bytes.
TEST(FormatLineTest, ValuesWiderThanTheirFieldKeepEveryDigit) {
  // Built by hand, because ParseFrame refuses a four-digit identifier and a remote length of more
  // than one digit. The field widths are minimums: 0x1ABC keeps its four digits in a three-digit
  // field, and 300 is neither cut nor clamped.
  Frame f;
  f.id = 0x1ABC;
  EXPECT_EQ(FormatCompact(f), "1ABC#");
  f.type |= KODR_MSG_REMOTE;
  f.length = 300;
  EXPECT_EQ(FormatCompact(f), "1ABC#R300");
  EXPECT_EQ(FormatLine("", "CAN000:1", 8, f), "  CAN000:1  1ABC   [300]  remote request");
}

// A filter compares only the bits set in its mask. With 100:700, 0x1AB passes because its masked
// value is 0x100, while 0x2AB gives 0x200 and does not. A tilde turns the result round.
TEST(FilterTest, PassesByMaskAndInvertsWithTilde) {
  struct Case {
    const char* filters;  // channel argument suffix
    std::uint32_t id;
    bool passes;
  };
  // With several filters one match is enough, without any filter everything passes, and 0:0
  // compares no bits and so lets every identifier through.
  const Case cases[] = {
      {"", 0x555, true},
      {",123:7FF", 0x123, true},
      {",123:7FF", 0x124, false},
      {",100:700", 0x1AB, true},
      {",100:700", 0x2AB, false},
      {",123~7FF", 0x123, false},
      {",123~7FF", 0x124, true},
      {",123:7FF,456:7FF", 0x456, true},
      {",123:7FF,456:7FF", 0x457, false},
      {",12345678:1FFFFFFF", 0x12345678, true},
      {",0:0", 0x1FFFFFFF, true},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseChannelArgument(std::string("CAN000:0") + c.filters);
    ASSERT_TRUE(std::holds_alternative<ChannelArgument>(parsed)) << c.filters;
    Frame frame;
    // Only the identifier is set, even for the 29-bit rows, so these cases do not depend on the
    // extended flag.
    frame.id = c.id;
    EXPECT_EQ(Passes(std::get<ChannelArgument>(parsed).filters, frame), c.passes)
        << c.filters << " " << std::hex << c.id;
    // Error frames pass whatever the filters say, so a filtered dump still shows losses.
    EXPECT_TRUE(Passes(std::get<ChannelArgument>(parsed).filters, ErrorFrame(1))) << c.filters;
  }
}

TEST(ChannelArgumentTest, ReadsDeviceChannelAndFilters) {
  const auto parsed = ParseChannelArgument("NET000:1,123:7FF,12345678~1FFFFFFF");
  ASSERT_TRUE(std::holds_alternative<ChannelArgument>(parsed));
  const ChannelArgument& argument = std::get<ChannelArgument>(parsed);
  EXPECT_EQ(argument.device, "NET000");
  EXPECT_EQ(argument.channel, 1);
  EXPECT_EQ(argument.Name(), "NET000:1");
  // Stops the test before the second filter is indexed.
  ASSERT_EQ(argument.filters.size(), 2u);
  EXPECT_EQ(argument.filters[1].id, 0x12345678u);
  // The second filter uses a tilde where the first has a colon; identifier and mask are read the
  // same way, and only inverted differs.
  EXPECT_EQ(argument.filters[1].mask, 0x1FFFFFFFu);
  EXPECT_TRUE(argument.filters[1].inverted);
  // A device name may itself hold colons: the channel is after the last one.
  const auto colons = ParseChannelArgument("A:B:3");
  ASSERT_TRUE(std::holds_alternative<ChannelArgument>(colons));
  EXPECT_EQ(std::get<ChannelArgument>(colons).device, "A:B");

  // Each part is broken in turn: no channel, no device, a channel that is no number or does not
  // fit 16 bits, then an empty filter, one without a mask and one that is not hexadecimal.
  for (const char* bad : {"CAN000", "CAN000:", ":1", "CAN000:x", "CAN000:70000", "CAN000:1,",
                          "CAN000:1,123", "CAN000:1,123:", "CAN000:1,xyz:7FF"}) {
    EXPECT_TRUE(std::holds_alternative<ParseError>(ParseChannelArgument(bad))) << bad;
  }
}

}  // namespace
}  // namespace kodr::tools
