// Ten thousand open, connect, disconnect and close cycles of a board and of a unit leave
// the process's threads, sockets and other descriptors where they were. The simulator
// runs as a process of its own, so that what is counted is the library's alone. Builds
// with a sanitizer run a tenth of the cycles (KODR_FAULT_CYCLES), each being many times
// slower there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fault/fault_support.h"
#include "support/loopback.h"

namespace kodr::test {
namespace {

struct Resources {
  std::size_t threads = 0;
  std::size_t sockets = 0;
  std::size_t descriptors = 0;
  bool operator==(const Resources&) const = default;
};

Resources Count() {
  Resources r;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++r.threads;
  }
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++r.descriptors;
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with("socket:")) ++r.sockets;
  }
  return r;
}

std::string Describe(const Resources& r) {
  return std::to_string(r.threads) + " threads, " + std::to_string(r.sockets) + " sockets, " +
         std::to_string(r.descriptors) + " descriptors";
}

class ResourceCycles : public ::testing::TestWithParam<const char*> {};

TEST_P(ResourceCycles, LeaveThreadsSocketsAndDescriptorsWhereTheyWere) {
  const char* name = GetParam();
  SimProcess sim("[board CAN000]\ndevice_id = 0\n[unit NET000]\ndevice_id = 1\naddress = " +
                 OwnLoopbackText() + "\n");
  ASSERT_TRUE(sim.Start());
  sim.PointLibraryAtIt();
  auto cycle = [name](int round) {
    std::int16_t id = -1;
    ASSERT_EQ(CanInit(name, &id), KODR_SUCCESS) << "round " << round;
    ASSERT_EQ(CanBusConnect(id, 0), KODR_SUCCESS) << "round " << round;
    ASSERT_EQ(CanBusDisconnect(id, 0), KODR_SUCCESS) << "round " << round;
    ASSERT_EQ(CanExit(id), KODR_SUCCESS) << "round " << round;
  };
  cycle(0);  // settles the table and whatever is made once per process
  const Resources before = Count();
  for (int round = 1; round <= KODR_FAULT_CYCLES; ++round) {
    cycle(round);
    if (HasFatalFailure()) return;
  }
  // A thread that has been told to end may take a moment to be gone.
  EXPECT_TRUE(Eventually([&] { return Count() == before; }))
      << Describe(Count()) << " after " << KODR_FAULT_CYCLES << " cycles, " << Describe(before)
      << " before";
}

INSTANTIATE_TEST_SUITE_P(Devices, ResourceCycles, ::testing::Values("CAN000", "NET000"),
                         [](const auto& p) { return std::string(p.param); });

}  // namespace
}  // namespace kodr::test
