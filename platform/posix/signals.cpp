/*
 * Turns SIGINT and SIGTERM into something a thread waits for, then ends the process by the same
 * signal.
 */
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace kodr::platform {

namespace {

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

// Call before starting threads, which inherit the mask; a thread without it could take the signal
// and end the process before sigwait sees it.
void HoldTerminationSignals() {
  const sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void IgnoreBrokenPipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

int WaitForTerminationSignal() {
  const sigset_t set = TerminationSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  return signal;
}

// Default action and unblocking both come before the raise, so the parent sees a death by signal.
void EndByTerminationSignal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // Not reached unless the signal could not end the process.
  ::_exit(128 + signal);
}

}  // namespace kodr::platform
