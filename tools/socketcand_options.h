// kodr-socketcand's command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"
#include "tools/frame_text.h"

namespace kodr::tools {

extern const char* const kSocketcandUsage;

struct SocketcandOptions {
  bool help = false;
  platform::Ipv4Endpoint listen{{127, 0, 0, 1}, 29536};
  std::size_t backlog = 4096;                    // frames waiting for one client
  std::optional<platform::Ipv4Endpoint> beacon;  // -b: where the discovery beacon goes
  std::size_t maxClients = 64;                   // -c
  std::chrono::seconds idleLimit{10};            // -i: to open a bus in
  std::vector<ChannelArgument> channels;
};
Parsed<SocketcandOptions> ParseSocketcandOptions(std::span<const std::string_view> args);

}  // namespace kodr::tools
