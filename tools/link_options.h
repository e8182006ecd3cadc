// kodr-link's command line, after ip link: a channel, then the settings to make.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/option_parser.h"
#include "tools/channel_timing.h"
#include "tools/frame_text.h"

namespace kodr::tools {

extern const std::string kLinkUsage;

struct LinkOptions {
  cli::Asked asked = cli::Asked::kRun;
  ChannelArgument channel;
  TimingRequest timing;            // bitrate, dbitrate
  std::optional<bool> listenOnly;  // listen-only on|off
  bool Changes() const { return !timing.Empty() || listenOnly.has_value(); }
};
Parsed<LinkOptions> ParseLinkOptions(std::span<const std::string_view> args);

}  // namespace kodr::tools
