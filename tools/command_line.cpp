#include "tools/command_line.h"

#include <string>

namespace kodr::tools {

std::optional<ParseError> Walk(const CommandLine& line, std::span<const std::string_view> args,
                               bool& help) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      help = true;
      return std::nullopt;
    }
    std::optional<ParseError> error;
    if (arg.size() < 2 || arg[0] != '-') {
      error = line.operand(arg);
    } else if (line.flags.find(arg[1]) != std::string_view::npos) {
      if (arg.size() != 2) return ParseError{"unknown option " + std::string(arg)};
      error = line.option(arg[1], {});
    } else {
      std::string_view value = arg.substr(2);
      if (value.empty()) {
        if (i + 1 == args.size()) return ParseError{std::string(arg) + " needs a value"};
        value = args[++i];
      }
      error = line.option(arg[1], value);
    }
    if (error) return error;
  }
  return std::nullopt;
}

ParseError UnknownOption(char option) {
  return ParseError{"unknown option -" + std::string(1, option)};
}

std::optional<ParseError> AddChannel(std::string_view operand,
                                     std::vector<ChannelArgument>& channels) {
  const auto argument = ParseChannelArgument(operand);
  if (const auto* e = std::get_if<ParseError>(&argument)) return *e;
  channels.push_back(std::get<ChannelArgument>(argument));
  return std::nullopt;
}

}  // namespace kodr::tools
