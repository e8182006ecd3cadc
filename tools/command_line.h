// The tools' command lines: "-h" or "--help" asks for the usage; an option is a dash and
// a letter with its value joined ("-n5") or as the next argument ("-n 5"), unless the
// letter is one of the flags, which take none; every other argument is an operand.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tools/frame_text.h"

namespace kodr::tools {

struct CommandLine {
  std::string_view flags;  // option letters that take no value
  // Called with each option and its value (empty for a flag), in order.
  std::function<std::optional<ParseError>(char option, std::string_view value)> option;
  std::function<std::optional<ParseError>(std::string_view operand)> operand;
};

// The first error; `help` is set when the usage was asked for, and the rest is not read.
std::optional<ParseError> Walk(const CommandLine& line, std::span<const std::string_view> args,
                               bool& help);

ParseError UnknownOption(char option);

// An operand that names a channel with its filters, added to `channels`.
std::optional<ParseError> AddChannel(std::string_view operand,
                                     std::vector<ChannelArgument>& channels);

// The parsed options, or null with the exit status: 0 after printing `usage` for --help,
// 2 after printing the error and `usage` to standard error.
template <typename Options>
const Options* OptionsOrExit(const char* tool, const char* usage, const Parsed<Options>& parsed,
                             int& status) {
  if (const auto* e = std::get_if<ParseError>(&parsed)) {
    std::fprintf(stderr, "%s: %s\n%s", tool, e->message.c_str(), usage);
    status = 2;
    return nullptr;
  }
  const Options& options = std::get<Options>(parsed);
  if (options.help) {
    std::fputs(usage, stdout);
    status = 0;
    return nullptr;
  }
  return &options;
}

}  // namespace kodr::tools
