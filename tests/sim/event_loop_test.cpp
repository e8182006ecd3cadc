// The simulator's timed work: never before its time, never once cancelled, and never
// left asleep behind a later timer or a burst of timers set by many threads at once.
#include "sim/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace kodr::sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Timed {
  milliseconds delay;
  milliseconds beat;
  bool cancelled;
};

TEST(EventLoopTest, TimersRunNoSoonerThanTheirTimeLessTheirBeatAndCancelledOnesNever) {
  const auto loop = EventLoop::Shared();
  ASSERT_NE(loop, nullptr);
  const std::vector<Timed> table = {
      {milliseconds(30), milliseconds(0), false},   {milliseconds(5), milliseconds(0), false},
      {milliseconds(180), milliseconds(50), false}, {milliseconds(40), milliseconds(50), false},
      {milliseconds(400), milliseconds(0), true},   {milliseconds(500), milliseconds(50), true},
  };
  struct Ran {
    std::mutex mutex;
    std::vector<Clock::duration> after;
    std::atomic<int> count{0};
  };
  auto ran = std::make_shared<Ran>();
  ran->after.resize(table.size());
  const auto set = Clock::now();
  for (std::size_t k = 0; k < table.size(); ++k) {
    const EventLoop::Id id = loop->After(
        table[k].delay,
        [ran, k, set] {
          std::lock_guard lock(ran->mutex);
          ran->after[k] = Clock::now() - set;
          ++ran->count;
        },
        table[k].beat);
    if (table[k].cancelled) loop->Cancel(id);
  }
  ASSERT_TRUE(test::Eventually([&] { return ran->count == 4; }));
  // Past the cancelled ones' time, so that one that still ran would show.
  std::this_thread::sleep_until(set + milliseconds(800));
  std::lock_guard lock(ran->mutex);
  EXPECT_EQ(ran->count, 4);
  for (std::size_t k = 0; k < table.size(); ++k) {
    if (table[k].cancelled) {
      EXPECT_EQ(ran->after[k], Clock::duration::zero()) << "timer " << k << " was cancelled";
      continue;
    }
    // A beat moves only a timer longer than it.
    const auto early = table[k].delay > table[k].beat ? table[k].beat : milliseconds(0);
    EXPECT_GE(ran->after[k], table[k].delay - early) << "timer " << k;
  }
}

TEST(EventLoopTest, ATimerSoonerThanTheOneAwaitedRunsAtItsTime) {
  const auto loop = EventLoop::Shared();
  ASSERT_NE(loop, nullptr);
  auto late = std::make_shared<std::atomic<bool>>(false);
  auto soon = std::make_shared<std::atomic<bool>>(false);
  const EventLoop::Id far = loop->After(milliseconds(120000), [late] { *late = true; });
  // Once a nearer timer has run, the timekeeper has looked again and sleeps toward the
  // far one.
  auto nearer = std::make_shared<std::atomic<bool>>(false);
  loop->After(milliseconds(1), [nearer] { *nearer = true; });
  ASSERT_TRUE(test::Eventually([&] { return nearer->load(); }, std::chrono::seconds(60)));
  loop->After(milliseconds(10), [soon] { *soon = true; });
  EXPECT_TRUE(test::Eventually([&] { return soon->load(); }, std::chrono::seconds(60)));
  loop->Cancel(far);
  EXPECT_FALSE(*late);
}

TEST(EventLoopTest, EveryTimerOfManyThreadsSettingThemAtOnceRuns) {
  const auto loop = EventLoop::Shared();
  ASSERT_NE(loop, nullptr);
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  auto count = std::make_shared<std::atomic<int>>(0);
  std::vector<std::thread> setters;
  for (int t = 0; t < kThreads; ++t) {
    setters.emplace_back([&loop, count, t] {
      for (int k = 0; k < kEach; ++k) {
        loop->After(
            milliseconds((t * kEach + k) % 37), [count] { ++*count; },
            milliseconds(k % 2 == 0 ? 0 : 10));
      }
    });
  }
  for (auto& s : setters) s.join();
  EXPECT_TRUE(test::Eventually([&] { return *count == kThreads * kEach; }))
      << count->load() << " of " << kThreads * kEach << " ran";
}

}  // namespace
}  // namespace kodr::sim
