// The real library against simulated hardware of the test's own: a simulator in this
// process, its registry file in a temporary directory, KODR_REGISTRY pointing at it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kodr.h"
#include "platform/process.h"
#include "sim/simulator.h"
#include "support/eventually.h"
#include "support/library_messages.h"
#include "support/library_sim.h"
#include "support/process_counts.h"
#include "support/temp_dir.h"

namespace kodr::test {

// kodr-sim with one board CAN000 as a process of its own, so that the descriptors and
// threads of this process are the library's alone.
class SimProcess {
 public:
  explicit SimProcess(const TempDir& dir) : registry_(dir.Path("registry.reg")) {
    const std::string out = dir.Path("sim.out");
    const std::string config = dir.Write("sim.conf", "[board CAN000]\nchannels = 2\n");
    process_ = platform::ChildProcess::Spawn(
        {"/bin/sh", "-c",
         std::string("exec '") + KODR_SIM + "' --config '" + config + "' --registry '" + registry_ +
             "' --run-dir '" + dir.path().string() + "' > '" + out + "'"});
    ready_ = process_ && Eventually([&] {
               std::ifstream in(out);
               std::string line;
               return std::getline(in, line) && line == "kodr-sim ready";
             });
    if (ready_) setenv("KODR_REGISTRY", registry_.c_str(), 1);
    // Board transmits hold the cross-process library mutex; tests running side by side
    // each get a lock directory of their own (children inherit it).
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  }
  bool ready() const { return ready_; }
  // Stops the simulator the way a user does; its exit code.
  int Stop() {
    process_->Terminate();
    return process_->Wait();
  }

 private:
  std::string registry_;
  std::optional<platform::ChildProcess> process_;
  bool ready_ = false;
};

class LibraryFixture : public ::testing::Test {
 protected:
  void StartSimulator(const std::string& configText) {
    StartLibrarySimulator(configText, dir_.path().string(), dir_, simulator_);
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
