// The broadcast manager of kodr-socketcand's clients: cyclic frames on their timers,
// subscriptions and content filters with their throttles, and the limits, on a clock of
// the test's own.
#include "tools/socketcand_jobs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kodr::tools::socketcand {
namespace {

using std::chrono::milliseconds;
const Jobs::Time kStart{std::chrono::hours(1)};

Frame FrameOf(std::string_view text) {
  return std::get<Frame>(ParseFrame(text));
}

Add Cyclic(std::string_view frame, milliseconds interval) {
  return Add{interval, Send{FrameOf(frame)}};
}

// The compact text of the frames due at `now`.
std::vector<std::string> Sent(Jobs& jobs, Jobs::Time now) {
  std::vector<std::string> out;
  for (const Frame& f : jobs.Due(now).sends) out.push_back(FormatCompact(f));
  return out;
}

using Texts = std::vector<std::string>;

TEST(SocketcandJobs, CyclicFramesGoOutAtOnceAndThenEveryInterval) {
  Jobs jobs;
  EXPECT_EQ(jobs.Next(), std::nullopt);
  EXPECT_EQ(jobs.Apply(Cyclic("123#11", milliseconds(10)), kStart), std::nullopt);
  EXPECT_EQ(jobs.Next(), kStart);
  EXPECT_EQ(Sent(jobs, kStart), Texts{"123#11"});
  EXPECT_EQ(jobs.Next(), kStart + milliseconds(10));
  EXPECT_EQ(Sent(jobs, kStart + milliseconds(9)), Texts{});
  // New content keeps the timer.
  EXPECT_EQ(jobs.Apply(Update{Send{FrameOf("123#2233")}}), std::nullopt);
  EXPECT_EQ(Sent(jobs, kStart + milliseconds(10)), Texts{"123#2233"});
  EXPECT_EQ(jobs.Next(), kStart + milliseconds(20));
  // A timer that fell far behind sends once, not every frame it missed.
  EXPECT_EQ(Sent(jobs, kStart + milliseconds(105)), Texts{"123#2233"});
  EXPECT_EQ(jobs.Next(), kStart + milliseconds(115));
  // Standard 123 and extended 00000123 are two jobs.
  EXPECT_EQ(jobs.Apply(Cyclic("00000123#", milliseconds(5)), kStart), std::nullopt);
  EXPECT_EQ(Sent(jobs, kStart + milliseconds(106)), Texts{"00000123#"});
  EXPECT_EQ(jobs.Apply(Delete{{0x123, false}}), std::nullopt);
  EXPECT_EQ(jobs.Apply(Delete{{0x123, false}}), "no cyclic frame 123");
  EXPECT_EQ(jobs.Apply(Update{Send{FrameOf("456#")}}), "no cyclic frame 456");
  EXPECT_EQ(Sent(jobs, kStart + milliseconds(200)), Texts{"00000123#"});
  jobs.Clear();
  EXPECT_EQ(jobs.Next(), std::nullopt);
}

TEST(SocketcandJobs, AFailureIsReportedOnceUntilTheFrameGoesOutAgain) {
  Jobs jobs;
  jobs.Apply(Cyclic("123#", milliseconds(10)), kStart);
  const Frame frame = FrameOf("123#");
  EXPECT_TRUE(jobs.NewFailure(frame, false));
  EXPECT_FALSE(jobs.NewFailure(frame, false));
  EXPECT_FALSE(jobs.NewFailure(frame, true));
  EXPECT_TRUE(jobs.NewFailure(frame, false));
  EXPECT_FALSE(jobs.NewFailure(FrameOf("456#"), false));  // deleted meanwhile
}

TEST(SocketcandJobs, EachClientHasItsLimits) {
  Jobs jobs;
  for (std::uint32_t id = 0; id < Jobs::kMaxCyclic; ++id) {
    Add add = Cyclic("000#", milliseconds(10));
    add.send.frame.id = id;
    ASSERT_EQ(jobs.Apply(add, kStart), std::nullopt);
    ASSERT_EQ(jobs.Apply(Receive{{}, {id, false}, std::nullopt}), std::nullopt);
  }
  EXPECT_EQ(jobs.Apply(Cyclic("7FF#", milliseconds(10)), kStart),
            "a client may have 64 cyclic frames");
  EXPECT_EQ(jobs.Apply(Receive{{}, {0x7FF, false}, std::nullopt}),
            "a client may have 64 subscriptions and filters");
  // Replacing a job takes no new place.
  EXPECT_EQ(jobs.Apply(Cyclic("001#FF", milliseconds(10)), kStart), std::nullopt);
  EXPECT_EQ(jobs.Apply(Receive{{}, {1, false}, FrameOf("001#FF")}), std::nullopt);
  EXPECT_EQ(jobs.Apply(Unsubscribe{{0x7FF, false}}), "no subscription or filter for 7FF");
  EXPECT_EQ(jobs.Apply(Unsubscribe{{1, false}}), std::nullopt);
  EXPECT_EQ(jobs.Apply(Receive{{}, {0x7FF, false}, std::nullopt}), std::nullopt);
}

// Which of the frames, each received a millisecond after the one before, pass at once.
std::vector<bool> Passed(Jobs& jobs, const std::vector<std::string>& frames) {
  std::vector<bool> out;
  Jobs::Time now = kStart;
  for (const std::string& f : frames) {
    out.push_back(jobs.Pass(FrameOf(f), f, now));
    now += milliseconds(1);
  }
  return out;
}

TEST(SocketcandJobs, SubscriptionsPassTheirIdentifierAndFiltersItsChanges) {
  Jobs jobs;
  jobs.Apply(Receive{{}, {0x123, false}, std::nullopt});
  jobs.Apply(Receive{{}, {0x200, false}, FrameOf("200#F0")});
  EXPECT_EQ(Passed(jobs, {"123#01", "123#01", "00000123#01", "124#01", "123#R"}),
            (std::vector<bool>{true, true, false, false, true}));
  // The first frame, a change under the mask, a change of length; not a change elsewhere.
  EXPECT_EQ(Passed(jobs, {"200#11", "200#1F", "200#21", "200#2100", "200#2100", "200#2F00"}),
            (std::vector<bool>{true, false, true, true, false, false}));
  EXPECT_EQ(jobs.Due(kStart + std::chrono::hours(1)).released, Texts{});
  EXPECT_EQ(jobs.Next(), std::nullopt);
}

TEST(SocketcandJobs, AThrottleHoldsTheNewestFrameBackUntilItsTime) {
  Jobs jobs;
  jobs.Apply(Receive{milliseconds(10), {0x123, false}, std::nullopt});
  EXPECT_EQ(Passed(jobs, {"123#01", "123#02", "123#03"}), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(jobs.Next(), kStart + milliseconds(10));
  EXPECT_EQ(jobs.Due(kStart + milliseconds(9)).released, Texts{});
  EXPECT_EQ(jobs.Due(kStart + milliseconds(10)).released, Texts{"123#03"});
  EXPECT_EQ(jobs.Next(), std::nullopt);
  // The next one waits for the throttle from the release on.
  EXPECT_FALSE(jobs.Pass(FrameOf("123#04"), "123#04", kStart + milliseconds(19)));
  EXPECT_TRUE(jobs.Pass(FrameOf("123#05"), "123#05", kStart + milliseconds(20)));
  EXPECT_EQ(jobs.Due(kStart + milliseconds(30)).released, Texts{});
}

}  // namespace
}  // namespace kodr::tools::socketcand
