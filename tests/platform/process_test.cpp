// Whether a process of a given id has ended, as the takeover of what a dead process held
// asks it.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/process.h"
#include "platform/system.h"

namespace kodr::platform {
namespace {

TEST(ProcessEnded, OnlyForAProcessThatIsGone) {
  EXPECT_FALSE(ProcessEnded(ProcessId()));
  EXPECT_FALSE(ProcessEnded(0)) << "not a process id";
  EXPECT_FALSE(ProcessEnded(0xFFFFFFFFu)) << "not a process id";

  // The lock holder runs until it is killed; waiting for its flag is not needed, the
  // process exists from the spawn on.
  const std::string flag = (std::filesystem::temp_directory_path() /
                            ("kodr-test-ended-" + std::to_string(std::random_device{}())))
                               .string();
  auto child = ChildProcess::Spawn({KODR_LOCK_HOLDER, "kodr-test-ended", flag});
  ASSERT_TRUE(child);
  const std::uint32_t id = child->Id();
  EXPECT_FALSE(ProcessEnded(id));
  child->Kill();
  child->Wait();
  EXPECT_TRUE(ProcessEnded(id));
  std::filesystem::remove(flag);
}

}  // namespace
}  // namespace kodr::platform
