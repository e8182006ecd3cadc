// Termination requests from outside (SIGINT, SIGTERM on POSIX; Ctrl+C, Ctrl+Break and
// closing the console on Windows) for programs that run until they are told to stop.
#pragma once

namespace kodr::platform {

// Keeps termination requests from ending the process abruptly; call it first in main,
// before any thread starts, so every thread inherits it.
void HoldTerminationSignals();
// Returns when a termination request has arrived (after HoldTerminationSignals).
void WaitForTerminationSignal();

}  // namespace kodr::platform
