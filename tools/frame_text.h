// Frames, filters and channel names as the command line writes them: the frame syntax of
// cansend, the output lines and log lines of candump, and candump's identifier filters.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kodr::tools {

struct ParseError {
  std::string message;
};
template <typename T>
using Parsed = std::variant<T, ParseError>;

// Identifier of an error frame: the error flag and the bus error class.
constexpr std::uint32_t kErrorFrameId = 0x20000080;

struct Frame {
  std::uint32_t type = 0x01;  // message type bits of kodr.h
  std::uint32_t id = 0;
  std::uint16_t length = 0;  // data bytes; for a remote frame the length it asks for
  std::array<std::uint8_t, 64> data{};
  // Nonzero: not a frame but the device's error code for the channel.
  std::uint32_t error = 0;

  bool Fd() const;
  bool Remote() const;
  bool Extended() const;
  bool BitRateSwitch() const;
};

Frame ErrorFrame(std::uint32_t code);

// "123#DEADBEEF", "12345678#11.22", "123#R", "123#R4", "123##1DEADBEEF" (flags nibble:
// 1 bit rate switch). Three hex digits make a standard identifier, eight an extended one.
Parsed<Frame> ParseFrame(std::string_view text);

// The frame part of a log line, in the syntax ParseFrame reads; error frames carry their
// code as four data bytes.
std::string FormatCompact(const Frame& frame);
void AppendCompact(std::string& out, const Frame& frame);

// candump's default line: "  CAN000:1  123   [4]  DE AD BE EF", the channel right-aligned
// to `channelWidth`; with a time stamp (Stamper) " (1700000000.123456)  CAN000:1  123 ...".
void AppendLine(std::string& out, std::string_view stamp, std::string_view channel,
                std::size_t channelWidth, const Frame& frame);

// "123:7FF" passes identifiers with (id & 7FF) == (123 & 7FF); "123~7FF" passes the others.
struct Filter {
  std::uint32_t id = 0;
  std::uint32_t mask = 0;
  bool inverted = false;
};
Parsed<Filter> ParseFilter(std::string_view text);
// A frame passes when there are no filters or any filter passes it; error frames always do.
bool Passes(std::span<const Filter> filters, const Frame& frame);

// "CAN000:1" or "CAN000:1,123:7FF,456~7FF".
struct ChannelArgument {
  std::string device;
  std::uint16_t channel = 0;
  std::vector<Filter> filters;
  std::string Name() const;  // "CAN000:1"
};
Parsed<ChannelArgument> ParseChannelArgument(std::string_view text);

}  // namespace kodr::tools
