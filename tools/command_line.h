// The tools' command lines, in the one grammar of cli/option_parser.h; each tool lists its
// options and takes them, with its operands, in order.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cli/option_parser.h"
#include "cli/standard_options.h"
#include "tools/frame_text.h"

namespace kodr::tools {

struct CommandLine {
  std::vector<cli::Option> options;
  // Called with each option's key and its value (empty for a flag), in order.
  std::function<std::optional<ParseError>(int option, std::string_view value)> option;
  std::function<std::optional<ParseError>(std::string_view operand)> operand;
};

// The first error; `asked` is set when help or the version was asked for, and the rest is
// not read.
std::optional<ParseError> Walk(const CommandLine& line, std::span<const std::string_view> args,
                               cli::Asked& asked);

// An operand that names a channel with its filters, added to `channels`.
std::optional<ParseError> AddChannel(std::string_view operand,
                                     std::vector<ChannelArgument>& channels);

}  // namespace kodr::tools
