// kodr-sim as a process of its own: for tests whose process must hold nothing but the
// library, and for tests that kill the hardware and bring it back.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace kodr::test {

// Waits until the kodr-sim that writes its standard output to `output` is ready.
bool WaitForSimReady(const std::string& output,
                     std::chrono::milliseconds patience = std::chrono::seconds(60));

// kodr-sim with a configuration, registry file and run directory in a temporary
// directory of its own; it can be killed and started again on the same files.
class SimProcess {
 public:
  explicit SimProcess(const std::string& configText);
  ~SimProcess() { Kill(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Starts it and waits until it is ready; false, with a test failure that shows what it
  // said, when it does not get there.
  bool Start();
  void Kill();
  // Stops it the way a user does; its exit code.
  int Stop();
  // Points the library of this process and of the processes it starts at the registry,
  // with a lock directory of the simulator's own for the library mutex.
  void PointLibraryAtIt() const;
  const std::string& registry() const { return registry_; }
  // A path in its directory; its sockets are in "run".
  std::string Path(const std::string& name) const { return dir_.Path(name); }

 private:
  TempDir dir_;
  std::string config_;
  std::string registry_;
  std::string out_;
  std::optional<platform::ChildProcess> child_;
};

}  // namespace kodr::test
