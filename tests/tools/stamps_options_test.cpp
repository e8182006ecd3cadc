// Time stamps of kodr-dump and the command lines of both tools. Runs with TZ=UTC.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tools/options.h"
#include "tools/stamps.h"

namespace kodr::tools {
namespace {

// Checks time stamps and command lines by feeding fixed inputs and comparing exact results. The
// stamp tests push chosen microsecond times through one clock or stamper several times, so the
// order of calls matters: what an object remembers from earlier calls decides the next result. The
// option tests hand argument lists to the parsers, which return a variant of options or an error,
// and check which one it holds before reading it. Dates and the log file name are expected in UTC.
constexpr WallMicros kNow = 1700000000'123456;  // 2023-11-14 22:13:20.123456 UTC

TEST(TickClockTest, KeepsDeviceSpacingFromTheFirstTick) {
  TickClock board(1);  // microsecond ticks
  EXPECT_EQ(board.Wall(5'000'000, kNow), kNow);
  // The first call tied tick 5'000'000 to kNow, so 250 ticks later means kNow + 250, although the
  // host clock has moved 9000.
  EXPECT_EQ(board.Wall(5'000'250, kNow + 9000), kNow + 250) << "spacing, not arrival, counts";
  // A reset of the tick counter pins the clock again.
  EXPECT_EQ(board.Wall(10, kNow + 20000), kNow + 20000);
  // Ticks that would run ahead of the host clock pin it again too.
  EXPECT_EQ(board.Wall(5'000'000, kNow + 30000), kNow + 30000);

  // The argument is the number of ticks per microsecond: 2'000'000 ticks / 1000 = 2000
  // microseconds after the first stamp.
  TickClock unit(1000);  // nanosecond ticks
  EXPECT_EQ(unit.Wall(7'000'000, kNow), kNow);
  EXPECT_EQ(unit.Wall(9'000'000, kNow + 5000), kNow + 2000);
}

// A device's tick is whatever it sends: any count still gives a stamp of the host's time.
TEST(TickClockTest, AnyTickCountGivesAStamp) {
  TickClock board(1);
  // The order matters: the first tick pins the clock, the second lies 2^63 - 1 microseconds
  // further on, which added to kNow exceeds a signed 64-bit value, and the third goes backwards.
  for (const std::uint64_t tick : {std::uint64_t{1} << 63, ~std::uint64_t{0}, std::uint64_t{0}}) {
    EXPECT_EQ(board.Wall(tick, kNow), kNow) << tick;
  }
}

TEST(StamperTest, WritesCandumpForms) {
  Stamper absolute(StampMode::kAbsolute);
  EXPECT_EQ(absolute.Next(kNow), "(1700000000.123456) ");
  EXPECT_EQ(absolute.Next(42), "(0000000000.000042) ");

  // Each stamp is the distance from the one before: 1'500'007 - 1'500'000 leaves 7 microseconds.
  Stamper delta(StampMode::kDelta);
  EXPECT_EQ(delta.Next(kNow), "(000.000000) ");
  EXPECT_EQ(delta.Next(kNow + 1'500'000), "(001.500000) ");
  EXPECT_EQ(delta.Next(kNow + 1'500'007), "(000.000007) ");
  EXPECT_EQ(delta.Next(kNow), "(000.000000) ") << "a clock that stepped back shows 0";

  // Distances count from the first stamp, so the last is 3 s; counted from the previous one it
  // would be 0.999999 s.
  Stamper zero(StampMode::kZero);
  EXPECT_EQ(zero.Next(kNow), "(000.000000) ");
  EXPECT_EQ(zero.Next(kNow + 2'000'001), "(002.000001) ");
  EXPECT_EQ(zero.Next(kNow + 3'000'000), "(003.000000) ");

  Stamper date(StampMode::kDate);
  EXPECT_EQ(date.Next(kNow), "(2023-11-14 22:13:20.123456) ");

  EXPECT_EQ(Stamper(StampMode::kNone).Next(kNow), "");
  std::string stamp;
  // Unlike Next, this adds no space after the bracket.
  AppendLogStamp(stamp, kNow);
  EXPECT_EQ(stamp, "(1700000000.123456)");
  EXPECT_EQ(LogFileName(kNow), "kodr-dump-2023-11-14_221320.log");
}

TEST(StamperTest, DatesFollowTheSecondsAndSpansKeepEveryDigit) {
  Stamper date(StampMode::kDate);
  EXPECT_EQ(date.Next(kNow + 1), "(2023-11-14 22:13:20.123457) ");
  // 123'456 + 876'544 = 1'000'000, so the fraction wraps to zero and the second must advance. One
  // stamper serves all these calls, so date text kept from an earlier second would show.
  EXPECT_EQ(date.Next(kNow + 876'544), "(2023-11-14 22:13:21.000000) ");
  EXPECT_EQ(date.Next(kNow + 86'400'000'000), "(2023-11-15 22:13:20.123456) ");
  EXPECT_EQ(date.Next(kNow), "(2023-11-14 22:13:20.123456) ") << "back to an earlier second";

  Stamper zero(StampMode::kZero);
  EXPECT_EQ(zero.Next(kNow), "(000.000000) ");
  // Three digits are a minimum width for the seconds; larger spans widen the field.
  EXPECT_EQ(zero.Next(kNow + 1234'000'001), "(1234.000001) ");
}

Parsed<DumpOptions> Dump(std::vector<std::string_view> args) {
  return ParseDumpOptions(args);
}

TEST(DumpOptionsTest, ReadsEveryOption) {
  // Values come both attached (-tz, -T100) and as the next argument (-n 5).
  const auto parsed =
      Dump({"-tz", "-L", "-n", "5", "-T100", "-f", "x.log", "CAN000:1", "NET000:0,123:7FF"});
  // The streamed std::get runs only when the assertion fails, when the variant does hold the
  // error.
  ASSERT_TRUE(std::holds_alternative<DumpOptions>(parsed)) << std::get<ParseError>(parsed).message;
  const DumpOptions& o = std::get<DumpOptions>(parsed);
  EXPECT_EQ(o.stamps, StampMode::kZero);
  EXPECT_TRUE(o.logLines);
  EXPECT_TRUE(o.logFile);
  EXPECT_EQ(o.logFileName, "x.log");
  EXPECT_EQ(o.count, 5u);
  EXPECT_EQ(o.silenceMs, 100u);
  ASSERT_EQ(o.channels.size(), 2u);
  EXPECT_EQ(o.channels[1].Name(), "NET000:0");
  // The part after the comma is one filter and stays out of the channel's name.
  EXPECT_EQ(o.channels[1].filters.size(), 1u);

  const auto plain = Dump({"-l", "-t", "A", "CAN000:0"});
  ASSERT_TRUE(std::holds_alternative<DumpOptions>(plain));
  EXPECT_TRUE(std::get<DumpOptions>(plain).logFile);
  EXPECT_TRUE(std::get<DumpOptions>(plain).logFileName.empty());
  EXPECT_EQ(std::get<DumpOptions>(plain).stamps, StampMode::kDate);

  for (const char* help : {"-h", "--help"}) {
    // Help wins over the bad option behind it, which is not reported.
    const auto asked = Dump({"CAN000:0", help, "-bogus"});
    ASSERT_TRUE(std::holds_alternative<DumpOptions>(asked));
    EXPECT_EQ(std::get<DumpOptions>(asked).asked, cli::Asked::kHelp);
  }
}

TEST(DumpOptionsTest, RefusesWithAReason) {
  struct Case {
    std::vector<std::string_view> args;
    const char* reason;
  };
  // In -Lx the letters are read one by one: L is accepted, and the message names x alone.
  const Case cases[] = {
      {{}, "no channel"},
      {{"-L"}, "no channel"},
      {{"-t", "q", "CAN000:0"}, "-t takes a, d, z or A"},
      {{"-n", "0", "CAN000:0"}, "-n takes a positive number"},
      {{"-T", "soon", "CAN000:0"}, "-T takes a positive number"},
      {{"CAN000:0", "-n"}, "-n needs a value"},
      {{"-x", "CAN000:0"}, "unknown option -x"},
      {{"-Lx", "CAN000:0"}, "unknown option -x"},
      {{"--bitrate", "fast", "CAN000:0"}, "--bitrate takes bits per second"},
      {{"--sample-point", "0.8", "CAN000:0"}, "--sample-point goes with --bitrate"},
      {{"--bitrate", "500000", "--sample-point", "1.5", "CAN000:0"}, "fraction between 0 and 1"},
      {{"CAN000"}, "DEVICE:CHANNEL"},
      {{"CAN000:0,12:"}, "ID:MASK"},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseDumpOptions(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseError>(parsed)) << c.reason;
    // The reason need only occur within the message, so the surrounding wording may change.
    EXPECT_NE(std::get<ParseError>(parsed).message.find(c.reason), std::string::npos)
        << std::get<ParseError>(parsed).message;
  }
}

TEST(SendOptionsTest, TakesAChannelAndAFrame) {
  const std::vector<std::string_view> args{"NET000:1", "123#R"};
  const auto parsed = ParseSendOptions(args);
  ASSERT_TRUE(std::holds_alternative<SendOptions>(parsed));
  EXPECT_EQ(std::get<SendOptions>(parsed).channel.Name(), "NET000:1");
  EXPECT_TRUE(std::get<SendOptions>(parsed).frame.Remote());

  const std::vector<std::string_view> help{"--help"};
  EXPECT_EQ(std::get<SendOptions>(ParseSendOptions(help)).asked, cli::Asked::kHelp);

  // Sending takes exactly one channel, without filters, and one frame; -t refuses both 9 and
  // 60001.
  const std::vector<std::vector<std::string_view>> bad{{},
                                                       {"NET000:1"},
                                                       {"NET000:1", "123#00", "456#00"},
                                                       {"NET000:1,1:7FF", "123#00"},
                                                       {"NET000", "123#00"},
                                                       {"NET000:1", "123#XYZ"},
                                                       {"-t", "9", "NET000:1", "123#00"},
                                                       {"-t", "60001", "NET000:1", "123#00"}};
  for (const auto& args2 : bad) {
    EXPECT_TRUE(std::holds_alternative<ParseError>(ParseSendOptions(args2))) << args2.size();
  }
}

}  // namespace
}  // namespace kodr::tools
