// Connections whose peers ask again at once keep a serving thread with them, but never so
// many threads that the connections beyond them go unserved, and every answer still goes
// to its own request in order.
#include "sim/connection_host.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace kodr::sim {
namespace {

constexpr std::size_t kRequest = 4;
// Long enough for a machine that has every serving thread busy.
constexpr int kAnswerPatienceMs = 5000;

// Answers every 4-byte request with the same bytes.
class Echo final : public Session {
 public:
  explicit Echo(Connection& connection) : connection_(connection) {}
  bool OnBytes(InBuffer& in) override {
    while (in.size() >= kRequest) {
      std::array<std::uint8_t, kRequest> request{};
      const auto bytes = in.Peek(kRequest);
      std::copy(bytes.begin(), bytes.end(), request.begin());
      in.Take(kRequest);
      if (!connection_.Send(request)) return false;
    }
    return true;
  }

 private:
  Connection& connection_;
};

bool RoundTrip(platform::Socket& socket, std::uint32_t n) {
  std::array<std::uint8_t, kRequest> out{};
  std::array<std::uint8_t, kRequest> in{};
  std::memcpy(out.data(), &n, kRequest);
  return socket.SendAll(out, kAnswerPatienceMs) && socket.ReceiveAll(in, kAnswerPatienceMs) &&
         in == out;
}

TEST(ConnectionHostTest, PeersAskingAtOnceLeaveThreadsForTheOthers) {
  test::TempDir dir;
  const std::string path = dir.Path("echo.sock");
  ConnectionHost host;
  ASSERT_TRUE(host.valid());
  auto listener = platform::Socket::ListenUnix(path, 64);
  ASSERT_TRUE(listener);
  ASSERT_TRUE(host.Listen(std::move(*listener), 0, 64,
                          [](Connection& c) { return std::make_unique<Echo>(c); }));

  // More peers asking without a pause than the loop has serving threads.
  const std::size_t busy = host.loop().threads() + 4;
  std::atomic<bool> done{false};
  std::atomic<std::size_t> busyFailures{0};
  std::vector<std::thread> askers;
  for (std::size_t k = 0; k < busy; ++k) {
    askers.emplace_back([&] {
      auto socket = platform::Socket::ConnectUnix(path, kAnswerPatienceMs);
      for (std::uint32_t n = 0; socket && !done; ++n) {
        if (!RoundTrip(*socket, n)) {
          ++busyFailures;
          return;
        }
      }
    });
  }
  // Each of these asks once per connection, so no thread ever stays with it: the threads
  // left for everyone else must answer it all the same.
  constexpr int kOccasional = 4;
  constexpr std::uint32_t kOccasionalRequests = 20;
  std::atomic<int> answered{0};
  std::vector<std::thread> occasional;
  for (int k = 0; k < kOccasional; ++k) {
    occasional.emplace_back([&] {
      for (std::uint32_t n = 0; n < kOccasionalRequests; ++n) {
        auto socket = platform::Socket::ConnectUnix(path, kAnswerPatienceMs);
        if (!socket || !RoundTrip(*socket, n)) return;
        ++answered;
      }
    });
  }
  for (auto& t : occasional) t.join();
  done = true;
  for (auto& t : askers) t.join();
  EXPECT_EQ(answered, kOccasional * static_cast<int>(kOccasionalRequests));
  EXPECT_EQ(busyFailures, 0u);
  host.StopAll();
}

TEST(ConnectionHostTest, StaysNeverTakeTheThreadsThatWaitForTheRest) {
  const auto loop = EventLoop::Shared();
  ASSERT_NE(loop, nullptr);
  std::size_t taken = 0;
  while (taken < 1000 && loop->BeginStay()) ++taken;
  // Two serving threads wait for reports and one takes tasks; the timekeeper is the last.
  EXPECT_GE(taken, 1u);
  EXPECT_LE(taken + 4, loop->threads());
  for (; taken > 0; --taken) loop->EndStay();
  EXPECT_TRUE(loop->BeginStay()) << "a stay ended is a stay free again";
  loop->EndStay();
}

}  // namespace
}  // namespace kodr::sim
