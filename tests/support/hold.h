// Helper processes of the tests hold something (a lock, a device, a channel) until the
// test kills them.
#pragma once

#include <cstdlib>
#include <future>

namespace kodr::test {

// Blocks for good, waking for nothing: only the test's kill ends the process.
[[noreturn]] inline void HoldUntilKilled() {
  std::promise<void> never;
  never.get_future().wait();
  std::abort();  // not reached: nothing fulfils the promise
}

}  // namespace kodr::test
