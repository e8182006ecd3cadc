// --help, --version and a refused command line, answered alike by every program. A
// program answers before anything else, its window toolkit included, so that all three
// work without a display.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "cli/option_parser.h"

namespace kodr::cli {

// Help prints `usage` on standard output, a version "PROGRAM VERSION" ("kodr-sim 1.6.0"):
// exit status 0, or 1 when standard output cannot be written. nullopt: the program runs.
std::optional<int> Answer(Asked asked, std::string_view program, std::string_view usage);

// "PROGRAM: message" and the usage on standard error; the exit status, 2.
int RefuseLine(const LineError& error, std::string_view program, std::string_view usage);

// Both of the above for a parsed line.
std::optional<int> Answer(const std::variant<Line, LineError>& parsed, std::string_view program,
                          std::string_view usage);

}  // namespace kodr::cli
