/*
 * Parses kodr-play's command line and, separately, single lines of the candump log it plays.
 * Options and DEVICE:CH=INTERFACE operands are handled while Walk goes through the arguments, and
 * the assignments end up in a map keyed by the log's interface name. ParseLogLine keeps no state:
 * it turns a line into a stamp, an interface and a frame, or into an error. An error frame is only
 * marked as such.
 */
#include "tools/play_log.h"

#include "tools/command_line.h"
#include "tools/numbers.h"

namespace kodr::tools {

const std::string kPlayUsage =
    std::string(
        "usage: kodr-play [options] [DEVICE:CH=INTERFACE ...]\n"
        "Sends the frames of a candump log (candump -l, kodr-dump -l) on channels of kodr\n"
        "devices at the gaps they were recorded with, like canplayer.\n"
        "  -I, --input FILE  the log (default: standard input)\n"
        "  -l, --loop NUM|i  play it NUM times, i: until stopped (default 1)\n"
        "  -t, --ignore-time-stamps  send at once, -g apart, instead of at the recorded gaps\n"
        "  -g, --gap MS     gap between frames with -t (default 1)\n"
        "  -s, --skip SECS  recorded gaps longer than SECS seconds are skipped\n"
        "  -x, --no-loopback  accepted for canplayer's command lines: a channel never\n"
        "                   receives its own frames\n"
        "  -v, --verbose    print each frame sent, in the log's syntax\n") +
    std::string(kTimingUsage) +
    "  -h, --help       this text\n"
    "  --version        the version\n"
    "DEVICE:CH=INTERFACE sends what the log has on INTERFACE (can0, CAN000:1) on DEVICE:CH;\n"
    "without any, the log's interface names are the channels. A frame a device refuses is\n"
    "reported with its line; the exit status is then 1. Devices come from the registry\n"
    "file $KODR_REGISTRY.\n";

namespace {

// Also written out in the message for -g, so the two have to change together.
constexpr std::uint64_t kMaxGapMs = 3600000;

ParseError Bad(int option, std::string_view value, std::string_view wanted) {
  return ParseError{std::string("-") + static_cast<char>(option) + " takes " + std::string(wanted) +
                    ", not '" + std::string(value) + "'"};
}

// Stores one option, or says what is wrong with it. An option given twice takes its last value,
// since each case simply overwrites the field.
std::optional<ParseError> TakeOption(int option, std::string_view value, PlayOptions& options) {
  std::optional<ParseError> error;
  if (TakeTimingOption(option, value, options.timing, error)) return error;
  // Tried for every option, whether or not it takes a number. A failure matters only in the cases
  // that look at the result, so a file name for -I does no harm.
  const auto number = ParseNumber<std::uint64_t>(value);
  switch (option) {
    case 'I':
      options.input = std::string(value);
      break;
    case 'l':
      if (value == "i") {
        // Unset stands for playing until stopped. The reset also undoes a count from an earlier
        // -l.
        options.loops.reset();
      } else if (!number || *number == 0) {
        return Bad(option, value, "a positive count or i");
      } else {
        options.loops = number;
      }
      break;
    case 't':
      options.ignoreStamps = true;
      break;
    case 'g':
      // Zero is allowed here, unlike for -l and -s: frames may follow each other without a pause.
      if (!number || *number > kMaxGapMs) return Bad(option, value, "milliseconds 0 to 3600000");
      options.gapMs = *number;
      break;
    case 's':
      if (!number || *number == 0) return Bad(option, value, "a positive number of seconds");
      options.skipSeconds = number;
      break;
    case 'v':
      options.verbose = true;
      break;
    default:  // -x: nothing to turn off
      break;
  }
  return std::nullopt;
}

// DEVICE:CH=INTERFACE
std::optional<ParseError> TakeAssignment(std::string_view operand, PlayOptions& options) {
  // The first equals sign splits the operand, so an interface name may itself contain one.
  // "CAN000:0=" has it at 8 of 9 characters, which leaves no name and is refused. An empty channel
  // is left to ParseChannelArgument.
  const std::size_t equals = operand.find('=');
  if (equals == std::string_view::npos || equals + 1 == operand.size()) {
    return ParseError{"'" + std::string(operand) +
                      "': an assignment is DEVICE:CH=INTERFACE, e.g. CAN000:0=can0"};
  }
  const auto channel = ParseChannelArgument(operand.substr(0, equals));
  if (const auto* e = std::get_if<ParseError>(&channel)) return *e;
  if (!std::get<ChannelArgument>(channel).filters.empty()) {
    return ParseError{"kodr-play takes no filters"};
  }
  const std::string interface(operand.substr(equals + 1));
  // emplace keeps the first entry and reports a repeated interface by returning false. Two
  // interfaces may still share one channel, as only the interface is the key.
  if (!options.assignments.emplace(interface, std::get<ChannelArgument>(channel)).second) {
    return ParseError{"interface " + interface + " is assigned twice"};
  }
  return std::nullopt;
}

}  // namespace

Parsed<PlayOptions> ParsePlayOptions(std::span<const std::string_view> args) {
  PlayOptions options;
  const CommandLine line{
      WithTimingOptions({{'I', "input", true},
                         {'l', "loop", true},
                         {'t', "ignore-time-stamps", false},
                         {'g', "gap", true},
                         {'s', "skip", true},
                         {'x', "no-loopback", false},
                         {'v', "verbose", false}}),
      [&](int option, std::string_view value) { return TakeOption(option, value, options); },
      [&](std::string_view operand) { return TakeAssignment(operand, options); }};
  if (const auto error = Walk(line, args, options.asked)) return *error;
  if (options.asked != cli::Asked::kRun) return options;
  // An empty set of assignments is no error, since the log's own names then serve as channels.
  if (auto error = CheckTimingRequest(options.timing)) return *error;
  return options;
}

// Takes a line without its line break. For "(1700000000.123456) CAN000:1 123#DEADBEEF" the dot is
// at 11 and the closing bracket at 18, so seconds are 10 characters and the fraction 6. The rest
// starts at 20 and splits at its first space, and the stamp becomes 1700000000123456.
Parsed<LogRecord> ParseLogLine(std::string_view line) {
  // (SECONDS.MICROS) INTERFACE FRAME
  const std::size_t close = line.find(") ");
  const std::size_t dot = line.find('.');
  const ParseError bad{"not a log line: (SECONDS.MICROSECONDS) INTERFACE FRAME"};
  // These tests make the substr calls below valid. A missing dot is npos, which is greater than
  // close, and a dot cannot be at 0, where the bracket is, so dot - 1 does not wrap.
  if (line.empty() || line[0] != '(' || close == std::string_view::npos || dot > close) return bad;
  const auto seconds = ParseNumber<std::uint64_t>(line.substr(1, dot - 1));
  const std::string_view fraction = line.substr(dot + 1, close - dot - 1);
  const auto micros = ParseNumber<std::uint64_t>(fraction);
  // Keeps the stamp in range: 2^40 seconds are about 1.1e18 microseconds, well within 64 bits.
  constexpr std::uint64_t kMaxSeconds = 1ull << 40;
  // The fraction must have exactly six digits because it is read as a whole number: ".5" would
  // otherwise mean 5 microseconds, not half a second.
  if (!seconds || !micros || fraction.size() != 6 || *seconds > kMaxSeconds) return bad;
  std::string_view rest = line.substr(close + 2);
  const std::size_t space = rest.find(' ');
  // A space at 0 would mean an empty interface name, as when two spaces follow the bracket.
  if (space == 0 || space == std::string_view::npos) return bad;
  LogRecord record;
  record.stamp = static_cast<WallMicros>(*seconds * 1000000 + *micros);
  record.interface = std::string(rest.substr(0, space));
  std::string_view frame = rest.substr(space + 1);
  // candump -l may end a line with a direction flag (" R", " T"): not part of the frame.
  if (const std::size_t end = frame.find(' '); end != std::string_view::npos) {
    frame = frame.substr(0, end);
  }
  // Error frames carry SocketCAN's error flag in their 8-digit identifier.
  constexpr std::uint32_t kErrorFlag = 0x20000000;
  const auto id = ParseNumber<std::uint32_t>(frame.substr(0, frame.find('#')), 16);
  // Only identifiers of 8 digits are tested: 20000004 has the flag, while extended identifiers end
  // at 1FFFFFFF and cannot. The record returns with its stamp and interface set but its frame
  // unfilled, so callers must look at errorFrame before using the frame.
  if (frame.find('#') == 8 && id && (*id & kErrorFlag) != 0) {
    record.errorFrame = true;
    return record;
  }
  auto parsed = ParseFrame(frame);
  // Passes on ParseFrame's own message, which says more about a malformed frame than the general
  // one above.
  if (auto* e = std::get_if<ParseError>(&parsed)) return *e;
  record.frame = std::get<Frame>(parsed);
  return record;
}

}  // namespace kodr::tools
