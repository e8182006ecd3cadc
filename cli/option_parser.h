// One command-line grammar for every program, getopt_long's: bundled short flags ("-Lt a",
// "-ef"), values joined or apart ("-n5", "-n 5", "--count=5", "--count 5"), operands
// anywhere, "--" ending the options. -h, --help and --version are understood by every
// program, and only as options: "-f --version" gives -f the value "--version".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kodr::cli {

// First key free for options without a short letter.
inline constexpr int kLongOnly = 256;

struct Option {
  int key;           // the short letter, or kLongOnly and up
  const char* name;  // the long name without dashes, or nullptr
  bool takesValue;
};

enum class Asked { kRun, kHelp, kVersion };

struct Given {
  int key;
  std::string value;  // empty for a flag
};

struct Line {
  Asked asked = Asked::kRun;  // help or version: the rest is not read
  std::vector<Given> options;
  std::vector<std::string> operands;
};

struct LineError {
  std::string message;  // names the option: "unknown option --bogus", "-n needs a value"
};

std::variant<Line, LineError> ParseLine(std::span<const std::string_view> args,
                                        std::span<const Option> options);

// The option's name as a user writes it: "-n" or "--bitrate".
std::string OptionName(std::span<const Option> options, int key);

}  // namespace kodr::cli
