#include "tools/options.h"

#include <algorithm>

#include "tools/command_line.h"
#include "tools/numbers.h"

namespace kodr::tools {

const char* const kDumpUsage =
    "usage: kodr-dump [options] DEVICE:CH[,FILTER...] [DEVICE:CH[,FILTER...] ...]\n"
    "Prints the frames that channels of kodr devices receive, in candump's formats.\n"
    "  -t a|d|z|A  time stamps: absolute, delta, since the first frame, with date\n"
    "  -L          log lines: (1700000000.123456) CAN000:1 123#DEADBEEF\n"
    "  -l          log lines into kodr-dump-DATE.log instead of standard output\n"
    "  -f FILE     log lines into FILE instead of standard output\n"
    "  -w FILE     a pcapng capture for Wireshark into FILE instead of standard output\n"
    "  -n COUNT    stop after COUNT frames\n"
    "  -T MS       stop after MS milliseconds without a frame\n"
    "  -h, --help  this text\n"
    "  --version   the version\n"
    "FILTER: ID:MASK passes frames with (id & MASK) == (ID & MASK), ID~MASK the others\n"
    "(hex); a frame passes when any filter of its channel passes it.\n"
    "Devices come from the registry file $KODR_REGISTRY; error frames show the device's\n"
    "error code in four data bytes.\n";

const char* const kSendUsage =
    "usage: kodr-send DEVICE:CH FRAME\n"
    "Sends one frame on a channel of a kodr device. FRAME in cansend's syntax:\n"
    "  123#DEADBEEF      standard identifier (3 hex digits), 0 to 8 data bytes\n"
    "  12345678#11.22    extended identifier (8 hex digits); dots between bytes are allowed\n"
    "  123#R, 123#R4     remote frame, optionally asking for 0 to 8 bytes\n"
    "  123##1DEADBEEF    CAN FD frame: flags digit (1: bit rate switch), 0 to 64 bytes\n"
    "  -h, --help        this text\n"
    "  --version         the version\n"
    "Devices come from the registry file $KODR_REGISTRY.\n";

namespace {

bool IsHelp(std::string_view arg) {
  return arg == "-h" || arg == "--help";
}

ParseError Usage(std::string why) {
  return ParseError{std::move(why)};
}

}  // namespace

Parsed<DumpOptions> ParseDumpOptions(std::span<const std::string_view> args) {
  DumpOptions options;
  const CommandLine line{
      "Ll",
      [&](char option, std::string_view value) -> std::optional<ParseError> {
        switch (option) {
          case 'L':
            options.logLines = true;
            break;
          case 'l':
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
          case 'n':
          case 'T': {
            const auto number = ParseNumber<std::uint64_t>(value);
            if (!number || *number == 0) {
              return Usage(std::string("-") + option + " takes a positive number, not '" +
                           std::string(value) + "'");
            }
            (option == 'n' ? options.count : options.silenceMs) = *number;
            break;
          }
          default:
            return UnknownOption(option);
        }
        return std::nullopt;
      },
      [&](std::string_view operand) { return AddChannel(operand, options.channels); }};
  if (const auto error = Walk(line, args, options.help)) return *error;
  if (options.help) return options;
  if (options.channels.empty()) return Usage("no channel given");
  if (!options.captureFile.empty() && (options.logFile || options.logLines)) {
    return Usage("-w writes a capture, not log lines: it goes without -l, -f and -L");
  }
  return options;
}

Parsed<SendOptions> ParseSendOptions(std::span<const std::string_view> args) {
  SendOptions options;
  if (std::any_of(args.begin(), args.end(), IsHelp)) {
    options.help = true;
    return options;
  }
  if (args.size() != 2) return Usage("expected DEVICE:CH FRAME");
  const auto argument = ParseChannelArgument(args[0]);
  if (const auto* e = std::get_if<ParseError>(&argument)) return *e;
  options.channel = std::get<ChannelArgument>(argument);
  if (!options.channel.filters.empty()) return Usage("kodr-send takes no filters");
  const auto frame = ParseFrame(args[1]);
  if (const auto* e = std::get_if<ParseError>(&frame)) return *e;
  options.frame = std::get<Frame>(frame);
  return options;
}

}  // namespace kodr::tools
