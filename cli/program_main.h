// A program's main, run so that nothing it lets go ends it with an abort: a refusal, memory
// or a thread the system would not give is told like any other failure.
#pragma once

#include <exception>
#include <span>
#include <string_view>
#include <vector>

namespace kodr::cli {

// "PROGRAM: what" on standard error; the exit status every program documents for a
// failure, 1.
int Failed(std::string_view program, const char* what) noexcept;

// Calls body(args), args being argv without the program's name, and returns its exit
// status; an exception that leaves it is Failed.
template <typename Body>
int Main(std::string_view program, int argc, char** argv, Body&& body) noexcept {
  try {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return body(std::span<const std::string_view>(args));
  } catch (const std::exception& e) {
    return Failed(program, e.what());
  }
}

}  // namespace kodr::cli
