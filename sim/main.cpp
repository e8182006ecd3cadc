// kodr-sim: the simulated boards, network units and buses as a program of its own.
#include <iostream>
#include <string>
#include <string_view>

#include "cli/standard_options.h"
#include "platform/files.h"
#include "platform/signals.h"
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

struct Options {
  std::string config;
  std::string registry;
  std::string runDir;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string* target = nullptr;
    if (arg == "--config") target = &options.config;
    if (arg == "--registry") target = &options.registry;
    if (arg == "--run-dir") target = &options.runDir;
    if (target == nullptr || i + 1 >= argc) return false;
    *target = argv[++i];
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  namespace sim = kodr::sim;
  if (auto answered = kodr::cli::AnswerHelpOrVersion(argc, argv, "kodr-sim", kUsage)) {
    return *answered;
  }
  kodr::platform::HoldTerminationSignals();
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::cerr << kUsage;
    return kUsageOrConfigError;
  }
  sim::Config config = sim::DefaultConfig();
  if (!options.config.empty()) {
    std::string why;
    const auto text = kodr::platform::ReadRegularFile(options.config, kMaxConfigBytes, &why);
    if (!text) {
      std::cerr << options.config << ":0: cannot read the file: " << why << '\n';
      return kUsageOrConfigError;
    }
    auto parsed = sim::ParseConfig(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()),
        options.config);
    if (const auto* e = std::get_if<sim::ConfigError>(&parsed)) {
      std::cerr << e->file << ':' << e->line << ": " << e->reason << '\n';
      return kUsageOrConfigError;
    }
    config = std::get<sim::Config>(std::move(parsed));
  }
  // Every process that loads the library may read the registry file: it is never
  // written through a link or into a file that someone else could change.
  if (!options.registry.empty()) {
    if (auto why = kodr::platform::UnsafeToReplace(options.registry)) {
      std::cerr << "kodr-sim: refusing to write the registry: " << *why << '\n';
      return kUsageOrConfigError;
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
    std::cerr << "kodr-sim: " << error << '\n';
    return kStartError;
  }
  std::cout << "kodr-sim ready" << std::endl;
  kodr::platform::WaitForTerminationSignal();
  simulator.Stop();
  return 0;
}
