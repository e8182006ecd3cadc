// --help and --version. A program asks before anything else, its window toolkit
// included, so that both work without a display.
#pragma once

#include <optional>
#include <string_view>

namespace kodr::cli {

// With --version among the arguments after the program's name: prints the program's name
// and the project's release version ("kodr-sim 1.6.0") on standard output and gives the
// exit status (0, or 1 when standard output cannot be written); nullopt otherwise.
std::optional<int> AnswerVersion(int argc, const char* const* argv, std::string_view program);

// As AnswerVersion, and for -h or --help prints the usage on standard output.
std::optional<int> AnswerHelpOrVersion(int argc, const char* const* argv, std::string_view program,
                                       std::string_view usage);

}  // namespace kodr::cli
