// The network unit path end to end: the exported functions of libkodr.so against the
// simulated unit and board of a Simulator of the test's own, over real sockets and the
// build's transport library. Each test case runs in a process of its own (one per test
// under ctest), so the library scans the test's own registry; each test puts its unit
// on a loopback address of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kodr.h"
#include "platform/library.h"
#include "platform/system.h"
#include "protocol/unit_map.h"
#include "sim/simulator.h"
#include "support/eventually.h"
#include "support/loopback.h"
#include "support/process_counts.h"
#include "support/sim_in_process.h"
#include "support/temp_dir.h"

namespace kodr {
namespace {

using test::Eventually;

// Messages as the caller's parallel arrays.
struct Messages {
  explicit Messages(std::size_t n = 170)
      : types(n), ids(n), lengths(n), data(n * 64), errors(n), ticks(n) {}
  std::vector<std::uint32_t> types, ids;
  std::vector<std::uint16_t> lengths;
  std::vector<std::uint8_t> data;
  std::vector<std::uint32_t> errors;
  std::vector<std::uint64_t> ticks;
  std::uint32_t count = 0;

  std::uint32_t Receive(std::int16_t id, std::uint16_t channel, std::uint32_t wanted = 170) {
    count = wanted;
    return CanReceive(id, channel, &count, types.data(), ids.data(), lengths.data(), data.data(),
                      errors.data(), ticks.data());
  }
};

std::uint32_t Send(std::int16_t id, std::uint16_t channel, std::uint32_t type, std::uint32_t canId,
                   std::vector<std::uint8_t> bytes = {}) {
  std::array<std::uint8_t, 64> slot{};
  std::copy(bytes.begin(), bytes.end(), slot.begin());
  const auto length = static_cast<std::uint16_t>(bytes.size());
  return CanTransmit(id, channel, 1, &type, &canId, &length, slot.data());
}

// Collects received messages of a channel until a bounded wait sees `n` of them.
std::vector<std::uint32_t> ReceiveIds(std::int16_t id, std::uint16_t channel, std::size_t n) {
  std::vector<std::uint32_t> ids;
  Messages m;
  Eventually([&] {
    if (m.Receive(id, channel) == KODR_SUCCESS) {
      ids.insert(ids.end(), m.ids.begin(), m.ids.begin() + m.count);
    }
    return ids.size() >= n;
  });
  return ids;
}

std::size_t Entries(const char* directory) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(directory, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// Sockets of this process connected to the stream ports of the unit at `address`, from
// the kernel's TCP table (a socket no longer held by any descriptor shows inode 0). The
// simulated unit's own ends of those connections, listed too, are not counted.
std::size_t StreamSockets(const std::array<std::uint8_t, 4>& address) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // column heads
  std::vector<std::string> ends;
  for (std::uint16_t port = 20528; port < 20532; ++port) {
    char end[16];
    std::snprintf(end, sizeof end, "%02X%02X%02X%02X:%04X", address[3], address[2], address[1],
                  address[0], port);
    ends.emplace_back(end);
  }
  const auto isEnd = [&](const std::string& e) {
    return std::find(ends.begin(), ends.end(), e) != ends.end();
  };
  std::size_t n = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (isEnd(remote) && !isEnd(local) && inode != "0") ++n;
  }
  return n;
}

class UnitPathTest : public ::testing::Test {
 protected:
  // Starts board CAN000 and unit NET000 (at the test's own address), both channels of
  // each on one bus, and points the library at their registry.
  void Start(const std::string& unitExtra = "") {
    const std::string text =
        "[board CAN000]\ndevice_id = 0\n[unit NET000]\ndevice_id = 1\naddress = " +
        test::DottedText(address_) + "\n" + unitExtra;
    ASSERT_NO_FATAL_FAILURE(StartLibrarySimulator(text, dir_.Path("run"), dir_, simulator_));
  }
  void OpenUnit() { ASSERT_EQ(CanInit("NET000", &unit_), KODR_SUCCESS); }
  void OpenBoth() {
    ASSERT_EQ(CanInit("CAN000", &board_), KODR_SUCCESS);
    ASSERT_EQ(CanBusConnect(board_, 0), KODR_SUCCESS);
    OpenUnit();
  }
  sim::SimUnit& Unit() { return *simulator_->unit("NET000"); }

  void TearDown() override {
    if (unit_ >= 0) CanExit(unit_);
    if (board_ >= 0) CanExit(board_);
    if (simulator_) simulator_->Stop();
  }

  test::TempDir dir_;
  std::unique_ptr<sim::Simulator> simulator_;
  const test::LoopbackAddress address_ = test::OwnLoopback();
  std::int16_t unit_ = -1;
  std::int16_t board_ = -1;
};

TEST_F(UnitPathTest, OpenReadsTheUnitAndCloseCountsOpens) {
  Start();
  OpenUnit();
  std::int16_t again = -1;
  EXPECT_EQ(CanInit("NET000", &again), KODR_SUCCESS);
  EXPECT_EQ(again, unit_);

  std::uint16_t first = 0, second = 9;
  EXPECT_EQ(CanGetMaxChannels(unit_, &first, &second), KODR_SUCCESS);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 0);
  std::int32_t v1 = 0, v2 = 7, v3 = 8;
  EXPECT_EQ(CanGetCurrentDeviceInfo(unit_, 1, &v1, &v2, &v3), KODR_SUCCESS);
  EXPECT_EQ(v1, sim::SimUnit::kBoardRevision);
  EXPECT_EQ(v2, 7);
  EXPECT_EQ(CanGetCurrentDeviceInfo(unit_, 2, &v1, nullptr, nullptr), KODR_SUCCESS);
  EXPECT_EQ(v1, sim::SimUnit::kFirmwareVersion);
  EXPECT_EQ(CanGetCurrentDeviceInfo(unit_, 0, &v1, nullptr, nullptr), KODR_INFO_TYPE_INVALID);
  char s1[50], s2[50];
  std::memset(s1, 'x', sizeof s1);
  std::memset(s2, 'y', sizeof s2);
  EXPECT_EQ(CanGetCurrentDeviceStrings(unit_, 0, s1, s2, nullptr), KODR_SUCCESS);
  EXPECT_EQ(std::string(s1, 14), "0123456789ABCx");
  EXPECT_EQ(s2[0], 'y');

  EXPECT_EQ(CanExit(unit_), KODR_SUCCESS);  // still open for the second user
  EXPECT_EQ(CanGetMaxChannels(unit_, &first, &second), KODR_SUCCESS);
  EXPECT_EQ(CanExit(unit_), KODR_SUCCESS);
  EXPECT_EQ(CanExit(unit_), KODR_INVALID_ID);
  unit_ = -1;
}

TEST_F(UnitPathTest, UnitThatIsNotTheRegisteredOneIsRefused) {
  // The registry says product 0x84; the unit at the address answers 0x83.
  Start("product = 0x83\n");
  ASSERT_EQ(test::PointLibraryAt("[unit NET000]\ndevice_id = 1\naddress = " +
                                     test::DottedText(address_) + "\nproduct = 0x84\n",
                                 dir_.Path("run"), dir_.Path("registry.reg")),
            "");
  std::int16_t id = -1;
  EXPECT_EQ(CanInit("NET000", &id), KODR_DEVICE_MISMATCH);
  EXPECT_EQ(CanGetMaxChannels(1, nullptr, nullptr), KODR_INVALID_ID);
}

TEST_F(UnitPathTest, ConfigurationRoundTrips) {
  Start();
  OpenUnit();
  std::uint32_t bitrate = 0;
  std::uint16_t tseg1 = 0, sjw = 0, tseg2 = 0;
  EXPECT_EQ(CanSetCanTiming(unit_, 1, 500000, 13, 2, 2), KODR_SUCCESS);
  EXPECT_EQ(CanGetCanTiming(unit_, 1, &bitrate, &tseg1, &sjw, &tseg2), KODR_SUCCESS);
  EXPECT_EQ(bitrate, 500000u);
  EXPECT_EQ(tseg1, 13);
  EXPECT_EQ(sjw, 2);
  EXPECT_EQ(tseg2, 2);
  EXPECT_EQ(CanSetCanTiming(unit_, 1, 125000, 4, 1, 5), KODR_TSEG2_RANGE);
  EXPECT_EQ(CanSetCanFdTiming(unit_, 0, 500000, 13, 2, 2, 2000000, 5, 1, 2), KODR_NOT_SUPPORTED);

  std::uint32_t typeMask = 0, idMask = 0, idCode = 0;
  EXPECT_EQ(CanSetChannelAcceptance(unit_, 0, 0x30, 0x7F0, 0x120), KODR_SUCCESS);
  EXPECT_EQ(CanGetChannelAcceptance(unit_, 0, &typeMask, &idMask, &idCode), KODR_SUCCESS);
  EXPECT_EQ(typeMask, 0x30u);
  EXPECT_EQ(idMask, 0x7F0u);
  EXPECT_EQ(idCode, 0x120u);
  EXPECT_EQ(CanSetChannelAcceptance(unit_, 0, 0x02, 0, 0), KODR_MESSAGE_TYPE_RANGE);

  std::uint32_t ms = 0;
  EXPECT_EQ(CanSetTimeout(unit_, 9), KODR_TIMEOUT_RANGE);
  EXPECT_EQ(CanSetTimeout(unit_, 60000), KODR_SUCCESS);
  EXPECT_EQ(CanGetTimeout(unit_, &ms), KODR_SUCCESS);
  EXPECT_EQ(ms, 60000u);
  EXPECT_EQ(CanSetMonitorMode(unit_, 0, 2), KODR_MONITOR_MODE_RANGE);
  EXPECT_EQ(CanSetMonitorMode(unit_, 2, 0), KODR_CHANNEL_RANGE);

  std::int16_t status = -1, tx = -1, rx = -1;
  EXPECT_EQ(CanGetChannelStatus(unit_, 0, &status, &tx, &rx), KODR_SUCCESS);
  EXPECT_EQ(status, 0);

  Unit().FailNextStatus(sim::StatusPoint::kCommand, sim::kCommandOutOfRange);
  EXPECT_EQ(CanSetCanTiming(unit_, 0, 125000, 11, 1, 4), KODR_DEVICE_ACCESS);
  Unit().RefuseNextTransport(2);
  EXPECT_EQ(CanGetCanTiming(unit_, 0, &bitrate, &tseg1, &sjw, &tseg2), 22002u);
  EXPECT_EQ(CanSetCanTiming(unit_, 0, 125000, 11, 1, 4), KODR_SUCCESS);

  // Settings that cannot change on the bus.
  ASSERT_EQ(CanBusConnect(unit_, 0), KODR_SUCCESS);
  EXPECT_EQ(CanBusConnect(unit_, 0), KODR_BUS_ON);
  EXPECT_EQ(CanSetCanTiming(unit_, 0, 125000, 11, 1, 4), KODR_BUS_ON);
  EXPECT_EQ(CanSetMonitorMode(unit_, 0, 1), KODR_BUS_ON);
  EXPECT_EQ(CanSetChannelAcceptance(unit_, 0, 0, 0, 0), KODR_BUS_ON);
  EXPECT_EQ(CanSetTimeout(unit_, 10), KODR_SUCCESS);
  EXPECT_EQ(CanBusDisconnect(unit_, 0), KODR_SUCCESS);
  EXPECT_EQ(CanBusDisconnect(unit_, 0), KODR_SUCCESS);
  EXPECT_EQ(CanSetMonitorMode(unit_, 0, 1), KODR_SUCCESS);
}

TEST_F(UnitPathTest, FramesCrossBothWaysThroughTheFilters) {
  Start();
  OpenBoth();
  // Only 0x12x, and no extended frames.
  ASSERT_EQ(CanSetChannelAcceptance(unit_, 0, KODR_MSG_EXTENDED, 0x7F0, 0x120), KODR_SUCCESS);
  ASSERT_EQ(CanBusConnect(unit_, 0), KODR_SUCCESS);

  EXPECT_EQ(Send(board_, 0, KODR_MSG_CAN, 0x200, {9}), KODR_SUCCESS);
  EXPECT_EQ(Send(board_, 0, KODR_MSG_CAN | KODR_MSG_EXTENDED, 0x121, {9}), KODR_SUCCESS);
  EXPECT_EQ(Send(board_, 0, KODR_MSG_CAN, 0x123, {1, 2, 3}), KODR_SUCCESS);
  Messages m;
  ASSERT_TRUE(Eventually([&] { return m.Receive(unit_, 0) == KODR_SUCCESS && m.count > 0; }));
  ASSERT_EQ(m.count, 1u);
  EXPECT_EQ(m.ids[0], 0x123u);
  EXPECT_EQ(m.types[0], KODR_MSG_CAN);
  EXPECT_EQ(m.lengths[0], 3);
  EXPECT_EQ(m.data[2], 3);
  EXPECT_EQ(m.errors[0], 0u);
  EXPECT_EQ(m.Receive(unit_, 0), KODR_SUCCESS);
  EXPECT_EQ(m.count, 0u);

  EXPECT_EQ(Send(unit_, 0, KODR_MSG_CAN, 0x321, {4, 5}), KODR_SUCCESS);
  EXPECT_EQ(Send(unit_, 0, KODR_MSG_CAN | KODR_MSG_EXTENDED, 0x1ABCDEF, {6}), KODR_SUCCESS);
  EXPECT_EQ(ReceiveIds(board_, 0, 2), (std::vector<std::uint32_t>{0x321, 0x1ABCDEF}));

  EXPECT_EQ(Send(unit_, 1, KODR_MSG_CAN, 0x1), KODR_BUS_NOT_CONNECTED);
  EXPECT_EQ(Send(unit_, 0, KODR_MSG_CAN, 0x800), KODR_CAN_ID_RANGE);
}

void CountingCallback(std::int16_t id, std::uint16_t eventType, std::uint16_t channel, void* user) {
  auto* received = static_cast<std::atomic<std::uint32_t>*>(user);
  Messages m;
  if (eventType == KODR_EVENT_RECEIVED && m.Receive(id, channel) == KODR_SUCCESS) {
    *received += m.count;
  }
}

TEST_F(UnitPathTest, NotificationCallbackReceivesOnTheChannel) {
  Start();
  OpenBoth();
  std::atomic<std::uint32_t> received{0};
  EXPECT_EQ(CanNotifyEvent(unit_, 0, 1, nullptr, nullptr), KODR_INVALID_BUFFER);
  EXPECT_EQ(CanNotifyEvent(unit_, 2, 1, CountingCallback, &received), KODR_CHANNEL_RANGE);
  ASSERT_EQ(CanNotifyEvent(unit_, 1, 1, CountingCallback, &received), KODR_SUCCESS);
  ASSERT_EQ(CanBusConnect(unit_, 1), KODR_SUCCESS);
  for (std::uint32_t i = 0; i < 5; ++i) {
    ASSERT_EQ(Send(board_, 0, KODR_MSG_CAN, 0x100 + i), KODR_SUCCESS);
  }
  EXPECT_TRUE(Eventually([&] { return received == 5; }));
  EXPECT_EQ(CanStopNotifyEvent(unit_, 1, 1), KODR_SUCCESS);
  ASSERT_EQ(Send(board_, 0, KODR_MSG_CAN, 0x200), KODR_SUCCESS);
  EXPECT_EQ(ReceiveIds(unit_, 1, 1), std::vector<std::uint32_t>{0x200});
  EXPECT_EQ(received, 5u);
}

// What a callback saw: how often it was called, what it took and the thread it ran on.
struct CallbackLog {
  explicit CallbackLog(bool taking) : reads(taking) {}
  const bool reads;  // takes what the ring holds, or leaves it there
  std::atomic<std::uint32_t> calls{0};
  std::atomic<std::uint32_t> received{0};
  std::atomic<std::uint32_t> thread{0};
};

void LoggingCallback(std::int16_t id, std::uint16_t eventType, std::uint16_t channel, void* user) {
  auto& log = *static_cast<CallbackLog*>(user);
  log.thread = platform::ThreadId();
  ++log.calls;
  Messages m;
  if (log.reads && eventType == KODR_EVENT_RECEIVED && m.Receive(id, channel) == KODR_SUCCESS) {
    log.received += m.count;
  }
}

// A ring nobody reads is reported again and again; a callback registered later for
// records that are waiting already is called without anything new arriving.
TEST_F(UnitPathTest, WaitingRecordsAreReportedUntilTakenEvenToALaterCallback) {
  Start();
  OpenBoth();
  ASSERT_EQ(CanBusConnect(unit_, 0), KODR_SUCCESS);
  ASSERT_EQ(CanBusConnect(unit_, 1), KODR_SUCCESS);
  CallbackLog first(true), leaving(false), later(true);
  ASSERT_EQ(CanNotifyEvent(unit_, 0, 1, LoggingCallback, &first), KODR_SUCCESS);
  ASSERT_EQ(CanNotifyEvent(unit_, 1, 1, LoggingCallback, &leaving), KODR_SUCCESS);
  ASSERT_EQ(Send(board_, 0, KODR_MSG_CAN, 0x100), KODR_SUCCESS);
  EXPECT_TRUE(Eventually([&] { return leaving.calls >= 5; })) << leaving.calls << " calls";
  ASSERT_EQ(CanStopNotifyEvent(unit_, 1, 1), KODR_SUCCESS);
  // A round that reports channel 0 alone, after which the thread has nothing to do.
  ASSERT_EQ(Send(board_, 0, KODR_MSG_CAN, 0x101), KODR_SUCCESS);
  ASSERT_TRUE(Eventually([&] { return first.received == 2; }));
  ASSERT_EQ(CanNotifyEvent(unit_, 1, 1, LoggingCallback, &later), KODR_SUCCESS);
  EXPECT_TRUE(Eventually([&] { return later.received == 2; })) << later.received << " taken";
}

// Connected, notified and quiet: the stream goes on asking the unit, but neither a
// callback nor the notification thread's wake-up follows.
TEST_F(UnitPathTest, QuietNotifiedChannelsCostNoWakeUps) {
  Start();
  OpenBoth();
  ASSERT_EQ(CanBusConnect(unit_, 0), KODR_SUCCESS);
  ASSERT_EQ(CanBusConnect(unit_, 1), KODR_SUCCESS);
  CallbackLog log(true);
  ASSERT_EQ(CanNotifyEvent(unit_, 0, 1, LoggingCallback, &log), KODR_SUCCESS);
  ASSERT_EQ(CanNotifyEvent(unit_, 1, 1, LoggingCallback, &log), KODR_SUCCESS);
  ASSERT_EQ(Send(board_, 0, KODR_MSG_CAN, 0x100), KODR_SUCCESS);  // shows the thread
  ASSERT_TRUE(Eventually([&] { return log.received == 2; }));
  const auto before = test::ContextSwitches(log.thread);
  if (!before) GTEST_SKIP() << "the kernel does not count a thread's sleeps";
  const std::uint32_t calls = log.calls;
  // A thread that looked every 100 ms would wake 10 times.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto after = test::ContextSwitches(log.thread);
  ASSERT_TRUE(after.has_value());
  EXPECT_LE(*after - *before, 4u);
  EXPECT_EQ(log.calls, calls);
}

TEST_F(UnitPathTest, RefusedOrLateAnswersAndTheNextCallWorks) {
  Start();
  OpenBoth();
  ASSERT_EQ(CanBusConnect(unit_, 0), KODR_SUCCESS);

  Unit().FailNextStatus(sim::StatusPoint::kTransmit, sim::kTransmitNotAcknowledged);
  EXPECT_EQ(Send(unit_, 0, KODR_MSG_CAN, 0x10), KODR_TIMEOUT);
  EXPECT_EQ(Send(unit_, 0, KODR_MSG_CAN, 0x11), KODR_SUCCESS);

  ASSERT_EQ(CanSetTimeout(unit_, 1000), KODR_SUCCESS);
  Unit().SetAnswerDelay(300);  // inside the first of the (1000 + 1000) / 3 ms waits
  EXPECT_EQ(Send(unit_, 0, KODR_MSG_CAN, 0x12), KODR_SUCCESS);
  Unit().SetAnswerDelay(0);

  ASSERT_EQ(CanSetTimeout(unit_, 10), KODR_SUCCESS);
  Unit().SetSilent(true);
  EXPECT_EQ(Send(unit_, 0, KODR_MSG_CAN, 0x13), KODR_TRANSPORT_TIMEOUT);
  Unit().SetSilent(false);
  EXPECT_EQ(Send(unit_, 0, KODR_MSG_CAN, 0x14), KODR_SUCCESS);
  EXPECT_EQ(ReceiveIds(board_, 0, 3), (std::vector<std::uint32_t>{0x11, 0x12, 0x14}));

  ASSERT_EQ(CanBusDisconnect(unit_, 0), KODR_SUCCESS);
  // A connect whose stream start fails is rolled back whole: nothing is sent meanwhile,
  // and the next connect starts afresh.
  Unit().FailNextStatus(sim::StatusPoint::kStreamStart, 1);
  EXPECT_EQ(CanBusConnect(unit_, 0), KODR_FRAME_FORMAT_RANGE);
  EXPECT_EQ(Send(unit_, 0, KODR_MSG_CAN, 0x76), KODR_BUS_NOT_CONNECTED);
  EXPECT_EQ(CanBusConnect(unit_, 0), KODR_SUCCESS);
  ASSERT_EQ(Send(board_, 0, KODR_MSG_CAN, 0x77), KODR_SUCCESS);
  EXPECT_EQ(ReceiveIds(unit_, 0, 1), std::vector<std::uint32_t>{0x77});
}

// A unit that closes the channel's connections: the lost stream is reported once, the
// channel comes back by itself, and a disconnect and connect of its own still work.
TEST_F(UnitPathTest, UnitThatClosesItsConnectionsComesBack) {
  Start();
  OpenBoth();
  ASSERT_EQ(CanSetTimeout(unit_, 60000), KODR_SUCCESS);
  ASSERT_EQ(CanBusConnect(unit_, 0), KODR_SUCCESS);
  Unit().CloseConnections(0);
  Messages m;
  ASSERT_TRUE(Eventually([&] { return m.Receive(unit_, 0) == KODR_TRANSPORT_TIMEOUT; }));
  EXPECT_EQ(m.count, 0u);
  EXPECT_TRUE(Eventually([&] { return Send(unit_, 0, KODR_MSG_CAN, 0x10) == KODR_SUCCESS; }));
  // Frames sent before the stream is back may be lost; that is what the report said.
  EXPECT_TRUE(Eventually([&] {
    Send(board_, 0, KODR_MSG_CAN, 0x11);
    return m.Receive(unit_, 0) == KODR_SUCCESS && m.count > 0 && m.ids[0] == 0x11;
  }));
  EXPECT_EQ(CanBusDisconnect(unit_, 0), KODR_SUCCESS);
  ASSERT_EQ(CanBusConnect(unit_, 0), KODR_SUCCESS);
  EXPECT_EQ(Send(unit_, 0, KODR_MSG_CAN, 0x12), KODR_SUCCESS);
  ASSERT_EQ(Send(board_, 0, KODR_MSG_CAN, 0x13), KODR_SUCCESS);
  EXPECT_EQ(ReceiveIds(unit_, 0, 1), std::vector<std::uint32_t>{0x13});
}

TEST_F(UnitPathTest, OverflowsAreReportedOnceAndNothingIsDroppedSilently) {
  Start();
  OpenBoth();
  ASSERT_EQ(CanBusConnect(unit_, 0), KODR_SUCCESS);
  Messages m;

  // The unit reports its own loss.
  Unit().ReportOverflow(0);
  ASSERT_TRUE(Eventually([&] { return m.Receive(unit_, 0) == KODR_RECEIVE_OVERFLOW; }));
  EXPECT_EQ(m.Receive(unit_, 0), KODR_SUCCESS);
  EXPECT_EQ(m.count, 0u);

  // An answer announcing more records than an answer holds.
  Unit().OversizeNextAnswer(0, 300);
  ASSERT_TRUE(Eventually([&] { return m.Receive(unit_, 0) == KODR_RECEIVE_OVERFLOW; }));
  EXPECT_EQ(m.Receive(unit_, 0), KODR_SUCCESS);
  EXPECT_EQ(m.count, 0u);

  // A status record of the unit's receive buffer overflowing, between two frames.
  ASSERT_EQ(Send(board_, 0, KODR_MSG_CAN, 0x2), KODR_SUCCESS);
  ASSERT_EQ(ReceiveIds(unit_, 0, 1), std::vector<std::uint32_t>{0x2});
  Unit().QueueStatusRecord(0, 0x08, {0, 0, 0x04, 0x19, 0, 0, 0, 0});
  Unit().QueueStatusRecord(0, 0x40, {});
  ASSERT_TRUE(Eventually([&] { return m.Receive(unit_, 0) == KODR_SUCCESS && m.count > 0; }));
  ASSERT_EQ(m.count, 1u);
  EXPECT_EQ(m.types[0], 0u);
  EXPECT_EQ(m.errors[0], 4u);

  // The ring itself: more frames than it holds while nobody receives. Whatever is not
  // delivered must have been reported.
  constexpr std::uint32_t kBurst = 90;
  constexpr std::uint32_t kBursts = 48;
  std::vector<std::uint32_t> types(kBurst, KODR_MSG_CAN), ids(kBurst, 0x3);
  std::vector<std::uint16_t> lengths(kBurst, 0);
  std::vector<std::uint8_t> data(kBurst * 64);
  for (std::uint32_t i = 0; i < kBursts; ++i) {
    ASSERT_EQ(CanTransmit(board_, 0, kBurst, types.data(), ids.data(), lengths.data(), data.data()),
              KODR_SUCCESS);
  }
  platform::SleepMs(200);  // lets the ring fill; the outcome is checked either way
  std::uint32_t delivered = 0;
  bool reported = false;
  Eventually([&] {
    const std::uint32_t r = m.Receive(unit_, 0);
    reported = reported || r == KODR_RECEIVE_OVERFLOW;
    delivered += m.count;
    return reported || delivered == kBurst * kBursts;
  });
  EXPECT_TRUE(reported || delivered == kBurst * kBursts) << delivered;
  EXPECT_LE(delivered, kBurst * kBursts);
}

TEST_F(UnitPathTest, ChannelOwnedElsewhereIsNotTaken) {
  Start("owner_grace_ms = 3600000\n");
  OpenUnit();
  // Another host's claim on channel 1, written straight into the unit.
  auto rnx = platform::DynamicLibrary::Open(KODR_RNX_PATH);
  ASSERT_TRUE(rnx);
  using OpenFn = std::uint16_t (*)(const void*, std::uint16_t, std::uint8_t*);
  using WriteFn = std::uint16_t (*)(std::uint16_t, std::uint32_t, std::uint32_t, const void*);
  using CloseFn = std::uint16_t (*)(std::uint16_t);
  const auto open = reinterpret_cast<OpenFn>(rnx->Symbol("RNX_Open"));
  const auto write = reinterpret_cast<WriteFn>(rnx->Symbol("RNX_Write"));
  const auto close = reinterpret_cast<CloseFn>(rnx->Symbol("RNX_Close"));
  std::uint8_t reserved = 0;
  const std::uint16_t handle = open(address_.data(), 5000, &reserved);
  ASSERT_NE(handle, 0);
  // Process 1234 of host 10.1.2.3, whose life this host cannot tell.
  const std::array<std::uint8_t, 16> claim = {0xD2, 0x04, 0, 0, 3,    2,    1, 10,
                                              0x10, 0x27, 0, 0, 0x60, 0xEA, 0, 0};
  ASSERT_EQ(write(handle, protocol::unit::OwnerAddress(1), 16, claim.data()), 0);
  close(handle);

  EXPECT_EQ(CanBusConnect(unit_, 1), KODR_IN_USE_BY_OTHER_PROCESS);
  EXPECT_EQ(CanResetDevice(unit_), KODR_IN_USE_BY_OTHER_PROCESS);
  EXPECT_EQ(CanBusConnect(unit_, 0), KODR_SUCCESS);
}

// Disconnect, reset and close while frames pour in: every thread and socket of the
// unit path ends.
enum class Way { kDisconnect, kReset, kExit };

void PrintTo(Way way, std::ostream* os) {
  *os << (way == Way::kDisconnect ? "Disconnect" : way == Way::kReset ? "Reset" : "Exit");
}

std::uint32_t EndBy(Way way, std::int16_t id) {
  switch (way) {
    case Way::kDisconnect: {
      const std::uint32_t a = CanBusDisconnect(id, 0);
      const std::uint32_t b = CanBusDisconnect(id, 1);
      return a != 0 ? a : b;
    }
    case Way::kReset:
      return CanResetDevice(id);
    case Way::kExit:
      return CanExit(id);
  }
  return KODR_RESOURCE;
}

class TeardownTest : public UnitPathTest, public ::testing::WithParamInterface<Way> {};

void IgnoringCallback(std::int16_t, std::uint16_t, std::uint16_t, void*) {}

TEST_P(TeardownTest, EndsEveryThreadAndSocketDuringHeavyTraffic) {
  if (Entries("/proc/self/task") == 0) GTEST_SKIP() << "no /proc to count threads in";
  Start();
  OpenBoth();
  ASSERT_EQ(CanNotifyEvent(unit_, 0, 1, IgnoringCallback, nullptr), KODR_SUCCESS);
  // The notification thread belongs to the device and stays until its close.
  const std::size_t threads = Entries("/proc/self/task") - (GetParam() == Way::kExit ? 1 : 0);
  ASSERT_EQ(CanBusConnect(unit_, 0), KODR_SUCCESS);
  ASSERT_EQ(CanBusConnect(unit_, 1), KODR_SUCCESS);
  // Sockets of the steps before may still be on their way out.
  ASSERT_TRUE(Eventually([&] { return StreamSockets(address_) == 4u; }))
      << StreamSockets(address_) << " stream sockets";

  // Once the unit has left the bus nobody acknowledges the board's frames; a short
  // transmit time-out keeps the traffic loop from waiting long for that.
  ASSERT_EQ(CanSetTimeout(board_, 50), KODR_SUCCESS);
  std::atomic<bool> stop{false};
  std::thread traffic([&] {
    std::vector<std::uint32_t> types(90, KODR_MSG_CAN), ids(90, 0x55);
    std::vector<std::uint16_t> lengths(90, 8);
    std::vector<std::uint8_t> data(90 * 64);
    while (!stop) {
      CanTransmit(board_, 0, 90, types.data(), ids.data(), lengths.data(), data.data());
      platform::SleepMs(1);  // board transmits hold the library mutex of every process
    }
  });
  Messages m;
  ASSERT_TRUE(Eventually([&] { return m.Receive(unit_, 0) == KODR_SUCCESS && m.count > 0; }));
  EXPECT_EQ(EndBy(GetParam(), unit_), KODR_SUCCESS);
  if (GetParam() == Way::kExit) unit_ = -1;
  stop = true;
  traffic.join();

  EXPECT_TRUE(Eventually([&] { return Entries("/proc/self/task") <= threads; }))
      << Entries("/proc/self/task") << " threads, " << threads << " before";
  EXPECT_TRUE(Eventually([&] { return StreamSockets(address_) == 0; }))
      << StreamSockets(address_) << " stream sockets left";
  if (unit_ >= 0) {
    EXPECT_EQ(Send(unit_, 0, KODR_MSG_CAN, 0x1), KODR_BUS_NOT_CONNECTED);
    EXPECT_EQ(CanBusConnect(unit_, 0), KODR_SUCCESS);  // and the channel can be used again
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, TeardownTest,
                         ::testing::Values(Way::kDisconnect, Way::kReset, Way::kExit),
                         [](const auto& param) {
                           std::ostringstream name;
                           PrintTo(param.param, &name);
                           return name.str();
                         });

}  // namespace
}  // namespace kodr
