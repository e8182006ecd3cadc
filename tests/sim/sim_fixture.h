// A simulator of the test's own, started from configuration text in a temporary run
// directory and stopped with the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "sim/config.h"
#include "sim/simulator.h"
#include "support/temp_dir.h"

namespace kodr::test {

class SimFixture : public ::testing::Test {
 protected:
  void StartSimulator(const std::string& configText) {
    auto parsed = sim::ParseConfig(configText, "test.conf");
    ASSERT_TRUE(std::holds_alternative<sim::Config>(parsed))
        << std::get<sim::ConfigError>(parsed).line << ": "
        << std::get<sim::ConfigError>(parsed).reason;
    simulator_ =
        std::make_unique<sim::Simulator>(std::get<sim::Config>(parsed), dir_.path().string());
    std::string error;
    ASSERT_TRUE(simulator_->Start(&error)) << error;
  }

  std::string SocketOf(const std::string& board) const { return dir_.Path(board + ".sock"); }
  sim::board::Board& Board(const std::string& name) { return *simulator_->board(name); }

  TempDir dir_;
  std::unique_ptr<sim::Simulator> simulator_;
};

}  // namespace kodr::test
