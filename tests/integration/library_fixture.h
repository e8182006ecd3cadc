// The real library against simulated hardware of the test's own: a simulator in this
// process, its registry file in a temporary directory, KODR_REGISTRY pointing at it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kodr.h"
#include "sim/simulator.h"
#include "support/eventually.h"
#include "support/library_messages.h"
#include "support/process_counts.h"
#include "support/sim_in_process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kodr::test {

class LibraryFixture : public ::testing::Test {
 protected:
  void StartSimulator(const std::string& configText) {
    ASSERT_NO_FATAL_FAILURE(
        StartLibrarySimulator(configText, dir_.path().string(), dir_, simulator_));
  }

  int16_t Open(const char* name) {
    int16_t id = -1;
    EXPECT_EQ(CanInit(name, &id), KODR_SUCCESS) << name;
    return id;
  }

  TempDir dir_;
  std::unique_ptr<sim::Simulator> simulator_;
};

}  // namespace kodr::test
