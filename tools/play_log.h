// kodr-play's command line, after canplayer, and the candump log lines it replays.
#pragma once

#include <cstdint>
#include <map>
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

extern const std::string kPlayUsage;

struct PlayOptions {
  cli::Asked asked = cli::Asked::kRun;
  std::string input;                         // -I: a log file; empty: standard input
  std::optional<std::uint64_t> loops = 1;    // -l: nullopt plays for ever
  std::uint64_t gapMs = 1;                   // -g: between frames when time stamps are ignored
  std::optional<std::uint64_t> skipSeconds;  // -s: longer gaps of the log are cut to nothing
  bool verbose = false;                      // -v
  bool ignoreStamps = false;                 // -t
  // CHANNEL=INTERFACE: frames the log has on INTERFACE go out on CHANNEL; without any,
  // every interface name of the log is taken as a channel.
  std::map<std::string, ChannelArgument> assignments;
  TimingRequest timing;
};
Parsed<PlayOptions> ParsePlayOptions(std::span<const std::string_view> args);

struct LogRecord {
  WallMicros stamp = 0;
  std::string interface;
  Frame frame;
  bool errorFrame = false;  // recorded, never sent
};
// "(1700000000.123456) CAN000:1 123#DEADBEEF", as kodr-dump -l and candump -l write it.
Parsed<LogRecord> ParseLogLine(std::string_view line);

}  // namespace kodr::tools
