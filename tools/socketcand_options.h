// kodr-socketcand's command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option_parser.h"
#include "platform/socket.h"
#include "tools/channel_timing.h"
#include "tools/frame_text.h"

namespace kodr::tools {

extern const std::string kSocketcandUsage;

struct SocketcandOptions {
  cli::Asked asked = cli::Asked::kRun;
  platform::Ipv4Endpoint listen{{127, 0, 0, 1}, 29536};
  std::size_t backlog = 4096;                    // frames waiting for one client
  std::optional<platform::Ipv4Endpoint> beacon;  // -b: where the discovery beacon goes
  std::size_t maxClients = 64;                   // -c
  std::chrono::seconds idleLimit{10};            // -i: to open a bus in
  std::vector<ChannelArgument> channels;
  TimingRequest timing;  // set on every channel before it is served
};
Parsed<SocketcandOptions> ParseSocketcandOptions(std::span<const std::string_view> args);

}  // namespace kodr::tools
