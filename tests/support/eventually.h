// Waiting for what a test can observe instead of sleeping and hoping.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kodr::test {

// The default turn between two polls: a short sleep.
inline void Pause() {
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Polls `done` until it holds or `patience` has passed, running `between` after each poll
// that found it false (a turn of an event loop, say). The default patience is far beyond
// what anything waited for needs, so that only a fault runs into it on a loaded machine.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds patience = std::chrono::seconds(60),
                       const std::function<void()>& between = Pause) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    between();
  }
  return true;
}

}  // namespace kodr::test
