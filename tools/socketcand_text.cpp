/*
 * Turns a client's byte stream into checked commands, and frames, errors and the discovery beacon
 * into text for clients. Bytes go through Splitter::Feed, and Splitter::Next hands back one
 * message at a time. ParseCommand splits a message into words and picks a parser by the first one;
 * the frame commands share ParseFrameWords, which the broadcast manager's commands reach through
 * ParseJob. Each parser returns either its value or a ParseError, and the first error is passed up
 * unchanged. Only Splitter keeps state between calls; the rest depends on its arguments alone.
 */
#include "tools/socketcand_text.h"

#include <algorithm>
#include <chrono>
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
// Stands in for a length word that is no number: as the largest size_t it fails the same "above 8"
// check as a length that is too long.
constexpr std::size_t kNoLength = ~std::size_t{0};
constexpr std::uint64_t kMaxSeconds = 1000000;
constexpr std::uint64_t kMicrosPerSecond = 1000000;
// A cyclic frame more often than this would take a bus on its own.
constexpr std::chrono::microseconds kMinCycle{1000};

bool IsSpace(char c) {
  return kSpace.find(c) != std::string_view::npos;
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  // The last word has no space after it, so its end is clamped to the text's size; the next search
  // then starts at the end, finds nothing and stops the loop. The words are views into `text` and
  // last only as long as it does.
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

std::string Quoted(std::string_view word) {
  return "'" + std::string(word) + "'";
}

Parsed<CanId> ParseId(std::string_view word) {
  const auto id = ParseNumber<std::uint32_t>(word, 16);
  // The digit count matters as well as the value: "123" is standard, "00000123" is the same number
  // but extended, and "800" is extended because it exceeds 7FF. Nine digits are refused even if
  // the leading ones are zeros.
  if (word.size() > kExtendedDigits || !id || *id > kMaxExtendedId) {
    return Fail(Quoted(word) + " is no CAN identifier");
  }
  return CanId{*id, word.size() == kExtendedDigits || *id > kMaxStandardId};
}

// The broadcast manager's "SECS USECS".
Parsed<std::chrono::microseconds> ParseInterval(std::string_view secs, std::string_view usecs) {
  const auto s = ParseNumber<std::uint64_t>(secs);
  const auto us = ParseNumber<std::uint64_t>(usecs);
  if (!s || *s > kMaxSeconds) {
    return Fail(Quoted(secs) + " is not 0 to " + std::to_string(kMaxSeconds) + " seconds");
  }
  // Microseconds must stay below a full second, so "1 500000" is 1.5 s while "0 1500000" is
  // refused. With seconds capped as well, the sum stays far inside 64 bits.
  if (!us || *us >= kMicrosPerSecond) {
    return Fail(Quoted(usecs) + " is not 0 to 999999 microseconds");
  }
  return std::chrono::seconds(static_cast<std::int64_t>(*s)) +
         std::chrono::microseconds(static_cast<std::int64_t>(*us));
}

enum class FrameKind { kData, kRemote, kFd };

// The data length word, checked against the data bytes that follow it.
Parsed<std::size_t> ParseLength(std::string_view word, std::span<const std::string_view> bytes,
                                FrameKind kind) {
  if (kind == FrameKind::kRemote) {
    const std::size_t length = ParseNumber<std::size_t>(word).value_or(kNoLength);
    if (length > 8) return Fail(Quoted(word) + " is no data length of a CAN frame");
    if (!bytes.empty()) return Fail("a remote request carries no data");
    return length;
  }
  // python-can writes the length in hex, socketcand's own clients in decimal; the two
  // differ from 10 on, where only one of them can be the number of bytes given.
  const auto decimal = ParseNumber<std::size_t>(word);
  const auto hex = ParseNumber<std::size_t>(word, 16);
  // A word that did not parse is an empty optional, which equals no count. "10" is accepted with
  // 10 bytes (decimal) or with 16 (hex), but not with 12.
  if (decimal != bytes.size() && hex != bytes.size()) {
    return Fail("length " + std::string(word.substr(0, kExtendedDigits)) + " with " +
                std::to_string(bytes.size()) + " data bytes");
  }
  if (!ValidFdLength(bytes.size())) {
    return Fail(Quoted(word) + " is no data length of a CAN FD frame");
  }
  // The count of bytes is the result, not the word, whose base stays open. It is at most 64 here,
  // which bounds the writes in ParseBytes.
  return bytes.size();
}

// Hex data bytes into the frame's data, which has room for all of them.
std::optional<ParseError> ParseBytes(std::span<const std::string_view> bytes, Frame& frame) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = ParseNumber<std::uint8_t>(bytes[i], 16);
    if (bytes[i].size() > 2 || !byte) return Fail(Quoted(bytes[i]) + " is no data byte");
    frame.data[i] = *byte;
  }
  return std::nullopt;
}

// "ID LEN B..." of send, add, update and filter, "ID LEN" of sendrtr, "ID FLAGS LEN B..." of
// fdsend.
Parsed<Send> ParseFrameWords(std::string_view command, std::span<const std::string_view> args,
                             FrameKind kind) {
  // Number of words before the data bytes. The length is the last of them: args[1] for send and
  // sendrtr, args[2] for fdsend, which has its flags in between.
  const std::size_t fixed = kind == FrameKind::kFd ? 3 : 2;
  if (args.size() < fixed) return Fail(std::string(command) + " needs an identifier and a length");
  const auto id = ParseId(args[0]);
  if (const auto* e = std::get_if<ParseError>(&id)) return *e;
  Send send;
  Frame& frame = send.frame;
  // The type is built up by OR from here on, so it has to start at zero.
  frame.type = 0;
  frame.id = std::get<CanId>(id).id;
  const bool extended = std::get<CanId>(id).extended;
  if (kind == FrameKind::kFd) {
    const auto flags = ParseNumber<std::uint32_t>(args[1], 16);
    if (!flags || (*flags & ~kFdFlagBitRateSwitch) != 0) {
      return Fail("the only CAN FD flag that can be sent is 1 (bit rate switch)");
    }
    if (*flags != 0) frame.type |= KODR_MSG_BRS;
  }
  const std::string_view lengthWord = args[fixed - 1];
  const auto bytes = args.subspan(fixed);
  const auto parsedLength = ParseLength(lengthWord, bytes, kind);
  if (const auto* e = std::get_if<ParseError>(&parsedLength)) return *e;
  const std::size_t length = std::get<std::size_t>(parsedLength);
  // A plain send with 12 bytes becomes a CAN FD frame, without the bit rate switch. A remote
  // request cannot get here with more than 8, as ParseLength refuses it.
  const bool fd = kind == FrameKind::kFd || length > 8;
  frame.type |= (fd ? KODR_MSG_CANFD : KODR_MSG_CAN) |
                (kind == FrameKind::kRemote ? KODR_MSG_REMOTE : 0) |
                (extended ? KODR_MSG_EXTENDED : 0);
  frame.length = static_cast<std::uint16_t>(length);
  // Must come after ParseLength, which has limited how many bytes are written into the frame.
  if (auto error = ParseBytes(bytes, frame)) return *error;
  // An fdsend asks for the fdframe form even with 8 bytes or fewer, a send with more than 8 for
  // the longer frame form, and a short send for nothing.
  send.asks = kind == FrameKind::kFd ? FdForm::kFdFrame : fd ? FdForm::kFrame : FdForm::kNone;
  return send;
}

// The broadcast manager's commands after their word.
Parsed<Command> ParseJob(std::string_view command, std::span<const std::string_view> args) {
  const auto wrong = [&](std::string_view usage) {
    return Fail(std::string(command) + " takes " + std::string(usage));
  };
  // Relies on ParseCommand to pass only its six command words: whatever is not matched on the way
  // down is treated as add.
  if (command == "delete" || command == "unsubscribe") {
    if (args.size() != 1) return wrong("an identifier");
    const auto id = ParseId(args[0]);
    if (const auto* e = std::get_if<ParseError>(&id)) return *e;
    if (command == "delete") return Command{Delete{std::get<CanId>(id)}};
    return Command{Unsubscribe{std::get<CanId>(id)}};
  }
  if (command == "update") {
    auto send = ParseFrameWords(command, args, FrameKind::kData);
    if (const auto* e = std::get_if<ParseError>(&send)) return *e;
    return Command{Update{std::get<Send>(send)}};
  }
  // add, filter and subscribe start with an interval.
  if (args.size() < 3) return wrong("seconds, microseconds and an identifier");
  const auto interval = ParseInterval(args[0], args[1]);
  if (const auto* e = std::get_if<ParseError>(&interval)) return *e;
  const auto time = std::get<std::chrono::microseconds>(interval);
  if (command == "subscribe") {
    if (args.size() != 3) return wrong("seconds, microseconds and an identifier");
    const auto id = ParseId(args[2]);
    if (const auto* e = std::get_if<ParseError>(&id)) return *e;
    return Command{Receive{time, std::get<CanId>(id), std::nullopt}};
  }
  // The interval is cut off so that the rest reads like a send: "add 0 100000 123 2 AA BB" leaves
  // "123 2 AA BB".
  auto send = ParseFrameWords(command, args.subspan(2), FrameKind::kData);
  if (const auto* e = std::get_if<ParseError>(&send)) return *e;
  const Send& frame = std::get<Send>(send);
  // The words parsed as a frame serve as the mask here, and its identifier becomes the key. The
  // interval is only a throttle, so zero is allowed, unlike for add below.
  if (command == "filter") return Command{Receive{time, IdOf(frame.frame), frame.frame}};
  if (time < kMinCycle) return Fail("a cyclic frame needs an interval of 1 ms or more");
  return Command{Add{time, frame}};
}

}  // namespace

void Splitter::Feed(std::span<const std::uint8_t> bytes) {
  // Bytes after a break are dropped, so a broken stream takes no more memory.
  if (!broken_) pending_.append(bytes.begin(), bytes.end());
}

Splitter::Piece Splitter::Next() {
  // The specific reason is returned once, by the call that found the break; later calls give this
  // general text.
  if (broken_) return {Piece::kBroken, "the stream is broken"};
  while (position_ < pending_.size() && IsSpace(pending_[position_])) ++position_;
  // Drops the message returned by the previous call, whose end position_ recorded, together with
  // the whitespace after it. Pieces hold their own copy of the text, so they outlive this.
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
  // Characters after '<', up to '>' or, while that has not arrived, up to the end of what is
  // pending. "< hi >" gives 4. Counting unfinished messages too lets the limit below stop one that
  // never closes.
  const std::size_t inner = std::min(end, pending_.size()) - 1;
  if (inner > kMaxMessage) {
    return broken("a message is longer than " + std::to_string(kMaxMessage) + " characters");
  }
  if (end == std::string::npos) return {};
  std::string_view text = std::string_view(pending_).substr(1, inner);
  if (text.find('<') != std::string_view::npos) return broken("a message inside a message");
  // Both trims are clamped for a message of nothing but spaces: the search finds nothing, the text
  // becomes empty, and ParseCommand later refuses it as an empty message.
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
    auto send = ParseFrameWords(command, args,
                                command == "send"      ? FrameKind::kData
                                : command == "sendrtr" ? FrameKind::kRemote
                                                       : FrameKind::kFd);
    if (const auto* e = std::get_if<ParseError>(&send)) return *e;
    return Command{std::get<Send>(send)};
  }
  if (command == "add" || command == "update" || command == "delete" || command == "filter" ||
      command == "subscribe" || command == "unsubscribe") {
    return ParseJob(command, args);
  }
  if (command == "open") {
    if (args.size() != 1 || args[0].size() > kMaxBusName) return Fail("open takes one bus name");
    return Command{Open{std::string(args[0])}};
  }
  // These commands take no arguments; with any, such as "echo 1", they fall through to the failure
  // at the end.
  const bool bare = args.empty();
  if (command == "rawmode" && bare) return Command{RawMode{}};
  if (command == "bcmmode" && bare) return Command{BcmMode{}};
  if (command == "echo" && bare) return Command{Echo{}};
  if (command == "fdframes" && bare) return Command{FdFrames{}};
  std::string shown(command.substr(0, 32));
  std::replace_if(
      shown.begin(), shown.end(), [](char c) { return c < ' ' || c > '~'; }, '?');
  return Fail("'" + shown + "' is not understood here");
}

std::string ErrorMessage(std::string_view text) {
  // "error", its spaces and the closing space take 8 characters, so the text between the brackets
  // stays within kMaxMessage.
  std::string clean(text.substr(0, kMaxMessage - 8));
  std::replace_if(
      clean.begin(), clean.end(), [](char c) { return c == '<' || c == '>' || c < ' ' || c > '~'; },
      '?');
  return "< error " + clean + " >";
}

CanId IdOf(const Frame& frame) {
  return {frame.id, frame.Extended()};
}

std::string FrameMessage(const Frame& frame, WallMicros stamp, FdForm fd) {
  const SocketCanFrame raw = ToSocketCan(frame);
  const bool error = frame.error != 0;
  // An fdframe needs both a CAN FD frame and a client that reads that form; otherwise the longer
  // data goes out as a plain frame, without flags.
  const bool flags = raw.fd && fd == FdForm::kFdFrame;
  std::string out = error            ? " < error "
                    : frame.Remote() ? " < rtr "
                    : flags          ? " < fdframe "
                                     : " < frame ";
  if (error) {
    // Device errors take their identifier from the SocketCAN conversion, not from the frame
    // itself.
    AppendHex(out, raw.id, 8);
  } else {
    AppendHex(out, frame.id, frame.Extended() ? 8 : 3);
  }
  out += " " + EpochSeconds(stamp) + " ";
  // A remote request ends here with its length in decimal, as it has no data to print.
  if (frame.Remote()) return out + std::to_string(raw.length) + " >";
  if (flags) {
    AppendHex(out, raw.fdFlags & kSocketCanFdBitRateSwitch, 1);
    out += ' ';
  }
  for (std::size_t i = 0; i < raw.length; ++i) AppendHex(out, raw.data[i], 2);
  return out + " >";
}

std::string Beacon(std::string_view url, std::span<const std::string> buses) {
  // Works character by character, so the ampersands it inserts are not escaped again. Single
  // quotes can stay because the attributes are in double quotes.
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
