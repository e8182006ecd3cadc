/*
 * Turns kodr-gen's arguments into GenOptions and then makes frames from them, one for each call of
 * Generator::Next. Options arrive singly and are stored in GenLine; rules that involve several of
 * them wait for Finish, so their order on the command line does not matter. Identifier, length and
 * data each have their own mode, and a fixed mode reads its value from the field beside it.
 * Generator refers to the options instead of copying them, so they must outlive it, and its
 * counters and random engine carry over from frame to frame.
 */
#include "tools/generator.h"

#include <algorithm>

#include "kodr.h"
#include "tools/command_line.h"
#include "tools/numbers.h"
#include "tools/options.h"

namespace kodr::tools {

const std::string kGenUsage =
    std::string(
        "usage: kodr-gen [options] DEVICE:CH\n"
        "Sends generated frames on a channel of a kodr device, like cangen.\n"
        "  -g, --gap MS     gap between frames in milliseconds (default 200; 0: no gap)\n"
        "  -n, --count COUNT  stop after COUNT frames (default: until stopped)\n"
        "  -I, --id MODE    identifier: r random (default), i incrementing, or a hex identifier\n"
        "  -L, --length MODE  data length: r random (default), i incrementing, or a length in\n"
        "                   bytes\n"
        "  -D, --data MODE  data: r random (default), i an incrementing counter, or hex bytes\n"
        "                   (fixed data sets the length unless -L gives one)\n"
        "  -e, --extended   extended identifiers\n"
        "  -f, --fd         CAN FD frames (lengths 0 to 8, 12, 16, 20, 24, 32, 48, 64)\n"
        "  -b, --bitrate-switch  CAN FD frames with bit rate switch (implies -f)\n"
        "  -R, --remote     remote requests\n"
        "  -v, --verbose    print each frame sent, in cansend's syntax\n"
        "  -t, --timeout MS  give up a frame no node acknowledges after MS milliseconds\n"
        "                   (10 to 60000; default: the device's, 10000)\n") +
    std::string(kTimingUsage) +
    "  -h, --help       this text\n"
    "  --version        the version\n"
    "Every frame the library refuses is reported with the library's text and the next one\n"
    "goes out; the exit status is then 1. Devices come from the registry file\n"
    "$KODR_REGISTRY.\n";

namespace {

// One hour. The error text in TakeGap spells the number out, so change both together.
constexpr std::uint64_t kMaxGapMs = 3600000;
// Ends the range of generated standard identifiers and also decides when a fixed identifier has to
// be extended.
constexpr std::uint32_t kMaxStandardId = 0x7FF;
constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;
constexpr std::uint16_t kClassicLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
// CAN FD has no lengths between these steps above 8. Incrementing mode walks the list in order and
// random mode picks an entry, so 64 comes up as often as 0.
constexpr std::uint16_t kFdLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// Builds, for example, "-n takes a positive count, not '0'"; the option is its short letter even
// when the long form was typed.
ParseError Bad(int option, std::string_view value, std::string_view wanted) {
  return ParseError{std::string("-") + static_cast<char>(option) + " takes " + std::string(wanted) +
                    ", not '" + std::string(value) + "'"};
}

// An empty result means the value is not a mode word; callers then set kFixed and parse it as a
// literal. Neither r nor i is a digit, decimal or hex, so the two readings cannot clash.
std::optional<GenMode> Mode(std::string_view value) {
  if (value == "r") return GenMode::kRandom;
  if (value == "i") return GenMode::kIncrement;
  return std::nullopt;
}

// A command line's options, taken one at a time, then checked together.
struct GenLine {
  GenOptions options;
  // Needed because the default length mode is random too: without it, Finish could not tell "-L r
  // -D 1122" from "-D 1122" alone, and only the latter takes its length from the data.
  bool lengthGiven = false;

  std::optional<ParseError> Take(int option, std::string_view value);
  std::optional<ParseError> Finish(const std::optional<ChannelArgument>& channel);

 private:
  bool* Flag(int option);
  std::optional<ParseError> TakeGap(std::string_view value);
  std::optional<ParseError> TakeCount(std::string_view value);
  std::optional<ParseError> TakeId(std::string_view value);
  std::optional<ParseError> TakeLength(std::string_view value);
  std::optional<ParseError> TakeData(std::string_view value);
};

std::optional<ParseError> GenLine::Take(int option, std::string_view value) {
  std::optional<ParseError> error;
  // Timing options are shared with other code and are tried first; true means the option was one
  // of them, with any complaint left in error.
  if (TakeTimingOption(option, value, options.timing, error)) return error;
  if (bool* flag = Flag(option)) {
    *flag = true;
    return std::nullopt;
  }
  switch (option) {
    case 'g':
      return TakeGap(value);
    case 'n':
      return TakeCount(value);
    case 'I':
      return TakeId(value);
    case 'L':
      return TakeLength(value);
    case 'D':
      return TakeData(value);
    // Whatever has no case above lands here, so an option added to the list in ParseGenOptions
    // needs its own case or its value is read as a timeout.
    default:  // -t
      return TakeTransmitTimeout(value, options.timeoutMs);
  }
}

// Returns the field that an option without a value switches on, or null for the options Take must
// parse a value for.
bool* GenLine::Flag(int option) {
  switch (option) {
    case 'e':
      return &options.extended;
    case 'f':
      return &options.fd;
    case 'b':
      return &options.bitRateSwitch;
    case 'R':
      return &options.remote;
    case 'v':
      return &options.verbose;
    default:
      return nullptr;
  }
}

std::optional<ParseError> GenLine::TakeGap(std::string_view value) {
  const auto number = ParseNumber<std::uint64_t>(value);
  if (!number || *number > kMaxGapMs) return Bad('g', value, "milliseconds 0 to 3600000");
  options.gapMs = *number;
  return std::nullopt;
}

std::optional<ParseError> GenLine::TakeCount(std::string_view value) {
  const auto number = ParseNumber<std::uint64_t>(value);
  if (!number || *number == 0) return Bad('n', value, "a positive count");
  options.count = number;
  return std::nullopt;
}

std::optional<ParseError> GenLine::TakeId(std::string_view value) {
  const auto mode = Mode(value);
  options.idMode = mode.value_or(GenMode::kFixed);
  if (mode) return std::nullopt;
  const auto id = ParseNumber<std::uint32_t>(value, 16);
  // The size limit also turns away longer spellings with leading zeros, such as 000000123.
  if (value.size() > 8 || !id || *id > kMaxExtendedId) {
    return Bad('I', value, "r, i or a hex identifier up to 1FFFFFFF");
  }
  options.id = *id;
  return std::nullopt;
}

std::optional<ParseError> GenLine::TakeLength(std::string_view value) {
  const auto mode = Mode(value);
  options.lengthMode = mode.value_or(GenMode::kFixed);
  lengthGiven = true;
  if (mode) return std::nullopt;
  const auto number = ParseNumber<std::uint64_t>(value);
  // Only the overall limit is checked, not the frame kind: -L 12 without -f is accepted and yields
  // frames of length 12.
  if (!number || *number > 64) return Bad('L', value, "r, i or a length 0 to 64");
  options.length = static_cast<std::uint16_t>(*number);
  return std::nullopt;
}

std::optional<ParseError> GenLine::TakeData(std::string_view value) {
  const auto mode = Mode(value);
  options.dataMode = mode.value_or(GenMode::kFixed);
  if (mode) return std::nullopt;
  // Borrows the frame parser by putting the digits behind a CAN FD header with identifier 000 and
  // flags 0, since a classic frame would stop at 8 bytes. DEADBEEF becomes 000##0DEADBEEF and
  // gives four bytes.
  const auto parsed = ParseFrame("000##0" + std::string(value));
  if (std::holds_alternative<ParseError>(parsed)) {
    return Bad('D', value, "r, i or 1 to 64 bytes as hex digit pairs");
  }
  const Frame& frame = std::get<Frame>(parsed);
  options.data.assign(frame.data.begin(), frame.data.begin() + frame.length);
  return std::nullopt;
}

std::optional<ParseError> GenLine::Finish(const std::optional<ChannelArgument>& channel) {
  if (!channel) return ParseError{"no channel given"};
  if (auto error = CheckTimingRequest(options.timing)) return *error;
  options.channel = *channel;
  // Comes before the remote check, so that -b with -R is refused just as -f with -R is.
  options.fd = options.fd || options.bitRateSwitch;
  if (options.fd && options.remote) return ParseError{"CAN FD has no remote requests"};
  // With -D 1122 and no -L each frame is 2 bytes long. This holds for -R as well: the request then
  // asks for 2 bytes, though it carries none.
  if (options.dataMode == GenMode::kFixed && !lengthGiven) {
    options.lengthMode = GenMode::kFixed;
    options.length = static_cast<std::uint16_t>(options.data.size());
  }
  // Identifiers above 7FF are extended ones.
  if (options.idMode == GenMode::kFixed && options.id > kMaxStandardId) options.extended = true;
  return std::nullopt;
}

}  // namespace

Parsed<GenOptions> ParseGenOptions(std::span<const std::string_view> args) {
  GenLine taken;
  std::optional<ChannelArgument> channel;
  const CommandLine line{
      WithTimingOptions({{'g', "gap", true},
                         {'n', "count", true},
                         {'I', "id", true},
                         {'L', "length", true},
                         {'D', "data", true},
                         {'e', "extended", false},
                         {'f', "fd", false},
                         {'b', "bitrate-switch", false},
                         {'R', "remote", false},
                         {'v', "verbose", false},
                         {'t', "timeout", true}}),
      [&](int option, std::string_view value) { return taken.Take(option, value); },
      [&](std::string_view operand) -> std::optional<ParseError> {
        if (channel) return ParseError{"kodr-gen sends on one channel"};
        const auto parsed = ParseChannelArgument(operand);
        if (const auto* e = std::get_if<ParseError>(&parsed)) return *e;
        channel = std::get<ChannelArgument>(parsed);
        // ParseChannelArgument also accepts filters after the channel, which mean nothing to a
        // sender.
        if (!channel->filters.empty()) return ParseError{"kodr-gen takes no filters"};
        return std::nullopt;
      }};
  if (const auto error = Walk(line, args, taken.options.asked)) return *error;
  // Help and version requests return before Finish, which would otherwise insist on a channel.
  if (taken.options.asked != cli::Asked::kRun) return taken.options;
  if (auto error = taken.Finish(channel)) return *error;
  return taken.options;
}

std::uint16_t Generator::NextLength() {
  const std::span<const std::uint16_t> lengths =
      options_.fd ? std::span<const std::uint16_t>(kFdLengths)
                  : std::span<const std::uint16_t>(kClassicLengths);
  switch (options_.lengthMode) {
    case GenMode::kFixed:
      return options_.length;
    case GenMode::kIncrement:
      // The tenth frame has index 9: the nine classic lengths wrap round to 0, while the CAN FD
      // list goes on to 12.
      return lengths[nextLength_++ % lengths.size()];
    case GenMode::kRandom:
      break;
  }
  return lengths[std::uniform_int_distribution<std::size_t>(0, lengths.size() - 1)(random_)];
}

Frame Generator::Next() {
  Frame frame;
  frame.type =
      (options_.fd ? KODR_MSG_CANFD : KODR_MSG_CAN) | (options_.bitRateSwitch ? KODR_MSG_BRS : 0) |
      (options_.remote ? KODR_MSG_REMOTE : 0) | (options_.extended ? KODR_MSG_EXTENDED : 0);
  // Generated identifiers stay in the standard range unless -e is given; only a fixed identifier
  // can turn extended on by itself.
  const std::uint32_t maxId = options_.extended ? kMaxExtendedId : kMaxStandardId;
  switch (options_.idMode) {
    case GenMode::kFixed:
      frame.id = options_.id;
      break;
    case GenMode::kIncrement:
      frame.id = nextId_;
      // The highest identifier is used before the wrap: 7FF, then 0.
      nextId_ = nextId_ == maxId ? 0 : nextId_ + 1;
      break;
    case GenMode::kRandom:
      frame.id = std::uniform_int_distribution<std::uint32_t>(0, maxId)(random_);
      break;
  }
  frame.length = NextLength();
  // A remote frame keeps its length, the number of bytes it asks for, but its data stays zero and
  // the counter does not advance.
  if (options_.remote) return frame;
  const std::size_t filled = std::min<std::size_t>(frame.length, frame.data.size());
  for (std::size_t i = 0; i < filled; ++i) {
    switch (options_.dataMode) {
      case GenMode::kFixed:
        // Fixed data is padded with zeros or cut to the length: -D 1122 -L 4 sends 11 22 00 00,
        // and -L 1 sends 11.
        frame.data[i] = i < options_.data.size() ? options_.data[i] : 0;
        break;
      case GenMode::kIncrement:
        // The counter, least significant byte first, repeated over longer frames.
        frame.data[i] = static_cast<std::uint8_t>(counter_ >> (8 * (i % 8)));
        break;
      case GenMode::kRandom:
        // Drawn as int because the standard distribution does not support 8-bit types.
        frame.data[i] =
            static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(random_));
        break;
    }
  }
  // Advances once per data frame in every data mode, even at length 0. The frame made at count 258
  // (hex 102) starts with 02 01 00 in incrementing mode.
  ++counter_;
  return frame;
}

}  // namespace kodr::tools
