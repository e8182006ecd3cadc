// A simulator inside the test process that the library is pointed at.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

#include "sim/config.h"
#include "sim/registry_writer.h"
#include "sim/simulator.h"
#include "support/temp_dir.h"

namespace kodr::test {

// Starts `simulator` from configuration text with its sockets in `runDir`, writes the
// registry that describes it into `dir` and points the library at it. The library mutex
// gets a lock directory of the test's own: other tests' board transmits hold the
// cross-process one. Use with ASSERT_NO_FATAL_FAILURE.
inline void StartLibrarySimulator(const std::string& configText, const std::string& runDir,
                                  const TempDir& dir, std::unique_ptr<sim::Simulator>& simulator) {
  auto parsed = sim::ParseConfig(configText, "test.conf");
  ASSERT_TRUE(std::holds_alternative<sim::Config>(parsed))
      << std::get<sim::ConfigError>(parsed).line << ": "
      << std::get<sim::ConfigError>(parsed).reason;
  const auto& config = std::get<sim::Config>(parsed);
  simulator = std::make_unique<sim::Simulator>(config, runDir);
  std::string error;
  ASSERT_TRUE(simulator->Start(&error)) << error;
  const std::string registry = dir.Path("registry.reg");
  ASSERT_TRUE(sim::WriteRegistry(config, runDir, registry, &error)) << error;
  setenv("KODR_REGISTRY", registry.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
}

}  // namespace kodr::test
