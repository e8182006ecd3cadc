// kodr-sim's configuration text: any text is either a configuration or one error with
// its line, and every configuration gives a registry file that reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_support.h"
#include "sim/config.h"
#include "sim/registry_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kodr::fuzz::Check;
  namespace sim = kodr::sim;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = sim::ParseConfig(text, "fuzz.conf");
  if (const auto* error = std::get_if<sim::ConfigError>(&parsed)) {
    Check(error->line >= 1 && !error->reason.empty(), "an error names its line and reason");
    return 0;
  }
  const auto& config = std::get<sim::Config>(parsed);
  for (const auto& board : config.boards) {
    Check(board.channelBus.size() == static_cast<std::size_t>(board.channels),
          "every board channel has a bus");
  }
  for (const auto& unit : config.units) {
    Check(unit.channelBus.size() == static_cast<std::size_t>(unit.channels),
          "every unit channel has a bus");
  }
  kodr::fuzz::CheckRegistryRoundTrip(sim::BuildRegistry(config, "/run/kodr-sim"));
  return 0;
}
