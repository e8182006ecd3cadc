// The tools' main: the command line parsed by the tool's own parser, --help, --version and
// a bad line answered alike in every tool, then the tool run with its options.
#pragma once

#include <span>
#include <string_view>
#include <variant>

#include "cli/program_main.h"
#include "cli/standard_options.h"
#include "tools/frame_text.h"
#include "tools/termination.h"

namespace kodr::tools {

// Runs `tool` as cli::Main does. Status 0 after printing the usage for --help or the
// version for --version, 2 after printing a parse error and `usage` to standard error;
// otherwise termination signals end the process (EndOnTerminationSignal) and `run`
// gives the status.
template <typename Options, typename Run>
int ToolMain(const char* tool, std::string_view usage, int argc, char** argv,
             Parsed<Options> (*parse)(std::span<const std::string_view>), Run run) {
  return cli::Main(tool, argc, argv, [&](std::span<const std::string_view> args) {
    const Parsed<Options> parsed = parse(args);
    if (const auto* e = std::get_if<ParseError>(&parsed)) {
      return cli::RefuseLine({e->message}, tool, usage);
    }
    const Options& options = std::get<Options>(parsed);
    if (const auto answered = cli::Answer(options.asked, tool, usage)) return *answered;
    EndOnTerminationSignal();
    return run(options);
  });
}

}  // namespace kodr::tools
