// The kodr-sim program as other processes start it.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "platform/system.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace kodr::test {
namespace {

class ProgramTest : public ::testing::Test {
 protected:
  // Starts kodr-sim with `args`, its standard output and error in files of the test.
  platform::ChildProcess Spawn(const std::string& args) {
    auto child = platform::ChildProcess::Spawn(
        {"sh", "-c", "exec '" KODR_SIM_PROGRAM "' " + args + " >'" + out_ + "' 2>'" + err_ + "'"});
    EXPECT_TRUE(child);
    return std::move(*child);
  }

  bool WaitForOutput(const std::string& text) {
    for (int round = 0; round < 1000; ++round) {
      if (ReadFile(out_).find(text) != std::string::npos) return true;
      platform::SleepMs(10);
    }
    return false;
  }

  TempDir dir_;
  const std::string out_ = dir_.Path("stdout");
  const std::string err_ = dir_.Path("stderr");
};

TEST_F(ProgramTest, WritesTheRegistryServesAndRemovesItsSocketsOnTermination) {
  const std::string config = dir_.Write("sim.conf", "[board CANX]\nchannels = 1\n");
  const std::string runDir = dir_.Path("run");
  auto child =
      Spawn("--config " + config + " --registry " + dir_.Path("reg") + " --run-dir " + runDir);
  ASSERT_TRUE(WaitForOutput("kodr-sim ready\n"));
  EXPECT_TRUE(std::filesystem::exists(runDir + "/CANX.sock"));
  EXPECT_NE(ReadFile(dir_.Path("reg")).find(runDir + "/CANX.sock"), std::string::npos);
  child.Terminate();
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(runDir + "/CANX.sock"));
}

TEST_F(ProgramTest, ConfigErrorsNameFileAndLineAndExitWith2) {
  const std::string config = dir_.Write("bad.conf", "[board B]\n\nchannels = 9\n");
  auto child = Spawn("--config " + config);
  EXPECT_EQ(child.Wait(), 2);
  EXPECT_EQ(ReadFile(err_).rfind(config + ":3: ", 0), 0u) << ReadFile(err_);
  EXPECT_EQ(ReadFile(out_), "");
}

TEST_F(ProgramTest, UnknownOptionsShowTheUsage) {
  auto child = Spawn("--frobnicate");
  EXPECT_EQ(child.Wait(), 2);
  EXPECT_NE(ReadFile(err_).find("usage: kodr-sim"), std::string::npos);
}

}  // namespace
}  // namespace kodr::test
