#include "tools/socketcand_text.h"

#include <algorithm>
#include <vector>

#include "kodr.h"
#include "tools/numbers.h"
#include "tools/socketcan_frame.h"

namespace kodr::tools::socketcand {

namespace {

constexpr std::string_view kSpace = " \t\r\n";
constexpr std::size_t kMaxBusName = 64;
constexpr std::uint32_t kMaxStandardId = 0x7FF;
constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;
constexpr std::size_t kExtendedDigits = 8;
constexpr std::uint32_t kFdFlagBitRateSwitch = 0x1;
constexpr std::size_t kNoLength = ~std::size_t{0};

bool IsSpace(char c) {
  return kSpace.find(c) != std::string_view::npos;
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::size_t i = text.find_first_not_of(kSpace); i != std::string_view::npos;) {
    const std::size_t end = std::min(text.find_first_of(kSpace, i), text.size());
    words.push_back(text.substr(i, end - i));
    i = text.find_first_not_of(kSpace, end);
  }
  return words;
}

ParseError Fail(std::string why) {
  return ParseError{std::move(why)};
}

bool ValidFdLength(std::size_t length) {
  constexpr std::size_t kLengths[] = {12, 16, 20, 24, 32, 48, 64};
  return length <= 8 ||
         std::find(std::begin(kLengths), std::end(kLengths), length) != std::end(kLengths);
}

// "< send ID LEN B... >", "< sendrtr ID LEN >", "< fdsend ID FLAGS LEN B... >".
Parsed<Command> ParseSend(std::string_view command, std::span<const std::string_view> args) {
  const bool remote = command == "sendrtr";
  const bool fd = command == "fdsend";
  const std::size_t fixed = fd ? 3 : 2;
  if (args.size() < fixed) return Fail(std::string(command) + " needs an identifier and a length");
  Frame frame;
  const auto id = ParseNumber<std::uint32_t>(args[0], 16);
  if (args[0].size() > kExtendedDigits || !id || *id > kMaxExtendedId) {
    return Fail("'" + std::string(args[0]) + "' is no CAN identifier");
  }
  frame.id = *id;
  const bool extended = args[0].size() == kExtendedDigits || frame.id > kMaxStandardId;
  frame.type = (fd ? KODR_MSG_CANFD : KODR_MSG_CAN) | (remote ? KODR_MSG_REMOTE : 0) |
               (extended ? KODR_MSG_EXTENDED : 0);
  if (fd) {
    const auto flags = ParseNumber<std::uint32_t>(args[1], 16);
    if (!flags || (*flags & ~kFdFlagBitRateSwitch) != 0) {
      return Fail("the only CAN FD flag that can be sent is 1 (bit rate switch)");
    }
    if (*flags != 0) frame.type |= KODR_MSG_BRS;
  }
  const std::size_t length = ParseNumber<std::size_t>(args[fixed - 1]).value_or(kNoLength);
  if (fd ? !ValidFdLength(length) : length > 8) {
    return Fail("'" + std::string(args[fixed - 1]) + "' is no data length of " +
                (fd ? "a CAN FD frame" : "a CAN frame"));
  }
  frame.length = static_cast<std::uint16_t>(length);
  const auto bytes = args.subspan(fixed);
  if (bytes.size() != (remote ? 0 : length)) {
    return Fail(remote ? "a remote request carries no data"
                       : "length " + std::to_string(length) + " with " +
                             std::to_string(bytes.size()) + " data bytes");
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = ParseNumber<std::uint8_t>(bytes[i], 16);
    if (bytes[i].size() > 2 || !byte)
      return Fail("'" + std::string(bytes[i]) + "' is no data byte");
    frame.data[i] = *byte;
  }
  return Command{Send{frame}};
}

}  // namespace

void Splitter::Feed(std::span<const std::uint8_t> bytes) {
  if (!broken_) pending_.append(bytes.begin(), bytes.end());
}

Splitter::Piece Splitter::Next() {
  if (broken_) return {Piece::kBroken, "the stream is broken"};
  while (position_ < pending_.size() && IsSpace(pending_[position_])) ++position_;
  pending_.erase(0, position_);
  position_ = 0;
  if (pending_.empty()) return {};
  const auto broken = [&](std::string why) {
    broken_ = true;
    pending_.clear();
    return Piece{Piece::kBroken, std::move(why)};
  };
  if (pending_[0] != '<') return broken("text outside a message");
  const std::size_t end = pending_.find('>');
  const std::size_t inner = std::min(end, pending_.size()) - 1;
  if (inner > kMaxMessage) {
    return broken("a message is longer than " + std::to_string(kMaxMessage) + " characters");
  }
  if (end == std::string::npos) return {};
  std::string_view text = std::string_view(pending_).substr(1, inner);
  if (text.find('<') != std::string_view::npos) return broken("a message inside a message");
  text.remove_prefix(std::min(text.find_first_not_of(kSpace), text.size()));
  text.remove_suffix(text.size() - std::min(text.find_last_not_of(kSpace) + 1, text.size()));
  Piece piece{Piece::kMessage, std::string(text)};
  position_ = end + 1;
  return piece;
}

Parsed<Command> ParseCommand(std::string_view message) {
  const std::vector<std::string_view> words = Words(message);
  if (words.empty()) return Fail("an empty message");
  const std::string_view command = words[0];
  const auto args = std::span(words).subspan(1);
  if (command == "send" || command == "sendrtr" || command == "fdsend") {
    return ParseSend(command, args);
  }
  if (command == "open") {
    if (args.size() != 1 || args[0].size() > kMaxBusName) return Fail("open takes one bus name");
    return Command{Open{std::string(args[0])}};
  }
  const bool bare = args.empty();
  if (command == "rawmode" && bare) return Command{RawMode{}};
  if (command == "bcmmode" && bare) return Command{BcmMode{}};
  if (command == "echo" && bare) return Command{Echo{}};
  std::string shown(command.substr(0, 32));
  std::replace_if(
      shown.begin(), shown.end(), [](char c) { return c < ' ' || c > '~'; }, '?');
  return Fail("'" + shown + "' is not understood here");
}

std::string ErrorMessage(std::string_view text) {
  std::string clean(text.substr(0, kMaxMessage - 8));
  std::replace_if(
      clean.begin(), clean.end(), [](char c) { return c == '<' || c == '>' || c < ' ' || c > '~'; },
      '?');
  return "< error " + clean + " >";
}

std::string FrameMessage(const Frame& frame, WallMicros stamp) {
  const SocketCanFrame raw = ToSocketCan(frame);
  const bool error = frame.error != 0;
  std::string out = error            ? " < error "
                    : frame.Remote() ? " < rtr "
                    : raw.fd         ? " < fdframe "
                                     : " < frame ";
  if (error) {
    AppendHex(out, raw.id, 8);
  } else {
    AppendHex(out, frame.id, frame.Extended() ? 8 : 3);
  }
  out += " " + EpochSeconds(stamp) + " ";
  if (frame.Remote()) return out + std::to_string(raw.length) + " >";
  if (raw.fd) {
    AppendHex(out, raw.fdFlags & kSocketCanFdBitRateSwitch, 1);
    out += ' ';
  }
  for (std::size_t i = 0; i < raw.length; ++i) AppendHex(out, raw.data[i], 2);
  return out + " >";
}

std::string Beacon(std::string_view url, std::span<const std::string> buses) {
  const auto escaped = [](std::string_view text) {
    std::string out;
    for (const char c : text) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        default:
          out += c;
      }
    }
    return out;
  };
  std::string out =
      "<CANBeacon name=\"kodr-socketcand\" type=\"adapter\" "
      "description=\"kodr devices\"><URL>" +
      escaped(url) + "</URL>";
  for (const std::string& bus : buses) out += "<Bus name=\"" + escaped(bus) + "\"/>";
  return out + "</CANBeacon>";
}

}  // namespace kodr::tools::socketcand
