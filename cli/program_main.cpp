/*
 * Prints one line; the precision is needed because string_views may lack a terminator.
 */
#include "cli/program_main.h"

#include <cstdio>

namespace kodr::cli {

int Failed(std::string_view program, const char* what) noexcept {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(), what);
  return 1;
}

}  // namespace kodr::cli
