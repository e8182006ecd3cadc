/*
 * Converts between Frame values and candump-style text, and parses the channel and filter
 * arguments. ParseFrame splits at the first # and hands the rest to the CAN FD, remote or plain
 * data parser; AppendCompact writes the same notation back, while AppendLine makes aligned columns
 * for reading. Parse errors are returned as values that quote the offending text, not thrown.
 * Filters are parsed as part of a channel argument and applied later by Passes.
 */
#include "tools/frame_text.h"

#include <algorithm>
#include <optional>

#include "kodr.h"
#include "tools/numbers.h"

namespace kodr::tools {

namespace {

constexpr std::size_t kStandardDigits = 3;
constexpr std::size_t kExtendedDigits = 8;
constexpr std::size_t kClassicMax = 8;
constexpr std::size_t kFdMax = 64;
// The flags digit after ##, used both when parsing and when writing it.
constexpr std::uint32_t kFlagBitRateSwitch = 0x1;

std::optional<std::uint32_t> Hex(std::string_view text) {
  return ParseNumber<std::uint32_t>(text, 16);
}

ParseError Fail(std::string_view text, std::string_view why) {
  return ParseError{"'" + std::string(text) + "': " + std::string(why)};
}

// Hex byte pairs, optionally separated by dots ("DE.AD.BE.EF").
bool ParseData(std::string_view hex, std::size_t max, Frame& frame, std::string& why) {
  std::size_t count = 0;
  // "DE.AD" goes: 0xDE at 0, the dot at 2 skipped, 0xAD at 3, length 2. An odd digit left at the
  // end has no partner and is refused. Empty text is valid and gives length 0.
  for (std::size_t i = 0; i < hex.size();) {
    if (hex[i] == '.') {
      ++i;
      continue;
    }
    const auto byte = i + 1 < hex.size() ? Hex(hex.substr(i, 2)) : std::nullopt;
    if (!byte) {
      why = "data must be pairs of hex digits";
      return false;
    }
    // Tested before the store, so an extra byte is never written; `max` also selects the message.
    if (count == max) {
      why = max == kClassicMax ? "more than 8 data bytes (CAN FD frames are written ID##flagsDATA)"
                               : "more than 64 data bytes";
      return false;
    }
    frame.data[count++] = static_cast<std::uint8_t>(*byte);
    i += 2;
  }
  frame.length = static_cast<std::uint16_t>(count);
  return true;
}

// An error frame has type 0 and so no extended flag, yet its identifier is written with 8 digits;
// hence the separate test.
void AppendId(std::string& out, const Frame& frame) {
  const bool wide = frame.Extended() || frame.error != 0;
  AppendHex(out, frame.id,
            wide ? static_cast<int>(kExtendedDigits) : static_cast<int>(kStandardDigits));
}

}  // namespace

bool Frame::Fd() const {
  return (type & KODR_MSG_CANFD) != 0;
}
bool Frame::Remote() const {
  return (type & KODR_MSG_REMOTE) != 0;
}
bool Frame::Extended() const {
  return (type & KODR_MSG_EXTENDED) != 0;
}
bool Frame::BitRateSwitch() const {
  return (type & KODR_MSG_BRS) != 0;
}

// The code is stored in the data with its high byte first: 20001 is 0x4E21 and becomes 00 00 4E
// 21. The type stays 0, so the frame counts as neither CAN FD, remote nor extended.
Frame ErrorFrame(std::uint32_t code) {
  Frame frame;
  frame.type = 0;
  frame.id = kErrorFrameId;
  frame.error = code;
  frame.length = 4;
  for (int i = 0; i < 4; ++i)
    frame.data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(code >> (24 - 8 * i));
  return frame;
}

namespace {

// After "ID##": the flags digit, then the data.
Parsed<Frame> ParseFdBody(std::string_view text, std::string_view rest, Frame frame) {
  // `rest` still begins with the second #, so the flags digit is at 1 and the data starts at 2:
  // "123##1DEAD" gives flags 1 and data DEAD.
  const auto flags = rest.size() >= 2 ? Hex(rest.substr(1, 1)) : std::nullopt;
  if (!flags) return Fail(text, "a CAN FD frame needs a flags digit after ##");
  if ((*flags & ~kFlagBitRateSwitch) != 0) {
    return Fail(text, "the only CAN FD flag that can be sent is 1 (bit rate switch)");
  }
  // Keeps just the extended bit chosen from the identifier and drops whatever else the type held.
  frame.type =
      (frame.type & KODR_MSG_EXTENDED) | KODR_MSG_CANFD | (*flags != 0 ? KODR_MSG_BRS : 0u);
  std::string why;
  if (!ParseData(rest.substr(2), kFdMax, frame, why)) return Fail(text, why);
  return frame;
}

// After "ID#R": an optional length digit.
Parsed<Frame> ParseRemoteBody(std::string_view text, std::string_view rest, Frame frame) {
  frame.type |= KODR_MSG_REMOTE;
  rest.remove_prefix(1);
  // "R" alone means length 0 and "R4" length 4; "R10" is refused for its second digit.
  if (rest.size() > 1 || (rest.size() == 1 && (rest[0] < '0' || rest[0] > '8'))) {
    return Fail(text, "a remote frame takes at most a length digit 0 to 8 after R");
  }
  frame.length = rest.empty() ? 0 : static_cast<std::uint16_t>(rest[0] - '0');
  return frame;
}

}  // namespace

Parsed<Frame> ParseFrame(std::string_view text) {
  const auto hash = text.find('#');
  if (hash == std::string_view::npos) return Fail(text, "expected ID#DATA, ID#R or ID##FLAGSDATA");
  const std::string_view idText = text.substr(0, hash);
  const std::string_view rest = text.substr(hash + 1);
  Frame frame;
  const auto id = Hex(idText);
  // The number of digits, not the value, selects the format: "123" is standard, while "00000123"
  // is extended with the same number.
  if (!id || (idText.size() != kStandardDigits && idText.size() != kExtendedDigits)) {
    return Fail(text, "the identifier needs 3 (standard) or 8 (extended) hex digits");
  }
  frame.id = *id;
  if (idText.size() == kExtendedDigits) frame.type |= KODR_MSG_EXTENDED;
  // These two markers are tested before the data is parsed, because neither is a hex digit. With
  // nothing after the #, ParseData yields a frame without data.
  if (!rest.empty() && rest.front() == '#') return ParseFdBody(text, rest, frame);
  if (!rest.empty() && (rest.front() == 'R' || rest.front() == 'r')) {
    return ParseRemoteBody(text, rest, frame);
  }
  std::string why;
  if (!ParseData(rest, kClassicMax, frame, why)) return Fail(text, why);
  return frame;
}

void AppendCompact(std::string& out, const Frame& frame) {
  AppendId(out, frame);
  out += '#';
  // Remote comes first and returns, as such a frame has a length but no bytes to print. A length
  // of 0 is left out, which ParseRemoteBody reads back as 0.
  if (frame.Remote()) {
    out += 'R';
    if (frame.length != 0) AppendDecimal(out, frame.length);
    return;
  }
  if (frame.Fd()) {
    out += '#';
    AppendHex(out, frame.BitRateSwitch() ? kFlagBitRateSwitch : 0, 1);
  }
  for (std::size_t i = 0; i < std::min<std::size_t>(frame.length, kFdMax); ++i) {
    AppendHex(out, frame.data[i], 2);
  }
}

std::string FormatCompact(const Frame& frame) {
  std::string out;
  AppendCompact(out, frame);
  return out;
}

void AppendLine(std::string& out, std::string_view stamp, std::string_view channel,
                std::size_t channelWidth, const Frame& frame) {
  out += ' ';
  out += stamp;
  out += ' ';
  // Pads on the left, so names end in the same column; a name longer than the width is written in
  // full.
  out.append(channelWidth > channel.size() ? channelWidth - channel.size() : 0, ' ');
  out += channel;
  out += "  ";
  AppendId(out, frame);
  // A CAN FD length takes two digits and one space less in front, so "  [08]" and "   [8]" are
  // equally wide and the data columns line up.
  out += frame.Fd() ? "  [" : "   [";
  if (frame.Fd() && frame.length < 10) out += '0';
  AppendDecimal(out, frame.length);
  out += ']';
  if (frame.Remote()) {
    out += "  remote request";
    return;
  }
  for (std::size_t i = 0; i < std::min<std::size_t>(frame.length, kFdMax); ++i) {
    out += i == 0 ? "  " : " ";
    AppendHex(out, frame.data[i], 2);
  }
  if (frame.error != 0) out += "   ERRORFRAME";
}

// The first separator splits the text and sets the sense: "123:7FF" selects identifier 0x123,
// "123~7FF" everything else.
Parsed<Filter> ParseFilter(std::string_view text) {
  const auto at = text.find_first_of(":~");
  if (at == std::string_view::npos) return Fail(text, "a filter is ID:MASK or ID~MASK in hex");
  const auto id = Hex(text.substr(0, at));
  const auto mask = Hex(text.substr(at + 1));
  if (!id || !mask) return Fail(text, "a filter is ID:MASK or ID~MASK in hex");
  return Filter{*id, *mask, text[at] == '~'};
}

// One passing filter is enough. With 100~7FF and 200~7FF together, 0x100 fails the first but
// passes the second, so inverted filters do not add up to an exclusion list. Error frames pass
// whatever the filters say.
bool Passes(std::span<const Filter> filters, const Frame& frame) {
  if (filters.empty() || frame.error != 0) return true;
  return std::any_of(filters.begin(), filters.end(), [&](const Filter& f) {
    // Both sides are masked, so identifier bits outside the mask do not count: 0x125 matches
    // 120:7F0, as both give 0x120.
    const bool match = (frame.id & f.mask) == (f.id & f.mask);
    return match != f.inverted;
  });
}

std::string ChannelArgument::Name() const {
  return device + ":" + std::to_string(channel);
}

Parsed<ChannelArgument> ParseChannelArgument(std::string_view text) {
  const auto comma = text.find(',');
  const std::string_view name = text.substr(0, comma);
  // The last colon before the first comma separates the channel, so a device name may contain
  // colons itself: "A:B:1" is channel 1 of "A:B". Colons inside filters are not looked at.
  const auto colon = name.rfind(':');
  ChannelArgument argument;
  const std::string_view number = colon == std::string_view::npos ? "" : name.substr(colon + 1);
  const auto channel = ParseNumber<std::uint16_t>(number);
  if (colon == 0 || !channel) return Fail(text, "a channel is DEVICE:CHANNEL, e.g. CAN000:0");
  argument.channel = *channel;
  argument.device = std::string(name.substr(0, colon));
  // `rest` is the comma before the next filter. In "CAN000:1,123:7FF" it is 8, no further comma
  // follows, and "123:7FF" is taken to the end. A trailing comma leaves an empty filter, which
  // ParseFilter refuses.
  for (auto rest = comma; rest != std::string_view::npos;) {
    const auto next = text.find(',', rest + 1);
    const auto parsed =
        ParseFilter(text.substr(rest + 1, next == std::string_view::npos ? next : next - rest - 1));
    if (const auto* e = std::get_if<ParseError>(&parsed)) return *e;
    argument.filters.push_back(std::get<Filter>(parsed));
    rest = next;
  }
  return argument;
}

}  // namespace kodr::tools
