// Command lines of kodr-dump and kodr-send.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/frame_text.h"
#include "tools/stamps.h"

namespace kodr::tools {

extern const char* const kDumpUsage;
extern const char* const kSendUsage;

struct DumpOptions {
  bool help = false;
  StampMode stamps = StampMode::kNone;
  bool logLines = false;                   // -L: log lines on standard output
  bool logFile = false;                    // -l: log lines into a file, nothing on standard output
  std::string logFileName;                 // -f: that file's name (empty: a dated name)
  std::string captureFile;                 // -w: a pcapng capture into this file
  std::optional<std::uint64_t> count;      // -n: stop after this many frames
  std::optional<std::uint64_t> silenceMs;  // -T: stop after this long without a frame
  std::vector<ChannelArgument> channels;
};
Parsed<DumpOptions> ParseDumpOptions(std::span<const std::string_view> args);

struct SendOptions {
  bool help = false;
  ChannelArgument channel;
  Frame frame;
};
Parsed<SendOptions> ParseSendOptions(std::span<const std::string_view> args);

}  // namespace kodr::tools
