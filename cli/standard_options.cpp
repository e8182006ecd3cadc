/*
 * Turns a parsed command line into an exit status, or into nullopt when the program should go on.
 * The overload taking the variant separates refusals from parsed lines: answers go to standard
 * output, refusals to standard error with status 2.
 */
#include "cli/standard_options.h"

#include <cstdio>
#include <string>

namespace kodr::cli {

namespace {

// An answer that could not be written (a full disk, a closed standard output) fails.
int Print(std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // Buffered text may fail only when flushed, so a complete fwrite alone proves nothing; the flush
  // and the write must both succeed.
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

}  // namespace

std::optional<int> Answer(Asked asked, std::string_view program, std::string_view usage) {
  switch (asked) {
    case Asked::kHelp:
      return Print(usage);
    case Asked::kVersion:
      return Print(std::string(program) + ' ' + KODR_RELEASE_VERSION + '\n');
    case Asked::kRun:
      break;
  }
  return std::nullopt;
}

int RefuseLine(const LineError& error, std::string_view program, std::string_view usage) {
  std::fprintf(stderr, "%.*s: %s\n%.*s", static_cast<int>(program.size()), program.data(),
               error.message.c_str(), static_cast<int>(usage.size()), usage.data());
  return 2;
}

std::optional<int> Answer(const std::variant<Line, LineError>& parsed, std::string_view program,
                          std::string_view usage) {
  if (const auto* error = std::get_if<LineError>(&parsed))
    return RefuseLine(*error, program, usage);
  return Answer(std::get<Line>(parsed).asked, program, usage);
}

}  // namespace kodr::cli
