// kodr-sim, the board's driver and the unit at once, killed in the middle of traffic:
// every call comes back with a result code within its bound, and once the simulator
// runs again the devices close, open and carry frames as before.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "fault/fault_support.h"
#include "support/devices.h"
#include "support/loopback.h"

namespace kodr::test {
namespace {

std::string Config() {
  return "[board CAN000]\ndevice_id = 0\n[unit NET000]\ndevice_id = 1\naddress = " +
         OwnLoopbackText() + "\n";
}

std::atomic<int> callbacks{0};
void Count(std::int16_t, std::uint16_t, std::uint16_t, void*) {
  ++callbacks;
}

// Every exported call that takes the device, each within its bound; the results are
// whatever the dead hardware makes them, and transmits must not claim success.
void CallEverything(std::int16_t id, bool unit) {
  const std::string who = unit ? "unit " : "board ";
  StampedSender sender(7);
  EXPECT_NE(Within(who + "CanTransmit", [&] { return sender.Send(id, 0, 3); }), KODR_SUCCESS);
  TallyReceiver receiver(8);
  Within(who + "CanReceive", [&] { return receiver.Poll(id, 1); });
  Within(who + "CanGetChannelStatus", [&] {
    std::int16_t status = 0, tx = 0, rx = 0;
    return CanGetChannelStatus(id, 0, &status, &tx, &rx);
  });
  Within(who + "CanGetCanTiming", [&] {
    std::uint32_t bitrate = 0;
    std::uint16_t a = 0, b = 0, c = 0;
    return CanGetCanTiming(id, 1, &bitrate, &a, &b, &c);
  });
  Within(who + "CanSetChannelAcceptance", [&] { return CanSetChannelAcceptance(id, 1, 0, 0, 0); });
  Within(who + "CanSetMonitorMode", [&] { return CanSetMonitorMode(id, 1, 0); });
  Within(who + "CanSetTimeout", [&] { return CanSetTimeout(id, 100); });
  Within(who + "CanGetMaxChannels", [&] {
    std::uint16_t first = 0, second = 0;
    return CanGetMaxChannels(id, &first, &second);
  });
  Within(who + "CanGetCurrentDeviceInfo", [&] {
    std::int32_t v = 0;
    return CanGetCurrentDeviceInfo(id, 2, &v, nullptr, nullptr);
  });
  Within(who + "CanNotifyEvent", [&] { return CanNotifyEvent(id, 0, 1, Count, nullptr); });
  Within(who + "CanStopNotifyEvent", [&] { return CanStopNotifyEvent(id, 0, 1); });
  Within(who + "CanResetDeviceTickCount", [&] { return CanResetDeviceTickCount(id); });
  Within(who + "CanBusDisconnect", [&] { return CanBusDisconnect(id, 1); });
  Within(who + "CanBusConnect", [&] { return CanBusConnect(id, 1); });
  Within(who + "CanResetDevice", [&] { return CanResetDevice(id); });
}

TEST(SimKilled, EveryCallReturnsWithinItsBoundAndTheDevicesWorkAfterARestart) {
  SimProcess sim(Config());
  ASSERT_TRUE(sim.Start());
  sim.PointLibraryAtIt();
  const std::int16_t board = test::Open("CAN000");
  const std::int16_t unit = test::Open("NET000");
  for (std::uint16_t channel = 0; channel < 2; ++channel) {
    test::Connect(board, channel, false);
    test::Connect(unit, channel, true);
  }
  ASSERT_EQ(CanNotifyEvent(board, 1, 1, Count, nullptr), KODR_SUCCESS);
  ASSERT_EQ(CanNotifyEvent(unit, 1, 1, Count, nullptr), KODR_SUCCESS);

  // Both devices send on channel 0 and receive on channel 1 until the hardware dies.
  std::atomic<bool> stop{false};
  std::array<std::atomic<int>, 2> failedSends{};
  std::vector<std::thread> traffic;
  for (const auto& [id, source] : {std::pair{board, 0u}, std::pair{unit, 1u}}) {
    traffic.emplace_back([&stop, &failedSends, id = id, source = source] {
      StampedSender sender(source);
      while (!stop) {
        if (sender.Send(id, 0, source == 0 ? KODR_MAX_TRANSMIT : 8) != KODR_SUCCESS) {
          ++failedSends[source];
        }
      }
    });
    traffic.emplace_back([&stop, id = id] {
      TallyReceiver receiver(2);
      while (!stop) {
        receiver.Poll(id, 1);
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ASSERT_TRUE(Eventually([] { return callbacks > 0; })) << "no traffic before the kill";
  const int boardFailed = failedSends[0];
  const int unitFailed = failedSends[1];
  sim.Kill();
  // Both devices' traffic runs into the dead hardware before it stops.
  EXPECT_TRUE(Eventually([&] {
    return failedSends[0] > boardFailed && failedSends[1] > unitFailed;
  })) << "the traffic never met the dead hardware";
  stop = true;
  Within("the traffic's calls", [&] {
    for (auto& t : traffic) t.join();
    return 0;
  });

  CallEverything(board, false);
  CallEverything(unit, true);

  ASSERT_TRUE(sim.Start());
  // A close that could not reach the dead hardware leaves its open count behind, so a
  // device may take a further close; either way it closes within its bound.
  for (const std::int16_t id : {board, unit}) {
    Within("CanExit after the restart", [&] {
      while (CanExit(id) != KODR_INVALID_ID) {
      }
      return 0;
    });
  }

  const std::int16_t board2 = test::Open("CAN000");
  const std::int16_t unit2 = test::Open("NET000");
  test::Connect(board2, 0, false);
  test::Connect(unit2, 0, true);
  StampedSender fromBoard(0), fromUnit(1);
  ASSERT_EQ(fromBoard.Send(board2, 0, 5), KODR_SUCCESS);
  ASSERT_EQ(fromUnit.Send(unit2, 0, 5), KODR_SUCCESS);
  const std::vector<std::uint64_t> boardSent{5, 0}, unitSent{0, 5};
  TallyReceiver atUnit(2), atBoard(2);
  EXPECT_TRUE(atUnit.Drain(unit2, 0, boardSent));
  EXPECT_TRUE(atBoard.Drain(board2, 0, unitSent));
  EXPECT_EQ(atUnit.Close(boardSent).received, 5u);
  EXPECT_EQ(atBoard.Close(unitSent).received, 5u);
  EXPECT_EQ(Within("CanExit", [&] { return CanExit(board2); }), KODR_SUCCESS);
  EXPECT_EQ(Within("CanExit", [&] { return CanExit(unit2); }), KODR_SUCCESS);
}

// A unit channel whose simulator dies reports the loss of its stream at a receive,
// once, and comes back by itself when the simulator runs again: frames flow with no
// disconnect and connect of the channel.
TEST(SimKilled, AUnitChannelReportsItsLostStreamOnceAndComesBackByItself) {
  SimProcess sim(Config());
  ASSERT_TRUE(sim.Start());
  sim.PointLibraryAtIt();
  std::int16_t board = test::Open("CAN000");
  const std::int16_t unit = test::Open("NET000");
  test::Connect(board, 0, false);
  test::Connect(unit, 0, true);
  StampedSender fromBoard(0);
  TallyReceiver atUnit(2);
  ASSERT_EQ(fromBoard.Send(board, 0, 5), KODR_SUCCESS);
  ASSERT_TRUE(atUnit.Drain(unit, 0, {5, 0}));

  sim.Kill();
  ASSERT_TRUE(Eventually([&] {
    return Within("unit CanReceive", [&] { return atUnit.Poll(unit, 0); }) ==
           KODR_TRANSPORT_TIMEOUT;
  })) << "the lost stream was never reported";
  EXPECT_EQ(atUnit.Poll(unit, 0), KODR_SUCCESS) << "the loss was reported more than once";

  ASSERT_TRUE(sim.Start());
  // The board is opened afresh (its driver endpoint is a new one); the unit is left alone.
  Within("board CanExit", [&] {
    while (CanExit(board) != KODR_INVALID_ID) {
    }
    return 0;
  });
  board = test::Open("CAN000");
  test::Connect(board, 0, false);
  const auto sent = [&] { return std::vector<std::uint64_t>{fromBoard.sent(), 0}; };
  EXPECT_TRUE(Eventually([&] {
    fromBoard.Send(board, 0, 1);
    atUnit.Poll(unit, 0);
    return atUnit.Close(sent()).received > 5;
  })) << "no frame reached the unit channel after the restart";
  EXPECT_TRUE(atUnit.Drain(unit, 0, sent()));
  const auto counts = atUnit.Close(sent());
  EXPECT_EQ(counts.unreported, 0u) << Describe(counts);
  EXPECT_EQ(counts.outOfOrder, 0u) << Describe(counts);
  EXPECT_EQ(counts.foreign, 0u) << Describe(counts);
  EXPECT_EQ(Within("CanExit", [&] { return CanExit(board); }), KODR_SUCCESS);
  EXPECT_EQ(Within("CanExit", [&] { return CanExit(unit); }), KODR_SUCCESS);
}

}  // namespace
}  // namespace kodr::test
