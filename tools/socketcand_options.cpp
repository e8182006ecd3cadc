#include "tools/socketcand_options.h"

#include "tools/command_line.h"
#include "tools/numbers.h"

#include <algorithm>
#include <optional>
#include <string>

namespace kodr::tools {

const char* const kSocketcandUsage =
    "usage: kodr-socketcand [options] DEVICE:CH[,FILTER...] [DEVICE:CH[,FILTER...] ...]\n"
    "Serves channels of kodr devices to socketcand clients over TCP; each client opens a\n"
    "channel by its name (\"< open CAN000:0 >\"). Every channel is opened once and shared.\n"
    "  -l ADDRESS  listen on this IPv4 address (default 127.0.0.1, this machine only)\n"
    "  -p PORT     listen on this TCP port (default 29536; 0: any free port)\n"
    "  -q FRAMES   frames that may wait for one client before it loses frames (default 4096)\n"
    "  -c CLIENTS  clients served at once (default 64); when all are connected, a new one\n"
    "              takes the place of the one that has waited longest without opening a bus\n"
    "  -i SECONDS  a client that has not opened a bus after this long is closed (default 10)\n"
    "  -b ADDRESS[:PORT]  send the discovery beacon there every 2 seconds (port 42000 by\n"
    "              default), e.g. -b 192.168.1.255 for the subnet's broadcast address\n"
    "  -h, --help  this text\n"
    "  --version   the version\n"
    "FILTER: ID:MASK passes frames with (id & MASK) == (ID & MASK), ID~MASK the others\n"
    "(hex). Devices come from the registry file $KODR_REGISTRY.\n";

namespace {

constexpr std::uint64_t kBeaconPort = 42000;  // where socketcand clients listen for beacons
// Each client takes three threads.
constexpr std::uint64_t kMostClients = 1024;
constexpr std::uint64_t kLongestIdle = 3600;

std::optional<platform::Ipv4Endpoint> Address(std::string_view text) {
  platform::Ipv4Endpoint endpoint;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto octet = ParseNumber<std::uint64_t>(text.substr(0, dot));
    if (!octet || *octet > 255 || dot > 3) return std::nullopt;
    endpoint.address[i] = static_cast<std::uint8_t>(*octet);
    text.remove_prefix(std::min(dot + 1, text.size()));
  }
  return endpoint;
}

}  // namespace

Parsed<SocketcandOptions> ParseSocketcandOptions(std::span<const std::string_view> args) {
  SocketcandOptions options;
  const CommandLine line{
      "",
      [&](char option, std::string_view value) -> std::optional<ParseError> {
        const auto number = ParseNumber<std::uint64_t>(value);
        switch (option) {
          case 'l': {
            const auto address = Address(value);
            if (!address)
              return ParseError{"-l takes an IPv4 address, not '" + std::string(value) + "'"};
            options.listen.address = address->address;
            break;
          }
          case 'p':
            if (!number || *number > 65535) {
              return ParseError{"-p takes a port 0 to 65535, not '" + std::string(value) + "'"};
            }
            options.listen.port = static_cast<std::uint16_t>(*number);
            break;
          case 'b': {
            // ADDRESS or ADDRESS:PORT
            const std::size_t colon = value.find(':');
            const auto address = Address(value.substr(0, colon));
            const auto port = colon == std::string_view::npos
                                  ? std::optional<std::uint64_t>(kBeaconPort)
                                  : ParseNumber<std::uint64_t>(value.substr(colon + 1));
            if (!address || !port || *port == 0 || *port > 65535) {
              return ParseError{"-b takes an IPv4 address and optionally :PORT, not '" +
                                std::string(value) + "'"};
            }
            options.beacon =
                platform::Ipv4Endpoint{address->address, static_cast<std::uint16_t>(*port)};
            break;
          }
          case 'q':
            if (!number || *number == 0 || *number > 1000000) {
              return ParseError{"-q takes 1 to 1000000 frames, not '" + std::string(value) + "'"};
            }
            options.backlog = static_cast<std::size_t>(*number);
            break;
          case 'c':
            if (!number || *number == 0 || *number > kMostClients) {
              return ParseError{"-c takes 1 to " + std::to_string(kMostClients) +
                                " clients, not '" + std::string(value) + "'"};
            }
            options.maxClients = static_cast<std::size_t>(*number);
            break;
          case 'i':
            if (!number || *number == 0 || *number > kLongestIdle) {
              return ParseError{"-i takes 1 to " + std::to_string(kLongestIdle) +
                                " seconds, not '" + std::string(value) + "'"};
            }
            options.idleLimit = std::chrono::seconds(*number);
            break;
          default:
            return UnknownOption(option);
        }
        return std::nullopt;
      },
      [&](std::string_view operand) { return AddChannel(operand, options.channels); }};
  if (const auto error = Walk(line, args, options.help)) return *error;
  if (options.help) return options;
  if (options.channels.empty()) return ParseError{"no channel given"};
  for (std::size_t i = 0; i < options.channels.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (options.channels[i].Name() == options.channels[j].Name()) {
        return ParseError{options.channels[i].Name() + " is given twice"};
      }
    }
  }
  return options;
}

}  // namespace kodr::tools
