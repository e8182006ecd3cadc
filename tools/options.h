// Command lines of kodr-dump and kodr-send.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option_parser.h"
#include "tools/channel_timing.h"
#include "tools/frame_text.h"
#include "tools/stamps.h"

namespace kodr::tools {

extern const std::string kDumpUsage;
extern const std::string kSendUsage;

// -t of kodr-send and kodr-gen: the transmit timeout, within what the library accepts.
std::optional<ParseError> TakeTransmitTimeout(std::string_view value,
                                              std::optional<std::uint32_t>& timeoutMs);

struct DumpOptions {
  cli::Asked asked = cli::Asked::kRun;
  StampMode stamps = StampMode::kNone;
  bool logLines = false;                   // -L: log lines on standard output
  bool logFile = false;                    // -l: log lines into a file, nothing on standard output
  std::string logFileName;                 // -f: that file's name (empty: a dated name)
  std::string captureFile;                 // -w: a pcapng capture into this file, "-": stdout
  std::optional<std::uint64_t> count;      // -n: stop after this many frames
  std::optional<std::uint64_t> silenceMs;  // -T: stop after this long without a frame
  std::vector<ChannelArgument> channels;
  TimingRequest timing;
};
Parsed<DumpOptions> ParseDumpOptions(std::span<const std::string_view> args);

struct SendOptions {
  cli::Asked asked = cli::Asked::kRun;
  ChannelArgument channel;
  Frame frame;
  std::optional<std::uint32_t> timeoutMs;  // -t
  TimingRequest timing;
};
Parsed<SendOptions> ParseSendOptions(std::span<const std::string_view> args);

}  // namespace kodr::tools
