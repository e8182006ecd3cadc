// Termination requests (SIGINT and SIGTERM; Ctrl+C and its kin on Windows) for the
// command-line tools. They never interrupt a library call: a thread of their own takes
// them, and either ends the process or asks the tool to stop.
#pragma once

#include <functional>

namespace kodr::tools {

// Call first in main, before any thread starts. Until StopOnTerminationSignal, a request
// ends the process at once with the signal's own status, whatever library call runs
// then: opening a device may take its full bound, and nothing the tool holds before it
// takes a channel outlives the process.
void EndOnTerminationSignal();

// From now on a request calls `stop` (on the watching thread) instead: the tool holds
// what it must give back, such as a unit's channel, and stops after its current call.
void StopOnTerminationSignal(std::function<void()> stop);

}  // namespace kodr::tools
