/*
 * Parses the command lines of kodr-dump and kodr-send. Each parser gives Walk a table of options
 * and two handlers, one for options and one for operands, which fill the options structure by
 * reference. Once the walk is over, a help or version request returns early, and otherwise the
 * rules that need the whole command line are checked, the timing request last. An error at any
 * point is returned in place of the options.
 */
#include "tools/options.h"

#include "kodr.h"
#include "tools/command_line.h"
#include "tools/numbers.h"

namespace kodr::tools {

const std::string kDumpUsage =
    std::string(
        "usage: kodr-dump [options] DEVICE:CH[,FILTER...] [DEVICE:CH[,FILTER...] ...]\n"
        "Prints the frames that channels of kodr devices receive, in candump's formats.\n"
        "  -t, --time-stamps a|d|z|A  absolute, delta, since the first frame, with date\n"
        "  -L, --log-lines  log lines: (1700000000.123456) CAN000:1 123#DEADBEEF\n"
        "  -l, --log        log lines into kodr-dump-DATE.log instead of standard output\n"
        "  -f, --log-file FILE  log lines into FILE instead of standard output\n"
        "  -w, --capture FILE   a pcapng capture for Wireshark into FILE instead of standard\n"
        "                   output; - streams it to standard output\n"
        "  -n, --count COUNT    stop after COUNT frames\n"
        "  -T, --silence MS     stop after MS milliseconds without a frame\n") +
    std::string(kTimingUsage) +
    "  -h, --help       this text\n"
    "  --version        the version\n"
    "FILTER: ID:MASK passes frames with (id & MASK) == (ID & MASK), ID~MASK the others\n"
    "(hex); a frame passes when any filter of its channel passes it.\n"
    "Devices come from the registry file $KODR_REGISTRY; error frames show the device's\n"
    "error code in four data bytes.\n";

const std::string kSendUsage =
    std::string(
        "usage: kodr-send [options] DEVICE:CH FRAME\n"
        "Sends one frame on a channel of a kodr device. FRAME in cansend's syntax:\n"
        "  123#DEADBEEF      standard identifier (3 hex digits), 0 to 8 data bytes\n"
        "  12345678#11.22    extended identifier (8 hex digits); dots between bytes are allowed\n"
        "  123#R, 123#R4     remote frame, optionally asking for 0 to 8 bytes\n"
        "  123##1DEADBEEF    CAN FD frame: flags digit (1: bit rate switch), 0 to 64 bytes\n"
        "Options:\n"
        "  -t, --timeout MS  give up a frame no node acknowledges after MS milliseconds\n"
        "                   (10 to 60000; default: the device's, 10000)\n") +
    std::string(kTimingUsage) +
    "  -h, --help       this text\n"
    "  --version        the version\n"
    "Devices come from the registry file $KODR_REGISTRY.\n";

namespace {

ParseError Usage(std::string why) {
  return ParseError{std::move(why)};
}

// Both limits are also spelled out in kSendUsage and in the message of TakeTransmitTimeout, so a
// change here has to be made there too.
constexpr std::uint32_t kMinTimeoutMs = 10;
constexpr std::uint32_t kMaxTimeoutMs = 60000;

}  // namespace

// Gives nothing back on success and the error otherwise. The number is stored before its range is
// checked, so after an error timeoutMs may hold the refused value: "5" leaves 5 there, while "abc"
// or 4294967296, which overflows 32 bits, leaves it empty. Callers must therefore drop their
// options on an error, as ParseSendOptions does.
std::optional<ParseError> TakeTransmitTimeout(std::string_view value,
                                              std::optional<std::uint32_t>& timeoutMs) {
  timeoutMs = ParseNumber<std::uint32_t>(value);
  if (!timeoutMs || *timeoutMs < kMinTimeoutMs || *timeoutMs > kMaxTimeoutMs) {
    return Usage("-t takes milliseconds 10 to 60000, not '" + std::string(value) + "'");
  }
  return std::nullopt;
}

Parsed<DumpOptions> ParseDumpOptions(std::span<const std::string_view> args) {
  DumpOptions options;
  // The third value of each entry says whether the option takes an argument. The timing options
  // join the same table, so the letters here must not clash with theirs.
  const CommandLine line{
      WithTimingOptions({{'t', "time-stamps", true},
                         {'L', "log-lines", false},
                         {'l', "log", false},
                         {'f', "log-file", true},
                         {'w', "capture", true},
                         {'n', "count", true},
                         {'T', "silence", true}}),
      [&](int option, std::string_view value) -> std::optional<ParseError> {
        std::optional<ParseError> error;
        // A true result means that the option was a timing option and has been dealt with, well or
        // badly; error then holds the outcome. Only the other options reach the switch.
        if (TakeTimingOption(option, value, options.timing, error)) return error;
        switch (option) {
          case 'L':
            options.logLines = true;
            break;
          case 'l':
            // Leaves the file name alone, so -l and -f can be given together in either order and
            // the name from -f is kept.
            options.logFile = true;
            break;
          case 't': {
            const auto mode = ParseStampMode(value);
            if (!mode) return Usage("-t takes a, d, z or A, not '" + std::string(value) + "'");
            options.stamps = *mode;
            break;
          }
          case 'f':
            options.logFile = true;
            options.logFileName = std::string(value);
            break;
          case 'w':
            options.captureFile = std::string(value);
            break;
          // An option that is added to the table without a case of its own would land here and be
          // stored as the silence limit.
          default: {  // -n and -T
            const auto number = ParseNumber<std::uint64_t>(value);
            // Zero is refused along with text that is no number; having no limit is expressed by
            // leaving the option out, which keeps the field unset.
            if (!number || *number == 0) {
              return Usage(std::string("-") + static_cast<char>(option) +
                           " takes a positive number, not '" + std::string(value) + "'");
            }
            (option == 'n' ? options.count : options.silenceMs) = *number;
            break;
          }
        }
        return std::nullopt;
      },
      [&](std::string_view operand) { return AddChannel(operand, options.channels); }};
  if (const auto error = Walk(line, args, options.asked)) return *error;
  if (options.asked != cli::Asked::kRun) return options;
  if (options.channels.empty()) return Usage("no channel given");
  // Checked after the walk, so the conflict is found whichever option came first. The stamp mode
  // is not part of it: -t together with -w is accepted.
  if (!options.captureFile.empty() && (options.logFile || options.logLines)) {
    return Usage("-w writes a capture, not log lines: it goes without -l, -f and -L");
  }
  if (auto error = CheckTimingRequest(options.timing)) return *error;
  return options;
}

Parsed<SendOptions> ParseSendOptions(std::span<const std::string_view> args) {
  SendOptions options;
  // Operands are only collected during the walk. Parsing them waits until it is known that a frame
  // is to be sent, so a help request is not refused over a malformed frame.
  std::vector<std::string> operands;
  const CommandLine line{WithTimingOptions({{'t', "timeout", true}}),
                         [&](int option, std::string_view value) -> std::optional<ParseError> {
                           std::optional<ParseError> error;
                           if (TakeTimingOption(option, value, options.timing, error)) return error;
                           // Needs no switch, as -t is the one option here besides the timing
                           // ones. A second one would need a case of its own.
                           return TakeTransmitTimeout(value, options.timeoutMs);
                         },
                         [&](std::string_view operand) -> std::optional<ParseError> {
                           operands.emplace_back(operand);
                           return std::nullopt;
                         }};
  if (const auto error = Walk(line, args, options.asked)) return *error;
  if (options.asked != cli::Asked::kRun) return options;
  // Exactly two, so a frame that the shell split at a space is reported instead of being sent cut
  // short.
  if (operands.size() != 2) return Usage("expected DEVICE:CH FRAME");
  const auto argument = ParseChannelArgument(operands[0]);
  if (const auto* e = std::get_if<ParseError>(&argument)) return *e;
  options.channel = std::get<ChannelArgument>(argument);
  // The channel syntax is shared with kodr-dump, where filters make sense; here they are refused
  // rather than silently ignored.
  if (!options.channel.filters.empty()) return Usage("kodr-send takes no filters");
  const auto frame = ParseFrame(operands[1]);
  if (const auto* e = std::get_if<ParseError>(&frame)) return *e;
  options.frame = std::get<Frame>(frame);
  if (auto error = CheckTimingRequest(options.timing)) return *error;
  return options;
}

}  // namespace kodr::tools
