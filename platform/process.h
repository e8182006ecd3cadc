// Child processes: the programs start helpers (the simulator, a viewer for a report)
// and the tests start processes they can kill.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kodr::platform {

class ChildProcess {
 public:
  // Starts argv[0] (searched in PATH when it has no slash) with the given arguments.
  static std::optional<ChildProcess> Spawn(const std::vector<std::string>& argv);

  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills and reaps a child that is still running.
  ~ChildProcess();

  // The child's process id as the system knows it (ProcessId in the child); 0 once it
  // has been waited for or let go.
  std::uint32_t Id() const;
  // Lets the child run on by itself after this owner is gone.
  void Detach();
  void Kill();
  void Terminate();  // asks it to stop (SIGTERM)
  // Exit code, or -1 when it died by a signal or cannot be waited for.
  int Wait();
  // As Wait, but gives up after `timeoutMs`: nullopt while the child still runs.
  std::optional<int> WaitFor(int timeoutMs);

 private:
  explicit ChildProcess(int pid) : pid_(pid) {}
  // The process id here; on Windows the process handle, whose value keeps its meaning
  // in 32 bits.
  int pid_ = -1;
};

// Stops the calling process where it stands, as a debugger's breakpoint or a suspended
// job would, until something outside continues or kills it. For the tests' helpers.
void StopSelf();

}  // namespace kodr::platform
