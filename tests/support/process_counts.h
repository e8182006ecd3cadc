// What this process holds, as the kernel counts it: open descriptors and threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>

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

}  // namespace kodr::test
