// What this process holds, as the kernel counts it: open descriptors and threads, and
// how often one of its threads went to sleep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace kodr::test {

inline std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}));
}

inline std::size_t Threads() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                    std::filesystem::directory_iterator{}));
}

// The times thread `threadId` (as platform::ThreadId gives it) of this process has gone
// to sleep or been put aside so far; nullopt where the kernel does not tell.
inline std::optional<std::uint64_t> ContextSwitches(std::uint32_t threadId) {
  std::ifstream status("/proc/self/task/" + std::to_string(threadId) + "/status");
  std::uint64_t sum = 0;
  int found = 0;
  std::string key;
  while (status >> key) {
    if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
      std::uint64_t n = 0;
      status >> n;
      sum += n;
      ++found;
    }
    status.ignore(1 << 12, '\n');
  }
  if (found != 2) return std::nullopt;
  return sum;
}

}  // namespace kodr::test
