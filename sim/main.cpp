// kodr-sim: the simulated boards, network units and buses as a program of its own.
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cli/program_main.h"
#include "cli/standard_options.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/socket.h"
#include "sim/config.h"
#include "sim/registry_writer.h"
#include "sim/simulator.h"

namespace {

constexpr int kUsageOrConfigError = 2;
constexpr int kStartError = 1;
// A configuration is a few dozen lines.
constexpr std::size_t kMaxConfigBytes = 1 << 20;

constexpr const char* kUsage =
    "usage: kodr-sim [--config FILE] [--registry FILE] [--run-dir DIR]\n"
    "  --config FILE    boards, units and buses to simulate (default: board CAN000 and\n"
    "                   unit NET000 on bus main)\n"
    "  --registry FILE  first write the registry file that describes them\n"
    "  --run-dir DIR    where board endpoints go (default: $XDG_RUNTIME_DIR/kodr-sim)\n"
    "  -h, --help       this text\n"
    "  --version        the version\n";

enum Key { kConfig = kodr::cli::kLongOnly, kRegistry, kRunDir };
constexpr kodr::cli::Option kOptions[] = {
    {kConfig, "config", true}, {kRegistry, "registry", true}, {kRunDir, "run-dir", true}};

struct Options {
  std::string config;
  std::string registry;
  std::string runDir;
};

std::variant<Options, kodr::cli::LineError> Take(const kodr::cli::Line& line) {
  if (!line.operands.empty()) return kodr::cli::LineError{"unexpected '" + line.operands[0] + "'"};
  Options options;
  for (const kodr::cli::Given& given : line.options) {
    (given.key == kConfig     ? options.config
     : given.key == kRegistry ? options.registry
                              : options.runDir) = given.value;
  }
  return options;
}

// "kodr-sim: ..." on standard error.
int Fail(int status, const std::string& message) {
  std::cerr << "kodr-sim: " << message << '\n';
  return status;
}

// The configuration in `file`, or why it cannot be taken.
std::variant<kodr::sim::Config, std::string> ReadConfig(const std::string& file) {
  std::string why;
  const auto text = kodr::platform::ReadRegularFile(file, kMaxConfigBytes, &why);
  if (!text) return file + ": cannot read the file: " + why;
  auto read = kodr::sim::ParseConfig(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), file);
  if (const auto* e = std::get_if<kodr::sim::ConfigError>(&read)) {
    return e->file + ':' + std::to_string(e->line) + ": " + e->reason;
  }
  return std::get<kodr::sim::Config>(std::move(read));
}

}  // namespace

int main(int argc, char** argv) {
  namespace sim = kodr::sim;
  return kodr::cli::Main("kodr-sim", argc, argv, [](std::span<const std::string_view> args) {
    const auto parsed = kodr::cli::ParseLine(args, kOptions);
    if (auto answered = kodr::cli::Answer(parsed, "kodr-sim", kUsage)) return *answered;
    const auto taken = Take(std::get<kodr::cli::Line>(parsed));
    if (const auto* e = std::get_if<kodr::cli::LineError>(&taken)) {
      return kodr::cli::RefuseLine(*e, "kodr-sim", kUsage);
    }
    const Options& options = std::get<Options>(taken);
    kodr::platform::HoldTerminationSignals();
    sim::Config config = sim::DefaultConfig();
    if (!options.config.empty()) {
      auto read = ReadConfig(options.config);
      if (const auto* why = std::get_if<std::string>(&read)) {
        return Fail(kUsageOrConfigError, *why);
      }
      config = std::get<sim::Config>(std::move(read));
    }
    // Every process that loads the library may read the registry file: it is never
    // written through a link or into a file that someone else could change.
    if (!options.registry.empty()) {
      if (auto why = kodr::platform::UnsafeToReplace(options.registry)) {
        return Fail(kUsageOrConfigError, "refusing to write the registry: " + *why);
      }
    }
    const std::string runDir = options.runDir.empty() ? sim::DefaultRunDirectory() : options.runDir;
    std::string error;
    sim::Simulator simulator(std::move(config), runDir);
    // Started first: a simulator that cannot have its run directory leaves the registry
    // file of the one that has it alone.
    if (!simulator.Start(&error) ||
        (!options.registry.empty() &&
         !sim::WriteRegistry(simulator.config(), runDir, options.registry, &error))) {
      // A listen that failed says why only here, on the thread that tried it.
      if (const std::string why = kodr::platform::LastListenFailure(); !why.empty()) {
        error += ": " + why;
      }
      return Fail(kStartError, error);
    }
    std::cout << "kodr-sim ready" << std::endl;
    kodr::platform::WaitForTerminationSignal();
    simulator.Stop();
    return 0;
  });
}
