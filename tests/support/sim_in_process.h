// A simulator inside the test process, and the library pointed at it through a registry
// file. The functions give an error text, empty when all went well, so that gtest
// assertions and code that throws can both use them.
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

// Parses `configText` into `config`; what is wrong with it, naming the line.
inline std::string ParseSimConfig(const std::string& configText, sim::Config& config) {
  auto parsed = sim::ParseConfig(configText, "test.conf");
  if (const auto* error = std::get_if<sim::ConfigError>(&parsed)) {
    return "configuration line " + std::to_string(error->line) + ": " + error->reason;
  }
  config = std::move(std::get<sim::Config>(parsed));
  return {};
}

// Starts `simulator` from `configText` with its sockets in `runDir`.
inline std::string StartSim(const std::string& configText, const std::string& runDir,
                            std::unique_ptr<sim::Simulator>& simulator) {
  sim::Config config;
  std::string error = ParseSimConfig(configText, config);
  if (!error.empty()) return error;
  simulator = std::make_unique<sim::Simulator>(config, runDir);
  if (!simulator->Start(&error)) return "simulator: " + error;
  return {};
}

// Writes the registry file `registry` for the devices of `configText` served from
// `runDir` and points the library at it. The text may differ from the one the simulator
// runs, to show the library devices as they are not.
inline std::string PointLibraryAt(const std::string& configText, const std::string& runDir,
                                  const std::string& registry) {
  sim::Config config;
  std::string error = ParseSimConfig(configText, config);
  if (!error.empty()) return error;
  if (!sim::WriteRegistry(config, runDir, registry, &error)) return "registry: " + error;
  setenv("KODR_REGISTRY", registry.c_str(), 1);
  return {};
}

// Starts `simulator` from `configText` with its sockets in `runDir` and points the library
// at it through a registry in `dir`. The library mutex gets a lock directory of the
// test's own: other tests' board transmits hold the cross-process one. Use with
// ASSERT_NO_FATAL_FAILURE.
inline void StartLibrarySimulator(const std::string& configText, const std::string& runDir,
                                  const TempDir& dir, std::unique_ptr<sim::Simulator>& simulator) {
  ASSERT_EQ(StartSim(configText, runDir, simulator), "");
  ASSERT_EQ(PointLibraryAt(configText, runDir, dir.Path("registry.reg")), "");
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
}

}  // namespace kodr::test
