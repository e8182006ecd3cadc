/*
 * Builds the help text and settles the command line before the dialog starts.
 */
#include "Sample/logic/usage.h"

#include <string_view>
#include <variant>
#include <vector>

#include "cli/standard_options.h"

namespace kodr::sample {

std::string Usage(Program program, const std::string& name) {
  const char* reception = program == Program::kBusTalk
                              ? "frames are received by polling"
                              : "frames are received through event notification";
  return "usage: " + name +
         " [options]\n"
         "A dialog that puts every call of the kodr library behind a button;\n" +
         reception +
         ".\n"
         "  -h, --help  this text\n"
         "  --version   the version\n"
         "Devices come from the registry file $KODR_REGISTRY; the window system's settings\n"
         "from the environment (QT_QPA_PLATFORM, QT_SCALE_FACTOR, ...).\n";
}

std::optional<int> AnswerCommandLine(Program program, int argc, char** argv) {
  const std::string name = Resources(program).title;
  // Skips the program's own name, so argc must be at least 1.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = cli::ParseLine(args, {});
  // The programs take no operands, so a line that parsed well but has one becomes an error: "foo"
  // gives "unexpected 'foo'". The message is built before the assignment replaces the line that it
  // reads from.
  if (const auto* line = std::get_if<cli::Line>(&parsed); line && !line->operands.empty()) {
    parsed = cli::LineError{"unexpected '" + line->operands[0] + "'"};
  }
  return cli::Answer(parsed, name, Usage(program, name));
}

}  // namespace kodr::sample
