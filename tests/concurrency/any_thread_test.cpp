// Every exported function from any thread at any time: threads making random calls of
// the whole API on one device, closes and reopens among them. Any result code may come
// back; a crash, a hang or a sanitizer report may not, a callback never runs with
// another registration's user pointer, and the device works as before afterwards.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kodr.h"
#include "platform/system.h"
#include "sim/simulator.h"
#include "support/eventually.h"
#include "support/loopback.h"
#include "support/sim_in_process.h"
#include "support/temp_dir.h"

namespace kodr {
namespace {

constexpr int kThreads = 8;
constexpr std::uint32_t kStormMs = 3000;
constexpr std::uint32_t kTimeoutMs = 50;

std::atomic<int> mismatches{0};
std::atomic<int> callbacks{0};

// Two registrations, each with its own user pointer: a callback that sees the other's
// pointer was handed a torn registration.
int tagA = 0;
int tagB = 0;

void Drain(std::int16_t id, std::uint16_t channel) {
  std::array<std::uint32_t, 16> types{}, ids{}, errors{};
  std::array<std::uint16_t, 16> lengths{};
  std::array<std::uint8_t, 16 * 64> data{};
  std::array<std::uint64_t, 16> ticks{};
  std::uint32_t count = 16;
  CanReceive(id, channel, &count, types.data(), ids.data(), lengths.data(), data.data(),
             errors.data(), ticks.data());
}

void CallbackA(std::int16_t id, std::uint16_t, std::uint16_t channel, void* user) {
  if (user != &tagA) ++mismatches;
  ++callbacks;
  Drain(id, channel);
}

void CallbackB(std::int16_t id, std::uint16_t, std::uint16_t channel, void* user) {
  if (user != &tagB) ++mismatches;
  ++callbacks;
  Drain(id, channel);
}

bool IsResultCode(std::uint32_t code) {
  switch (code) {
#define KODR_KNOWN(value, name, en, ja) case value:
    KODR_RESULT_MAP(KODR_KNOWN)
#undef KODR_KNOWN
    return true;
    default:
      return code > 22000 && code < 22000 + 0x10000;  // transport results pass through
  }
}

// The parameter: the device the threads call.
class AnyThreadTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string text =
        "[board CAN000]\ndevice_id = 0\n[unit NET000]\ndevice_id = 1\naddress = " +
        test::OwnLoopbackText() + "\n";
    ASSERT_NO_FATAL_FAILURE(test::StartLibrarySimulator(text, dir_.Path("run"), dir_, simulator_));
    ASSERT_EQ(CanInit(GetParam(), &id_), KODR_SUCCESS);
    CanSetTimeout(id_, kTimeoutMs);
  }
  void TearDown() override {
    while (CanExit(id_) == KODR_SUCCESS) {
    }
    if (simulator_) simulator_->Stop();
  }

  // One random call of the whole API.
  std::uint32_t RandomCall(std::mt19937& random) {
    const auto channel = static_cast<std::uint16_t>(random() % 3);  // 2 is out of range
    std::uint32_t type = KODR_MSG_CAN;
    std::uint32_t canId = random() % 0x800;
    std::uint16_t length = 8;
    std::array<std::uint8_t, 64> slot{};
    std::uint32_t u1 = 0, u2 = 0, u3 = 0;
    std::uint16_t h1 = 0, h2 = 0, h3 = 0;
    std::int16_t s1 = 0, s2 = 0, s3 = 0;
    switch (random() % 16) {
      case 0:
      case 1:
        return CanTransmit(id_, channel, 1, &type, &canId, &length, slot.data());
      case 2:
        Drain(id_, channel);
        return KODR_SUCCESS;
      case 3:
        return CanBusConnect(id_, channel);
      case 4:
        return CanBusDisconnect(id_, channel);
      case 5:
        return random() % 2 == 0 ? CanNotifyEvent(id_, channel, 1, CallbackA, &tagA)
                                 : CanNotifyEvent(id_, channel, 1, CallbackB, &tagB);
      case 6:
        return CanStopNotifyEvent(id_, channel, 1);
      case 7:
        return CanGetChannelStatus(id_, channel, &s1, &s2, &s3);
      case 8:
        return CanSetTimeout(id_, kTimeoutMs);
      case 9:
        return CanGetTimeout(id_, &u1);
      case 10:
        return CanSetChannelAcceptance(id_, channel, 0, 0, 0);
      case 11:
        return CanGetChannelAcceptance(id_, channel, &u1, &u2, &u3);
      case 12: {
        // The reset brings back the 10 s transmit timeout, which would keep a board's
        // unacknowledged transmits (one at a time per board) waiting long after the storm.
        const std::uint32_t r = CanResetDevice(id_);
        CanSetTimeout(id_, kTimeoutMs);
        return r;
      }
      case 13:
        return CanGetCanTiming(id_, channel, &u1, &h1, &h2, &h3);
      case 14:
        return CanGetMaxChannels(id_, &h1, &h2);
      default: {
        // Closed and opened again while the others go on.
        CanExit(id_);
        std::int16_t again = -1;
        return CanInit(GetParam(), &again);
      }
    }
  }

  test::TempDir dir_;
  std::unique_ptr<sim::Simulator> simulator_;
  std::int16_t id_ = -1;
};

TEST_P(AnyThreadTest, RandomCallsFromManyThreadsLeaveTheDeviceWorking) {
  mismatches = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> strange{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<std::uint32_t>(t) * 7919u + 1u);
      while (!stop) {
        if (!IsResultCode(RandomCall(random))) ++strange;
      }
    });
  }
  platform::SleepMs(kStormMs);  // how long the storm lasts, not a wait for anything
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(strange, 0) << "calls answered with a code the library does not have";
  EXPECT_EQ(mismatches, 0) << "a callback ran with another registration's user pointer";

  // Afterwards the device is one device again: closed completely, opened afresh, and a
  // frame sent on one channel arrives on the other.
  while (CanExit(id_) == KODR_SUCCESS) {
  }
  EXPECT_EQ(CanExit(id_), KODR_INVALID_ID);
  ASSERT_EQ(CanInit(GetParam(), &id_), KODR_SUCCESS);
  CanResetDevice(id_);
  ASSERT_EQ(CanBusConnect(id_, 0), KODR_SUCCESS);
  ASSERT_EQ(CanBusConnect(id_, 1), KODR_SUCCESS);
  callbacks = 0;
  ASSERT_EQ(CanNotifyEvent(id_, 1, 1, CallbackA, &tagA), KODR_SUCCESS);
  std::uint32_t type = KODR_MSG_CAN;
  std::uint32_t canId = 0x123;
  std::uint16_t length = 1;
  std::array<std::uint8_t, 64> slot{0x5A};
  ASSERT_EQ(CanTransmit(id_, 0, 1, &type, &canId, &length, slot.data()), KODR_SUCCESS);
  EXPECT_TRUE(test::Eventually([] { return callbacks > 0; }))
      << "the notification of a frame after the storm";
  EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, AnyThreadTest, ::testing::Values("CAN000", "NET000"),
                         [](const auto& param) { return std::string(param.param); });

}  // namespace
}  // namespace kodr
