/*
 * Turns the command line into SocketcandOptions, or into an error text for the user. Walk goes
 * through the arguments and calls back for each option and operand: timing options are tried
 * first, the rest go to TakeOption, and operands become channels. The callbacks write straight
 * into one options object. Checks that need the whole command line, such as a channel given twice,
 * run after the walk.
 */
#include "tools/socketcand_options.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/numbers.h"

namespace kodr::tools {

// The defaults quoted here are plain text, repeated from SocketcandOptions and kBeaconPort; a
// change there has to be made here too.
const std::string kSocketcandUsage =
    std::string(
        "usage: kodr-socketcand [options] DEVICE:CH[,FILTER...] [DEVICE:CH[,FILTER...] ...]\n"
        "Serves channels of kodr devices to socketcand clients over TCP; each client opens a\n"
        "channel by its name (\"< open CAN000:0 >\"). Every channel is opened once and shared.\n"
        "  -l, --listen ADDRESS  listen on this IPv4 address (default 127.0.0.1, this machine\n"
        "              only)\n"
        "  -p, --port PORT  listen on this TCP port (default 29536; 0: any free port)\n"
        "  -q, --queue FRAMES  frames that may wait for one client before it loses frames\n"
        "              (default 4096)\n"
        "  -c, --clients CLIENTS  clients served at once (default 64); when all are connected,\n"
        "              a new one takes the place of the one that has waited longest without\n"
        "              opening a bus\n"
        "  -i, --idle SECONDS  a client that has not opened a bus after this long is closed\n"
        "              (default 10)\n"
        "  -b, --beacon ADDRESS[:PORT]  send the discovery beacon there every 2 seconds (port\n"
        "              42000 by default), e.g. -b 192.168.1.255 for the subnet's broadcast\n"
        "              address\n") +
    std::string(kTimingUsage) +
    "  -h, --help  this text\n"
    "  --version   the version\n"
    "FILTER: ID:MASK passes frames with (id & MASK) == (ID & MASK), ID~MASK the others\n"
    "(hex). Devices come from the registry file $KODR_REGISTRY.\n";

namespace {

constexpr std::uint64_t kBeaconPort = 42000;  // where socketcand clients listen for beacons
// Each client takes three threads.
constexpr std::uint64_t kMostClients = 1024;
// In seconds, as TakeCount's error text for -i says.
constexpr std::uint64_t kLongestIdle = 3600;
constexpr std::uint64_t kMostQueued = 1000000;

// Reads four decimal parts divided by dots. Only the address of the result is meant to be used:
// both callers take that field and set the port themselves.
std::optional<platform::Ipv4Endpoint> Address(std::string_view text) {
  platform::Ipv4Endpoint endpoint;
  for (std::size_t i = 0; i < 4; ++i) {
    // The last part takes all that is left, so in 1.2.3.4.5 the number parser is given "4.5" as
    // one piece.
    const std::size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto octet = ParseNumber<std::uint64_t>(text.substr(0, dot));
    // `dot` is also the length of the part, so 0001 is refused for its four characters, whatever
    // its value.
    if (!octet || *octet > 255 || dot > 3) return std::nullopt;
    endpoint.address[i] = static_cast<std::uint8_t>(*octet);
    // On the last part `dot` equals the size, and dot + 1 would step past the end; the minimum
    // just empties the text.
    text.remove_prefix(std::min(dot + 1, text.size()));
  }
  return endpoint;
}

// ADDRESS or ADDRESS:PORT
std::optional<platform::Ipv4Endpoint> Beacon(std::string_view text) {
  // Without a colon this is npos, and substr then takes the whole text as the address.
  const std::size_t colon = text.find(':');
  const auto address = Address(text.substr(0, colon));
  const auto port = colon == std::string_view::npos
                        ? std::optional<std::uint64_t>(kBeaconPort)
                        : ParseNumber<std::uint64_t>(text.substr(colon + 1));
  // Port 0 is refused because a beacon needs a real destination, while -p accepts it for any free
  // port.
  if (!address || !port || *port == 0 || *port > 65535) return std::nullopt;
  return platform::Ipv4Endpoint{address->address, static_cast<std::uint16_t>(*port)};
}

// The first channel named a second time.
std::optional<std::string> GivenTwice(const std::vector<ChannelArgument>& channels) {
  // Compares each name with those before it, so for A B B A the answer is B, the first repetition
  // met from the left.
  for (std::size_t i = 0; i < channels.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (channels[i].Name() == channels[j].Name()) return channels[i].Name();
    }
  }
  return std::nullopt;
}

// A count of 1 to `most`, or an error naming the option and what it counts.
std::optional<ParseError> TakeCount(char option, std::string_view value, std::uint64_t most,
                                    const char* what, std::uint64_t& out) {
  const auto number = ParseNumber<std::uint64_t>(value);
  if (!number || *number == 0 || *number > most) {
    return ParseError{std::string("-") + option + " takes 1 to " + std::to_string(most) + " " +
                      what + ", not '" + std::string(value) + "'"};
  }
  // Reached only by a valid count; on an error `out` keeps what the caller put there.
  out = *number;
  return std::nullopt;
}

// Handles the options that TakeTimingOption did not take. Whatever has no case of its own is
// treated as -q, so a new entry in the option table needs a case here as well.
std::optional<ParseError> TakeOption(int option, std::string_view value,
                                     SocketcandOptions& options) {
  // Stays 0 when TakeCount fails: -c 2000 exceeds 1024, so maxClients becomes 0 and the error is
  // returned with it. The options are not fit for use after an error.
  std::uint64_t count = 0;
  std::optional<ParseError> error;
  switch (option) {
    case 'l': {
      const auto address = Address(value);
      if (!address) return ParseError{"-l takes an IPv4 address, not '" + std::string(value) + "'"};
      // Sets the address alone, so that a port from an earlier -p survives and the two options may
      // come in either order.
      options.listen.address = address->address;
      return std::nullopt;
    }
    case 'p': {
      const auto number = ParseNumber<std::uint64_t>(value);
      // Has to come before the cast: 65536 cut to 16 bits would be 0, which asks for any free
      // port.
      if (!number || *number > 65535) {
        return ParseError{"-p takes a port 0 to 65535, not '" + std::string(value) + "'"};
      }
      options.listen.port = static_cast<std::uint16_t>(*number);
      return std::nullopt;
    }
    case 'b':
      options.beacon = Beacon(value);
      if (options.beacon) return std::nullopt;
      return ParseError{"-b takes an IPv4 address and optionally :PORT, not '" +
                        std::string(value) + "'"};
    case 'c':
      error = TakeCount('c', value, kMostClients, "clients", count);
      options.maxClients = static_cast<std::size_t>(count);
      return error;
    case 'i':
      error = TakeCount('i', value, kLongestIdle, "seconds", count);
      options.idleLimit = std::chrono::seconds(count);
      return error;
    default:  // -q
      error = TakeCount('q', value, kMostQueued, "frames", count);
      options.backlog = static_cast<std::size_t>(count);
      return error;
  }
}

}  // namespace

Parsed<SocketcandOptions> ParseSocketcandOptions(std::span<const std::string_view> args) {
  SocketcandOptions options;
  // The callbacks hold `options` by reference, so it must exist before the line is built and
  // outlive the walk.
  const CommandLine line{
      WithTimingOptions({{'l', "listen", true},
                         {'p', "port", true},
                         {'q', "queue", true},
                         {'c', "clients", true},
                         {'i', "idle", true},
                         {'b', "beacon", true}}),
      [&](int option, std::string_view value) -> std::optional<ParseError> {
        std::optional<ParseError> error;
        // True means the option was a timing option and is dealt with; `error` then holds its
        // outcome, empty if the value was good.
        if (TakeTimingOption(option, value, options.timing, error)) return error;
        return TakeOption(option, value, options);
      },
      [&](std::string_view operand) { return AddChannel(operand, options.channels); }};
  if (const auto error = Walk(line, args, options.asked)) return *error;
  // A request other than to run returns before the checks below, so it needs no channel.
  if (options.asked != cli::Asked::kRun) return options;
  if (options.channels.empty()) return ParseError{"no channel given"};
  // Timing is checked as a whole here, once every option has been read, so their order does not
  // matter.
  if (auto error = CheckTimingRequest(options.timing)) return *error;
  if (const auto twice = GivenTwice(options.channels)) {
    return ParseError{*twice + " is given twice"};
  }
  return options;
}

}  // namespace kodr::tools
