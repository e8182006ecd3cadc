// The kodr-sim program as other processes start it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/process.h"
#include "platform/socket.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace kodr::test {
namespace {

class ProgramTest : public ::testing::Test {
 protected:
  // Starts kodr-sim with `args`, its standard output and error in files of the test.
  // `shell` runs first in the same shell.
  platform::ChildProcess Spawn(const std::string& args, const std::string& shell = "") {
    auto child = platform::ChildProcess::Spawn(
        {"sh", "-c",
         shell + " exec '" KODR_SIM_PROGRAM "' " + args + " >'" + out_ + "' 2>'" + err_ + "'"});
    EXPECT_TRUE(child);
    return std::move(*child);
  }

  // Tests run side by side: a unit of the default configuration would take the same
  // address in each of them.
  std::string BoardOnly() { return dir_.Write("board.conf", "[board CAN000]\n"); }

  TempDir dir_;
  const std::string out_ = dir_.Path("stdout");
  const std::string err_ = dir_.Path("stderr");
};

TEST_F(ProgramTest, WritesTheRegistryServesAndRemovesItsSocketsOnTermination) {
  const std::string config = dir_.Write("sim.conf", "[board CANX]\nchannels = 1\n");
  const std::string runDir = dir_.Path("run");
  auto child =
      Spawn("--config " + config + " --registry " + dir_.Path("reg") + " --run-dir " + runDir);
  ASSERT_TRUE(WaitForSimReady(out_));
  EXPECT_TRUE(std::filesystem::exists(runDir + "/CANX.sock"));
  EXPECT_NE(ReadFile(dir_.Path("reg")).find(runDir + "/CANX.sock"), std::string::npos);
  child.Terminate();
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(runDir + "/CANX.sock"));
}

TEST_F(ProgramTest, OnlyItsOwnerReachesItsRunDirectoryAndSocketsWhateverTheUmask) {
  namespace fs = std::filesystem;
  const std::string runDir = dir_.Path("run");
  auto child = Spawn("--config " + BoardOnly() + " --run-dir " + runDir, "umask 000;");
  ASSERT_TRUE(WaitForSimReady(out_)) << ReadFile(err_);
  EXPECT_EQ(fs::status(runDir).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(runDir + "/CAN000.sock").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  child.Terminate();
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(ProgramTest, RefusesARunDirectoryOthersCouldTamperWith) {
  namespace fs = std::filesystem;
  const std::string own = dir_.Path("own");
  fs::create_directory(own);
  fs::permissions(own, fs::perms::owner_all);
  const struct {
    const char* name;
    const char* reason;
    std::function<std::string()> make;  // gives the run directory, "" to skip the row
  } cases[] = {
      {"open to everyone", "others may write to it",
       [&] {
         fs::create_directory(dir_.Path("open"));
         fs::permissions(dir_.Path("open"), fs::perms::all);
         return dir_.Path("open");
       }},
      {"a link to a private directory", "is a symbolic link",
       [&] {
         fs::create_directory_symlink(own, dir_.Path("link"));
         return dir_.Path("link");
       }},
      {"another user's", "belongs to another user",
       [&]() -> std::string {
         fs::create_directory(dir_.Path("theirs"));
         fs::permissions(dir_.Path("theirs"), fs::perms::owner_all);
         // Only root can give a directory away; others skip this row.
         auto chown = platform::ChildProcess::Spawn({"chown", "65534", dir_.Path("theirs")});
         return chown && chown->Wait() == 0 ? dir_.Path("theirs") : "";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string runDir = c.make();
    if (runDir.empty()) continue;
    auto child = Spawn("--config " + BoardOnly() + " --run-dir " + runDir + " --registry " +
                       dir_.Path("reg"));
    EXPECT_EQ(child.Wait(), 1);
    EXPECT_NE(ReadFile(err_).find("kodr-sim: run directory " + runDir), std::string::npos)
        << ReadFile(err_);
    EXPECT_NE(ReadFile(err_).find(c.reason), std::string::npos) << ReadFile(err_);
    EXPECT_FALSE(fs::exists(runDir + "/CAN000.sock"));
    EXPECT_FALSE(fs::exists(dir_.Path("reg")));
  }
}

TEST_F(ProgramTest, ASecondSimulatorOnARunDirectoryInUseLeavesTheFirstAlone) {
  const std::string runDir = dir_.Path("run");
  const std::string registry = dir_.Path("reg");
  auto first =
      Spawn("--config " + BoardOnly() + " --run-dir " + runDir + " --registry " + registry);
  ASSERT_TRUE(WaitForSimReady(out_)) << ReadFile(err_);
  const std::string written = ReadFile(registry);

  const std::string config = dir_.Write("other.conf", "[board OTHER]\n");
  auto second = Spawn("--config " + config + " --run-dir " + runDir + " --registry " + registry);
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(ReadFile(err_).find("is in use"), std::string::npos) << ReadFile(err_);
  EXPECT_EQ(ReadFile(registry), written);
  // The first one's board still answers at its socket.
  EXPECT_TRUE(platform::Socket::ConnectUnix(runDir + "/CAN000.sock", 10000));
  first.Terminate();
  EXPECT_EQ(first.Wait(), 0);
}

TEST_F(ProgramTest, AConfigurationThatIsNoFileIsRefusedAtOnce) {
  const std::string fifo = dir_.Path("fifo.conf");
  auto mkfifo = platform::ChildProcess::Spawn({"mkfifo", fifo});
  ASSERT_TRUE(mkfifo && mkfifo->Wait() == 0);
  for (const std::string& config : {fifo, dir_.path().string()}) {
    SCOPED_TRACE(config);
    auto child = Spawn("--config " + config);
    EXPECT_EQ(child.Wait(), 2);
    EXPECT_EQ(ReadFile(err_).rfind(config + ":0: cannot read the file: ", 0), 0u) << ReadFile(err_);
    EXPECT_NE(ReadFile(err_).find("not a regular file"), std::string::npos) << ReadFile(err_);
  }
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
