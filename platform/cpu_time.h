// CPU time used, so that benchmarks can show which threads a path's work falls on.
#pragma once

#include <cstdint>

namespace kodr::platform {

// Microseconds of CPU, user and system, that the calling thread has used.
std::uint64_t ThreadCpuMicros();
// Microseconds of CPU, user and system, that every thread of the process has used.
std::uint64_t ProcessCpuMicros();

}  // namespace kodr::platform
