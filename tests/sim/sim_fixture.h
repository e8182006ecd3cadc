// A simulator of the test's own, started from configuration text in a temporary run
// directory and stopped with the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/simulator.h"
#include "support/sim_in_process.h"
#include "support/temp_dir.h"

namespace kodr::test {

class SimFixture : public ::testing::Test {
 protected:
  void StartSimulator(const std::string& configText) {
    ASSERT_EQ(StartSim(configText, dir_.path().string(), simulator_), "");
  }

  std::string SocketOf(const std::string& board) const { return dir_.Path(board + ".sock"); }
  sim::board::Board& Board(const std::string& name) { return *simulator_->board(name); }

  TempDir dir_;
  std::unique_ptr<sim::Simulator> simulator_;
};

}  // namespace kodr::test
