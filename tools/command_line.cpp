/*
 * Runs a parsed command line through a tool's own handlers and stops at the first error. Walk
 * calls the option handler for the options first and the operand handler after them, so operands
 * can rely on the options being in place.
 */
#include "tools/command_line.h"

namespace kodr::tools {

std::optional<ParseError> Walk(const CommandLine& line, std::span<const std::string_view> args,
                               cli::Asked& asked) {
  const auto parsed = cli::ParseLine(args, line.options);
  if (const auto* e = std::get_if<cli::LineError>(&parsed)) return ParseError{e->message};
  const cli::Line& words = std::get<cli::Line>(parsed);
  // Set before the early return, so the caller can tell a request for help from a completed walk;
  // both return no error.
  asked = words.asked;
  if (asked != cli::Asked::kRun) return std::nullopt;
  for (const cli::Given& given : words.options) {
    if (auto error = line.option(given.key, given.value)) return error;
  }
  for (const std::string& operand : words.operands) {
    if (auto error = line.operand(operand)) return error;
  }
  return std::nullopt;
}

// A bad operand leaves `channels` as it was.
std::optional<ParseError> AddChannel(std::string_view operand,
                                     std::vector<ChannelArgument>& channels) {
  const auto argument = ParseChannelArgument(operand);
  if (const auto* e = std::get_if<ParseError>(&argument)) return *e;
  channels.push_back(std::get<ChannelArgument>(argument));
  return std::nullopt;
}

}  // namespace kodr::tools
