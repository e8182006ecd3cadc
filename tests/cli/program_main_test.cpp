// A program's body that throws ends with a message and status 1, never with an abort.
#include "cli/program_main.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace kodr::cli {
namespace {

// Runs Main on a hand-built argument vector and checks both ways out of a body: its own return
// value, or status 1 with one line on stderr when it throws.
char kName[] = "prog";
char kFirst[] = "-n";
char kSecond[] = "5";
// Writable arrays, since argv is char**; the null ends it as in a real main.
char* kArgv[] = {kName, kFirst, kSecond, nullptr};

TEST(ProgramMain, BodyGetsTheArgumentsAndGivesTheStatus) {
  const int status = Main("prog", 3, kArgv, [](std::span<const std::string_view> args) {
    // The count of 3 includes the program name, which the body does not get. 7 differs from both
    // the mismatch answer 0 and the failure status 1.
    return args.size() == 2 && args[0] == "-n" && args[1] == "5" ? 7 : 0;
  });
  EXPECT_EQ(status, 7);
}

TEST(ProgramMain, AnExceptionIsToldAndFails) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(
      Main("prog", 1, kArgv,
           [](std::span<const std::string_view>) -> int { throw std::runtime_error("no thread"); }),
      1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: no thread\n");
  // Reading the captured text ended the first capture, so the second throw needs its own.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Main("prog", 1, kArgv,
                 [](std::span<const std::string_view>) -> int { throw std::bad_alloc(); }),
            1);
  // This text is what() of the standard library's bad_alloc, whose wording is
  // implementation-defined.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: std::bad_alloc\n");
}

}  // namespace
}  // namespace kodr::cli
