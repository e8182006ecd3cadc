// kodr.dll against the Linux kodr-sim of scripts/wine-test.sh (wine_sim.conf): the
// devices come from the Windows registry, the board's driver from its TCP device path,
// the unit through RNX.DLL and Winsock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "kodr.h"
#include "support/eventually.h"
#include "support/library_messages.h"

namespace kodr::test {
namespace {

using namespace std::chrono_literals;

struct Channel {
  int16_t id;
  uint16_t channel;
};

class WindowsLibrary : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int16_t id : opened_) EXPECT_EQ(CanExit(id), KODR_SUCCESS);
  }
  int16_t Open(const char* name) {
    int16_t id = -1;
    EXPECT_EQ(CanInit(name, &id), KODR_SUCCESS) << name;
    opened_.push_back(id);
    return id;
  }
  // Both at 125 kbit/s with the time quanta of their own controllers.
  static void Connect(Channel c, bool unit) {
    const uint32_t r = unit ? CanSetCanTiming(c.id, c.channel, 125000, 11, 1, 4)
                            : CanSetCanTiming(c.id, c.channel, 125000, 240, 80, 80);
    ASSERT_EQ(r, KODR_SUCCESS);
    ASSERT_EQ(CanBusConnect(c.id, c.channel), KODR_SUCCESS);
  }
  // Sends `count` frames with identifiers from `firstId` and checks that `to` receives
  // them in order and intact. Every channel of the bus hears every frame, and a unit's
  // stream may still deliver frames of an earlier exchange, so others are passed over.
  static void Exchange(Channel from, Channel to, uint32_t count, uint32_t firstId) {
    Messages out(count);
    for (uint32_t k = 0; k < count; ++k) {
      out.ids[k] = firstId + k;
      out.lengths[k] = 8;
      for (uint32_t b = 0; b < 8; ++b) out.slot(k)[b] = static_cast<uint8_t>(k * 16 + b);
    }
    ASSERT_EQ(CanTransmit(from.id, from.channel, count, out.types.data(), out.ids.data(),
                          out.lengths.data(), out.data.data()),
              KODR_SUCCESS);
    uint32_t k = 0;
    for (int round = 0; round < 20 && k < count; ++round) {
      const Messages in = ReceiveAll(to.id, to.channel, 1);
      for (std::size_t i = 0; i < in.ids.size(); ++i) {
        if (in.ids[i] < firstId || in.ids[i] >= firstId + count) continue;
        ASSERT_LT(k, count);
        EXPECT_EQ(in.ids[i], firstId + k);
        EXPECT_EQ(in.lengths[i], 8);
        EXPECT_TRUE(std::equal(in.data.begin() + i * KODR_DATA_SLOT,
                               in.data.begin() + i * KODR_DATA_SLOT + 8, out.slot(k)))
            << k;
        ++k;
      }
    }
    EXPECT_EQ(k, count);
  }

  std::vector<int16_t> opened_;
};

TEST_F(WindowsLibrary, BoardAndUnitExchangeFramesBothWays) {
  const int16_t board = Open("CAN000");
  const int16_t unit = Open("NET000");
  ASSERT_NE(board, unit);
  for (uint16_t ch = 0; ch < 2; ++ch) {
    Connect({board, ch}, false);
    Connect({unit, ch}, true);
  }
  Exchange({board, 0}, {board, 1}, 5, 0x100);
  Exchange({board, 0}, {unit, 0}, 3, 0x200);
  Exchange({unit, 1}, {board, 0}, 3, 0x300);
  for (uint16_t ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(CanBusDisconnect(board, ch), KODR_SUCCESS);
    EXPECT_EQ(CanBusDisconnect(unit, ch), KODR_SUCCESS);
  }
}

TEST_F(WindowsLibrary, OnlyRegisteredNamesOpen) {
  int16_t id = 5;
  EXPECT_EQ(CanInit("CAN999", &id), KODR_UNKNOWN_DEVICE_NAME);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(CanInit("can000", &id), KODR_UNKNOWN_DEVICE_NAME);
}

std::atomic<int> boardCalls{0};
void CountBoardCall(int16_t, uint16_t eventType, uint16_t channel, void*) {
  if (eventType == KODR_EVENT_RECEIVED && channel == 1) ++boardCalls;
}

// The board's notification thread waits with an overlapped request on the driver's TCP
// connection; the answer must signal the slot's event.
TEST_F(WindowsLibrary, BoardNotificationCallsBackThroughTheOverlappedWait) {
  const int16_t board = Open("CAN000");
  for (uint16_t ch = 0; ch < 2; ++ch) Connect({board, ch}, false);
  ASSERT_EQ(CanNotifyEvent(board, 1, KODR_EVENT_RECEIVED, CountBoardCall, nullptr), KODR_SUCCESS);
  for (int round = 1; round <= 3; ++round) {
    Messages m(1);
    ASSERT_EQ(
        CanTransmit(board, 0, 1, m.types.data(), m.ids.data(), m.lengths.data(), m.data.data()),
        KODR_SUCCESS);
    EXPECT_TRUE(Eventually([&] { return boardCalls >= round; }))
        << boardCalls << " calls in round " << round;
    ReceiveAll(board, 1, 1);
  }
}

}  // namespace
}  // namespace kodr::test
