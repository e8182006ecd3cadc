// Termination requests from outside (SIGINT, SIGTERM on POSIX; Ctrl+C, Ctrl+Break and
// closing the console on Windows) for programs that run until they are told to stop.
#pragma once

namespace kodr::platform {

// Keeps termination requests from ending the process abruptly; call it first in main,
// before any thread starts, so every thread inherits it.
void HoldTerminationSignals();
// Writes to a pipe or socket whose reader has gone fail with an error the program
// reports, instead of ending the process (SIGPIPE); nothing to do on Windows.
void IgnoreBrokenPipes();
// Returns when a termination request has arrived (after HoldTerminationSignals), with
// its signal number (on Windows the console control event).
int WaitForTerminationSignal();
// Ends the process as that request ends a program that does not hold it: by the signal
// itself, so a shell sees 130 or 143; on Windows with the exit code of Ctrl+C.
[[noreturn]] void EndByTerminationSignal(int signal);

}  // namespace kodr::platform
