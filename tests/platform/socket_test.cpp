// Receiving with and without a limit on blocking and non-blocking sockets, draining, and
// the processor-time clocks the benchmarks read.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/system.h"

namespace kodr::platform {
namespace {

constexpr int kPatienceMs = 10000;

// A connected TCP pair on loopback; `near` is the side under test.
struct Pair {
  Socket near;
  Socket far;
};

Pair Connected(bool nonBlocking) {
  auto listener = Socket::ListenTcp({{127, 0, 0, 1}, 0});
  EXPECT_TRUE(listener);
  if (!listener) return {};
  const auto endpoint = listener->LocalEndpoint();
  auto near = Socket::ConnectTcp(*endpoint, kPatienceMs);
  auto far = listener->Accept();
  EXPECT_TRUE(near && far);
  if (!near || !far) return {};
  EXPECT_TRUE(near->SetNonBlocking(nonBlocking));
  return {std::move(*near), std::move(*far)};
}

struct Kind {
  const char* name;
  bool nonBlocking;
};
constexpr std::array<Kind, 2> kKinds{{{"blocking", false}, {"non-blocking", true}}};

TEST(SocketTest, ReceiveWithinWaitsForBytesThatComeLater) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    for (const int timeoutMs : {-1, kPatienceMs}) {
      Pair pair = Connected(kind.nonBlocking);
      std::thread sender([&] {
        SleepMs(50);
        const std::array<std::uint8_t, 3> bytes{1, 2, 3};
        pair.far.SendAll(bytes);
      });
      std::array<std::uint8_t, 8> in{};
      EXPECT_EQ(pair.near.ReceiveWithin(in, timeoutMs), 3) << "limit " << timeoutMs;
      EXPECT_EQ(in[2], 3);
      sender.join();
    }
  }
}

TEST(SocketTest, ReceiveWithinEndsAtTheLimitOrTheClose) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    Pair pair = Connected(kind.nonBlocking);
    std::array<std::uint8_t, 8> in{};
    EXPECT_EQ(pair.near.ReceiveWithin(in, 20), -1);
    EXPECT_EQ(pair.near.ReceiveWithin(in, 0), -1);
    pair.far.Close();
    EXPECT_EQ(pair.near.ReceiveWithin(in, -1), 0);
  }
}

// A blocking receive carries each call's bound itself: a longer time-out left on the socket
// does not hold a short wait past its bound, and a short one does not end a longer wait.
TEST(SocketTest, BlockingReceiveKeepsEachCallsBound) {
  Pair pair = Connected(false);
  ASSERT_TRUE(pair.near.SetTimeouts(kPatienceMs));
  std::array<std::uint8_t, 8> in{};
  const std::uint64_t start = MonotonicMs();
  EXPECT_EQ(pair.near.ReceiveWithin(in, 20), -1);
  EXPECT_LT(MonotonicMs() - start, std::uint64_t{kPatienceMs}) << "held by the socket's time-out";
  std::thread sender([&] {
    SleepMs(100);
    const std::array<std::uint8_t, 3> bytes{1, 2, 3};
    pair.far.SendAll(bytes);
  });
  EXPECT_EQ(pair.near.ReceiveWithin(in, kPatienceMs), 3) << "ended by the earlier bound";
  sender.join();
}

TEST(SocketTest, ReceiveWithoutLimitWakesWhenShutDown) {
  Pair pair = Connected(false);
  std::thread stopper([&] {
    SleepMs(50);
    pair.near.Shutdown();
  });
  std::array<std::uint8_t, 8> in{};
  EXPECT_EQ(pair.near.ReceiveWithin(in, -1), 0);
  stopper.join();
}

TEST(SocketTest, DrainTakesWhatWaitsAndNeverWaits) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    Pair pair = Connected(kind.nonBlocking);
    pair.near.Drain();  // nothing there: returns at once
    // One send on loopback arrives as one piece: once any of it is readable, all of it is,
    // and it takes a drain several receives.
    const std::vector<std::uint8_t> stale(4000, 0xEE);
    ASSERT_TRUE(pair.far.SendAll(stale));
    ASSERT_EQ(pair.near.WaitReadable(kPatienceMs), Readiness::kReady);
    pair.near.Drain();
    std::array<std::uint8_t, 8> in{};
    EXPECT_EQ(pair.near.ReceiveWithin(in, 0), -1) << "stale bytes left";
    pair.far.Close();
    ASSERT_EQ(pair.near.WaitReadable(kPatienceMs), Readiness::kReady);
    pair.near.Drain();  // closed by the peer: returns at once too
    EXPECT_EQ(pair.near.ReceiveWithin(in, kPatienceMs), 0);
  }
}

TEST(SystemTest, ProcessorTimeClocksAdvanceWithWork) {
  // The process's clock is read around the thread's, so that it spans at least as much.
  const std::uint64_t process = ProcessCpuMicros();
  const std::uint64_t thread = ThreadCpuMicros();
  const std::uint64_t until = MonotonicMs() + kPatienceMs;
  volatile std::uint64_t sink = 0;
  while (ThreadCpuMicros() - thread < 20000 && MonotonicMs() < until) sink = sink + 1;
  const std::uint64_t threadSpent = ThreadCpuMicros() - thread;
  const std::uint64_t processSpent = ProcessCpuMicros() - process;
  EXPECT_GE(threadSpent, 20000u);
  EXPECT_GE(processSpent + 2, threadSpent) << "each reading is cut to whole microseconds";
}

}  // namespace
}  // namespace kodr::platform
