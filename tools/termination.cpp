#include "tools/termination.h"

#include <mutex>
#include <thread>

#include "platform/signals.h"

namespace kodr::tools {

namespace {

struct Watch {
  std::mutex mutex;
  std::function<void()> stop;  // empty: a request ends the process
};

// Never destroyed: the watching thread may take a request while the process exits.
Watch& State() {
  static auto& watch = *new Watch();
  return watch;
}

}  // namespace

void EndOnTerminationSignal() {
  platform::HoldTerminationSignals();
  // A reader that went away ends the output with an error, not the process mid-call.
  platform::IgnoreBrokenPipes();
  std::thread([] {
    for (;;) {
      const int signal = platform::WaitForTerminationSignal();
      std::function<void()> stop;
      {
        std::lock_guard lock(State().mutex);
        stop = State().stop;
      }
      if (!stop) platform::EndByTerminationSignal(signal);
      stop();
    }
  }).detach();
}

void StopOnTerminationSignal(std::function<void()> stop) {
  std::lock_guard lock(State().mutex);
  State().stop = std::move(stop);
}

}  // namespace kodr::tools
