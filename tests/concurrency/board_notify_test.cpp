// Board devices under the conditions that broke them: a notification event shared by
// boards enabled from one thread, callbacks that leave their channel unread, driver
// answers that look like failures, a notification thread that ended, the query
// functions on a board that closes at its first exit, and a close the driver refuses.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "kodr.h"
#include "protocol/driver_requests.h"
#include "sim/board/board.h"
#include "sim/simulator.h"
#include "support/eventually.h"
#include "support/process_counts.h"
#include "support/sim_in_process.h"
#include "support/temp_dir.h"

namespace kodr {
namespace {

namespace driver = protocol::driver;

using test::Eventually;

using test::OpenDescriptors;

std::atomic<int> calls{0};
std::atomic<int> received{0};

std::uint32_t Drain(std::int16_t id, std::uint16_t channel) {
  std::array<std::uint32_t, 100> types{}, ids{}, errors{};
  std::array<std::uint16_t, 100> lengths{};
  std::array<std::uint8_t, 100 * 64> data{};
  std::array<std::uint64_t, 100> ticks{};
  std::uint32_t count = 100;
  const std::uint32_t r = CanReceive(id, channel, &count, types.data(), ids.data(), lengths.data(),
                                     data.data(), errors.data(), ticks.data());
  return r == KODR_SUCCESS ? count : 0;
}

void Draining(std::int16_t id, std::uint16_t, std::uint16_t channel, void*) {
  ++calls;
  std::uint32_t n = 0;
  while ((n = Drain(id, channel)) > 0) received += static_cast<int>(n);
}

void Leaving(std::int16_t, std::uint16_t, std::uint16_t, void*) {
  ++calls;
}

class BoardNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls = 0;
    received = 0;
  }
  void Start(const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(test::StartLibrarySimulator(text, dir_.Path("run"), dir_, sim_));
  }
  std::int16_t Open(const char* name) {
    std::int16_t id = -1;
    EXPECT_EQ(CanInit(name, &id), KODR_SUCCESS) << name;
    return id;
  }
  void TearDown() override {
    for (const std::int16_t id : {std::int16_t{0}, std::int16_t{1}, std::int16_t{2}}) {
      while (CanExit(id) == KODR_SUCCESS) {
      }
    }
    if (sim_) sim_->Stop();
  }
  sim::board::Board& Board(const char* name) { return *sim_->board(name); }

  // `n` frames on channel 0 of `id`, in batches.
  static void Send(std::int16_t id, int n) {
    std::array<std::uint32_t, 90> types{}, ids{};
    std::array<std::uint16_t, 90> lengths{};
    std::array<std::uint8_t, 90 * 64> data{};
    types.fill(KODR_MSG_CAN);
    for (int sent = 0; sent < n;) {
      const auto batch = static_cast<std::uint32_t>(std::min(90, n - sent));
      ASSERT_EQ(CanTransmit(id, 0, batch, types.data(), ids.data(), lengths.data(), data.data()),
                KODR_SUCCESS);
      sent += static_cast<int>(batch);
    }
  }

  test::TempDir dir_;
  std::unique_ptr<sim::Simulator> sim_;
};

constexpr const char* kTwoBoards = "[board CAN000]\ndevice_id = 0\n[board CAN001]\ndevice_id = 1\n";

// The quiet board shares the busy board's event: its thread wakes with every completion
// of the other's wait and must neither send new waits nor lose its board.
TEST_F(BoardNotifyTest, SharedEventKeepsDescriptorsFlatAndTheQuietBoardUsable) {
  Start(
      "[bus a]\n[bus b]\n[board CAN000]\ndevice_id = 0\nbus = a\n[board CAN001]\ndevice_id = "
      "1\nbus = b\n"
      "[board CAN002]\ndevice_id = 2\nbus = a\n");
  const std::int16_t busy = Open("CAN000");
  const std::int16_t quiet = Open("CAN001");
  const std::int16_t sender = Open("CAN002");
  for (std::int16_t id : {busy, quiet, sender}) ASSERT_EQ(CanBusConnect(id, 0), KODR_SUCCESS);
  ASSERT_EQ(CanNotifyEvent(busy, 0, 1, Draining, nullptr), KODR_SUCCESS);
  ASSERT_EQ(CanNotifyEvent(quiet, 0, 1, Draining, nullptr), KODR_SUCCESS);
  // Counted once both threads wait: each wait has a connection of its own.
  std::size_t before = 0;
  for (int round = 0; round < 30; ++round) {
    ASSERT_NO_FATAL_FAILURE(Send(sender, 100));
    ASSERT_TRUE(Eventually([&] { return received >= 100 * (round + 1); }))
        << received << " of " << 100 * (round + 1);
    if (round == 0) before = OpenDescriptors();
  }
  EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= before + 4; }))
      << OpenDescriptors() << " descriptors, " << before << " before the traffic";
  std::int16_t status = 0, tx = 0, rx = 0;
  EXPECT_EQ(CanGetChannelStatus(quiet, 0, &status, &tx, &rx), KODR_SUCCESS);

  // A second board opened, notified and closed again and again beside the event holder.
  ASSERT_EQ(CanExit(quiet), KODR_SUCCESS);
  const std::size_t held = OpenDescriptors();
  for (int cycle = 0; cycle < 20; ++cycle) {
    const std::int16_t again = Open("CAN001");
    ASSERT_EQ(CanNotifyEvent(again, 0, 1, Draining, nullptr), KODR_SUCCESS);
    ASSERT_EQ(CanExit(again), KODR_SUCCESS);
  }
  EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= held + 2; }))
      << OpenDescriptors() << " descriptors, " << held << " before the cycles";
}

// A callback that never reads its channel: the driver keeps reporting it, and the thread
// must not turn that into a busy loop.
TEST_F(BoardNotifyTest, CallbackLeavingItsChannelUnreadIsCalledAtABoundedRate) {
  Start(kTwoBoards);
  const std::int16_t id = Open("CAN000");
  ASSERT_EQ(CanBusConnect(id, 0), KODR_SUCCESS);
  ASSERT_EQ(CanBusConnect(id, 1), KODR_SUCCESS);
  ASSERT_EQ(CanNotifyEvent(id, 1, 1, Leaving, nullptr), KODR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(Send(id, 1));
  ASSERT_TRUE(Eventually([] { return calls > 0; }));
  // Unbounded, this was tens of thousands a second. The back-off pauses up to 10 ms
  // before each call, which puts a floor under the time the calls take that a loaded
  // machine only raises: 100 calls take most of a second.
  const int start = calls;
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(Eventually([&] { return calls - start >= 100; }))
      << "the unread channel is no longer reported";
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
}

TEST_F(BoardNotifyTest, DriverAnswer10002IsAResultNotAFailedCall) {
  Start(kTwoBoards);
  const std::int16_t id = Open("CAN000");
  ASSERT_EQ(CanBusConnect(id, 0), KODR_SUCCESS);
  ASSERT_EQ(CanBusConnect(id, 1), KODR_SUCCESS);
  ASSERT_EQ(CanNotifyEvent(id, 1, 1, Draining, nullptr), KODR_SUCCESS);
  Board("CAN000").RefuseNext(driver::Code::kEventStatus, KODR_DRIVER_NOT_CALLABLE);
  ASSERT_NO_FATAL_FAILURE(Send(id, 1));
  EXPECT_TRUE(Eventually([] { return received == 1; })) << "the thread ended";

  char name[100];
  char board[256];
  Board("CAN001").RefuseNext(driver::Code::kBoardName, KODR_DRIVER_NOT_CALLABLE);
  EXPECT_EQ(CanQueryDeviceName(1, name, board), KODR_NO_MORE_DEVICE);
  Board("CAN001").FailNext(driver::Code::kBoardName);
  EXPECT_EQ(CanQueryDeviceName(1, name, board), KODR_DRIVER_NOT_CALLABLE);
  EXPECT_EQ(CanQueryDeviceName(1, name, board), KODR_SUCCESS);
}

// A failed call ends the thread (nothing more can be learnt from that driver); the next
// registration starts it again.
TEST_F(BoardNotifyTest, NextRegistrationRestartsAThreadThatEnded) {
  Start(kTwoBoards);
  const std::int16_t id = Open("CAN000");
  ASSERT_EQ(CanBusConnect(id, 0), KODR_SUCCESS);
  ASSERT_EQ(CanBusConnect(id, 1), KODR_SUCCESS);
  ASSERT_EQ(CanNotifyEvent(id, 1, 1, Draining, nullptr), KODR_SUCCESS);
  Board("CAN000").FailNext(driver::Code::kEventStatus);
  ASSERT_NO_FATAL_FAILURE(Send(id, 1));
  EXPECT_TRUE(Eventually([&] {
    EXPECT_EQ(CanNotifyEvent(id, 1, 1, Draining, nullptr), KODR_SUCCESS);
    return received == 1;
  }));
}

// A board that its first exit closes: the query functions ask it through the caller's
// open handle and leave it open.
TEST_F(BoardNotifyTest, QueriesLeaveAnExclusiveBoardOpen) {
  Start("[board CAN000]\ndevice_id = 0\ndevice_type = 10\n");
  const std::int16_t id = Open("CAN000");
  std::uint16_t first = 0, second = 0;
  EXPECT_EQ(CanGetMaxChannels(id, &first, &second), KODR_SUCCESS);
  EXPECT_EQ(first, 2);
  char name[100];
  char board[256];
  EXPECT_EQ(CanQueryDeviceName(0, name, board), KODR_SUCCESS);
  std::uint32_t ms = 0;
  EXPECT_EQ(CanGetTimeout(id, &ms), KODR_SUCCESS);
  EXPECT_EQ(CanExit(id), KODR_SUCCESS);
  EXPECT_EQ(CanExit(id), KODR_INVALID_ID);
}

// A close the driver refuses still drops the handle, and with it the open count: the
// next open and close leave nothing behind.
TEST_F(BoardNotifyTest, RefusedCloseLeavesNoOpenCountBehind) {
  Start(kTwoBoards);
  std::int16_t id = Open("CAN000");
  ASSERT_EQ(Open("CAN000"), id);
  EXPECT_EQ(CanExit(id), KODR_SUCCESS);
  Board("CAN000").RefuseNext(driver::Code::kClose, KODR_IN_USE_BY_OTHER_PROCESS);
  EXPECT_EQ(CanExit(id), KODR_IN_USE_BY_OTHER_PROCESS);
  EXPECT_EQ(CanSetTimeout(id, 100), KODR_INVALID_ID);
  id = Open("CAN000");
  EXPECT_EQ(CanExit(id), KODR_SUCCESS);
  EXPECT_EQ(CanExit(id), KODR_INVALID_ID);
}

}  // namespace
}  // namespace kodr
