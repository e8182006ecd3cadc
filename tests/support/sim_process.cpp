/*
 * Runs the simulator as a child process and judges it ready by the text it prints. Start sends its
 * output to a file, which WaitForSimReady polls until the ready line shows. Kill and Stop both
 * wait for the child and clear child_, so Start can follow either.
 */
#include "support/sim_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/eventually.h"
#include "support/text_file.h"

namespace kodr::test {

bool WaitForSimReady(const std::string& output, std::chrono::milliseconds patience) {
  return Eventually([&] { return ReadFile(output).find("kodr-sim ready\n") != std::string::npos; },
                    patience);
}

SimProcess::SimProcess(const std::string& configText)
    : config_(dir_.Write("sim.conf", configText)),
      registry_(dir_.Path("registry.reg")),
      out_(dir_.Path("sim.out")) {}

bool SimProcess::Start() {
  Kill();
  // A ready line left by an earlier run would end the wait at once.
  std::remove(out_.c_str());
  // With exec the shell becomes the simulator, so Kill and Terminate reach it directly.
  child_ = platform::ChildProcess::Spawn(
      {"/bin/sh", "-c",
       "exec \"$0\" --config \"$1\" --registry \"$2\" --run-dir \"$3\" >\"$4\" 2>&1", KODR_SIM,
       config_, registry_, dir_.Path("run"), out_});
  if (!child_) {
    ADD_FAILURE() << "kodr-sim did not start";
    return false;
  }
  if (WaitForSimReady(out_)) return true;
  ADD_FAILURE() << "kodr-sim did not get ready; it said: " << ReadFile(out_);
  return false;
}

void SimProcess::Kill() {
  if (!child_) return;
  child_->Kill();
  child_->Wait();
  child_.reset();
}

int SimProcess::Stop() {
  if (!child_) return -1;
  child_->Terminate();
  const int status = child_->Wait();
  child_.reset();
  return status;
}

void SimProcess::PointLibraryAtIt() const {
  setenv("KODR_REGISTRY", registry_.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
}

}  // namespace kodr::test
