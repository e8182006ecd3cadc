// A board whose registered device path is the driver endpoint's TCP form: the library
// reaches the same simulated driver over TCP loopback as over its UNIX socket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "integration/library_fixture.h"
#include "support/loopback.h"

namespace kodr::test {
namespace {

using namespace std::chrono_literals;

class TcpDevicePath : public LibraryFixture {
 protected:
  void Start() {
    StartSimulator(
        "[board CAN000]\nchannels = 2\ntcp_port = 5077\ntcp_address = " + OwnLoopbackText() + "\n");
  }
  void Connect(int16_t id) {
    for (uint16_t ch = 0; ch < 2; ++ch) {
      ASSERT_EQ(CanSetCanTiming(id, ch, 125000, 240, 80, 80), KODR_SUCCESS);
      ASSERT_EQ(CanBusConnect(id, ch), KODR_SUCCESS);
    }
  }
};

TEST_F(TcpDevicePath, FramesTravelBetweenTheChannelsOfTheBoard) {
  Start();
  const int16_t id = Open("CAN000");
  Connect(id);
  Messages out(3);
  for (uint32_t k = 0; k < 3; ++k) {
    out.ids[k] = 0x120 + k;
    out.lengths[k] = 2;
    out.slot(k)[0] = static_cast<uint8_t>(k);
    out.slot(k)[1] = 0xA5;
  }
  ASSERT_EQ(
      CanTransmit(id, 0, 3, out.types.data(), out.ids.data(), out.lengths.data(), out.data.data()),
      KODR_SUCCESS);
  const Messages in = ReceiveAll(id, 1, 3);
  ASSERT_EQ(in.ids.size(), 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(in.ids[k], 0x120 + k);
    EXPECT_EQ(in.lengths[k], 2);
    EXPECT_EQ(in.data[k * KODR_DATA_SLOT], k);
    EXPECT_EQ(in.data[k * KODR_DATA_SLOT + 1], 0xA5);
  }
  EXPECT_EQ(CanExit(id), KODR_SUCCESS);
}

std::atomic<int> calls{0};
void Count(int16_t, uint16_t, uint16_t channel, void*) {
  if (channel == 1) ++calls;
}

// The notification thread's overlapped wait runs on a TCP connection of its own.
TEST_F(TcpDevicePath, NotificationWaitsOnTheDriverOverTcp) {
  Start();
  const int16_t id = Open("CAN000");
  Connect(id);
  ASSERT_EQ(CanNotifyEvent(id, 1, KODR_EVENT_RECEIVED, Count, nullptr), KODR_SUCCESS);
  for (int round = 1; round <= 3; ++round) {
    Messages m(1);
    ASSERT_EQ(CanTransmit(id, 0, 1, m.types.data(), m.ids.data(), m.lengths.data(), m.data.data()),
              KODR_SUCCESS);
    EXPECT_TRUE(Eventually([&] { return calls >= round; })) << calls << " calls in round " << round;
    ReceiveAll(id, 1, 1);
  }
  EXPECT_EQ(CanExit(id), KODR_SUCCESS);
}

TEST_F(TcpDevicePath, ABoardNobodyServesIsAbsent) {
  // A registry whose board names a TCP endpoint where nothing listens: the test's own.
  const std::string registry = dir_.Write(
      "tcp.reg",
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
      "{78A1C343-4539-11D3-B88D-00C04FAD5171}\\0000]\r\n"
      "\"CategoryType\"=dword:0000000d\r\n\"DriverDesc\"=\"KODR SIM-BOARD\"\r\n"
      "\"DeviceID\"=\"0\"\r\n\"DeviceType\"=dword:00000001\r\n\"DeviceName\"=\"CAN000\"\r\n"
      "\"SymbolicName\"=\"\\\\\\\\.\\\\kodrsim\\\\" +
          OwnLoopbackText() + ":5077\"\r\n");
  setenv("KODR_REGISTRY", registry.c_str(), 1);
  int16_t id = 7;
  EXPECT_EQ(CanInit("CAN000", &id), KODR_UNKNOWN_DEVICE_NAME);
  EXPECT_EQ(id, -1);
}

}  // namespace
}  // namespace kodr::test
