// The soak benchmark's accounting as a test, in a short run: on every channel the frames
// its bus sent equal the frames it received plus the frames lost where an overflow was
// reported. Nothing here depends on how fast the machine is.
#include <gtest/gtest.h>

#include "fault/fault_support.h"
#include "support/soak_run.h"

namespace kodr::test {
namespace {

TEST(Soak, EveryFrameIsReceivedOrReportedLostOnEveryChannel) {
  const soak::Report report = soak::RunSoak(3.0);
  ASSERT_EQ(report.channels.size(), 6u);
  for (const soak::ChannelReport& c : report.channels) {
    EXPECT_GT(c.sent, 0u) << c.name;
    EXPECT_GT(c.counts.received, 0u) << c.name;
    EXPECT_TRUE(c.counts.Balanced()) << c.name << ": " << Describe(c.counts);
    EXPECT_TRUE(c.errors.empty()) << c.name << ": " << c.errors.front();
  }
}

}  // namespace
}  // namespace kodr::test
