#include "cli/standard_options.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace kodr::cli {

namespace {

bool Asked(int argc, const char* const* argv, std::initializer_list<std::string_view> options) {
  return std::any_of(argv + 1, argv + argc, [&](const char* arg) {
    return std::find(options.begin(), options.end(), std::string_view(arg)) != options.end();
  });
}

// An answer that could not be written (a full disk, a closed standard output) fails.
int Print(std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && written ? 0 : 1;
}

}  // namespace

std::optional<int> AnswerVersion(int argc, const char* const* argv, std::string_view program) {
  if (!Asked(argc, argv, {"--version"})) return std::nullopt;
  return Print(std::string(program) + ' ' + KODR_RELEASE_VERSION + '\n');
}

std::optional<int> AnswerHelpOrVersion(int argc, const char* const* argv, std::string_view program,
                                       std::string_view usage) {
  if (Asked(argc, argv, {"-h", "--help"})) return Print(usage);
  return AnswerVersion(argc, argv, program);
}

}  // namespace kodr::cli
