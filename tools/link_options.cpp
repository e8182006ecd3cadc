/*
 * Turns kodr-link's arguments into LinkOptions in two passes. Walk first takes the dashed options
 * and only collects the plain words; then the first word is read as the channel and the rest as
 * pairs of keyword and value. Both passes write rates into the same TimingRequest, which is
 * checked once at the end, when it is complete. The first error found is returned in place of the
 * options.
 */
#include "tools/link_options.h"

#include <vector>

#include "tools/command_line.h"

namespace kodr::tools {

const std::string kLinkUsage =
    std::string(
        "usage: kodr-link [options] DEVICE:CH [bitrate RATE] [dbitrate RATE]\n"
        "                 [listen-only on|off]\n"
        "Shows a channel of a kodr device: its bit timing (rates, segments, sample points),\n"
        "whether it is CAN FD, its error state and error counters; with settings, makes them\n"
        "first. kodr-link(1) says which settings outlast it on each kind of device.\n"
        "  bitrate RATE      nominal bit rate in bit/s\n"
        "  dbitrate RATE     CAN FD data bit rate in bit/s (boards)\n"
        "  listen-only on|off  monitor mode: receive without acknowledging or sending\n"
        "Options:\n") +
    std::string(kTimingUsage) +
    "  -h, --help       this text\n"
    "  --version        the version\n"
    "Devices come from the registry file $KODR_REGISTRY.\n";

Parsed<LinkOptions> ParseLinkOptions(std::span<const std::string_view> args) {
  LinkOptions options;
  std::vector<std::string> words;
  const CommandLine line{WithTimingOptions({}),
                         [&](int option, std::string_view value) -> std::optional<ParseError> {
                           std::optional<ParseError> error;
                           // The result can be ignored because kodr-link adds no options of its
                           // own to the timing ones; an option added here would have to look at
                           // it.
                           TakeTimingOption(option, value, options.timing, error);
                           return error;
                         },
                         [&](std::string_view operand) -> std::optional<ParseError> {
                           words.emplace_back(operand);
                           return std::nullopt;
                         }};
  if (const auto error = Walk(line, args, options.asked)) return *error;
  // Help and version requests leave before the words are looked at, so they need no channel.
  if (options.asked != cli::Asked::kRun) return options;
  if (words.empty()) return ParseError{"no channel given"};
  const auto channel = ParseChannelArgument(words[0]);
  if (const auto* e = std::get_if<ParseError>(&channel)) return *e;
  options.channel = std::get<ChannelArgument>(channel);
  if (!options.channel.filters.empty()) return ParseError{"kodr-link takes no filters"};
  // Rates given as --bitrate count like the keywords; a keyword given too wins.
  for (std::size_t i = 1; i < words.size(); i += 2) {
    const std::string& setting = words[i];
    // Catches a keyword without a partner before words[i + 1] is read: for "CAN000:0 bitrate"
    // there are 2 words, and i = 1 is the last.
    if (i + 1 == words.size()) return ParseError{setting + " needs a value"};
    const std::string& value = words[i + 1];
    std::optional<ParseError> error;
    if (setting == "bitrate") {
      // Goes through the same parser as --bitrate, so both spellings accept the same values.
      TakeTimingOption(kBitrateKey, value, options.timing, error);
    } else if (setting == "dbitrate") {
      TakeTimingOption(kDataBitrateKey, value, options.timing, error);
    } else if (setting == "listen-only") {
      if (value != "on" && value != "off") {
        return ParseError{"listen-only takes on or off, not '" + value + "'"};
      }
      // Left unset without the keyword, which is how Changes() tells "off" from not asked for.
      options.listenOnly = value == "on";
    } else {
      return ParseError{"unknown setting '" + setting +
                        "': bitrate, dbitrate and listen-only can be set"};
    }
    if (error) return *error;
  }
  if (auto error = CheckTimingRequest(options.timing)) return *error;
  return options;
}

}  // namespace kodr::tools
