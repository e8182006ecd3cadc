// The one command-line grammar: what getopt_long users expect, case by case.
#include "cli/option_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kodr::cli {
namespace {

constexpr int kRate = kLongOnly;

const Option kOptions[] = {{'L', "log-lines", false},  {'e', nullptr, false},
                           {'t', "time-stamps", true}, {'f', nullptr, true},
                           {'n', "count", true},       {kRate, "bitrate", true}};

// A parse written out: the options as KEY=VALUE, then the operands, or the error.
std::string Outcome(std::vector<std::string_view> args) {
  const auto parsed = ParseLine(args, kOptions);
  if (const auto* e = std::get_if<LineError>(&parsed)) return "error: " + e->message;
  const Line& line = std::get<Line>(parsed);
  if (line.asked == Asked::kHelp) return "help";
  if (line.asked == Asked::kVersion) return "version";
  std::string text;
  for (const Given& g : line.options) {
    text += (g.key == kRate ? std::string("rate") : std::string(1, static_cast<char>(g.key))) +
            "=" + g.value + " ";
  }
  text += "|";
  for (const std::string& operand : line.operands) text += " " + operand;
  return text;
}

TEST(OptionParserTest, ParsesLikeGetoptLong) {
  struct Case {
    std::vector<std::string_view> args;
    const char* outcome;
  };
  const Case cases[] = {
      // bundled flags, and a value joined to the last of them or apart
      {{"-Lt", "a", "X"}, "L= t=a | X"},
      {{"-Lta", "X"}, "L= t=a | X"},
      {{"-eL"}, "e= L= |"},
      {{"-n5", "-n", "6"}, "n=5 n=6 |"},
      // long options, with = or apart
      {{"--count=7", "--bitrate", "500000"}, "n=7 rate=500000 |"},
      {{"--log-lines", "--time-stamps=z"}, "L= t=z |"},
      // operands anywhere; after -- everything is an operand
      {{"A", "-L", "B"}, "L= | A B"},
      {{"-L", "--", "-n", "--help"}, "L= | -n --help"},
      {{"-"}, "| -"},
      // a value is taken whatever it looks like
      {{"-f", "--version"}, "f=--version |"},
      {{"-f", "-h", "X"}, "f=-h | X"},
      {{"--count", "-1"}, "n=-1 |"},
      // help and version as options only, the first one asked wins
      {{"X", "--help", "--bogus"}, "help"},
      {{"-eh"}, "help"},
      {{"--version", "-h"}, "version"},
      // refusals name the option as written
      {{"--bogus"}, "error: unknown option --bogus"},
      {{"--bogus=1"}, "error: unknown option --bogus"},
      {{"-x"}, "error: unknown option -x"},
      {{"-Lx"}, "error: unknown option -x"},
      {{"X", "-n"}, "error: -n needs a value"},
      {{"--count"}, "error: --count needs a value"},
      {{"--bitrate"}, "error: --bitrate needs a value"},
      {{"--log-lines=1"}, "error: --log-lines takes no value"},
  };
  for (const Case& c : cases) {
    std::string written;
    for (const auto arg : c.args) written += std::string(arg) + " ";
    EXPECT_EQ(Outcome(c.args), c.outcome) << written;
  }
}

TEST(OptionParserTest, StartsAfreshOnEveryCall) {
  // getopt keeps its place between calls; a second parse must not continue the first.
  EXPECT_EQ(Outcome({"-L", "-n"}), "error: -n needs a value");
  EXPECT_EQ(Outcome({"-e"}), "e= |");
  EXPECT_EQ(Outcome({"-Lt"}), "error: -t needs a value");
  EXPECT_EQ(Outcome({"-e", "A"}), "e= | A");
}

}  // namespace
}  // namespace kodr::cli
