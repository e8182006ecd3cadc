// The kodr-sim program as other processes start it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/process.h"
#include "platform/socket.h"
#include "support/loopback.h"
#include "support/other_user.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace kodr::test {
namespace {

// Runs the simulator as a child process and judges it from outside, by its exit code, its captured
// output and the files and sockets it leaves. Each test builds its inputs in a temporary directory
// of its own and starts the program through Spawn. It then waits for readiness in the output file
// before looking at a running instance, or waits at once for the exit of one that must refuse. In
// these refusals, exit code 2 goes with bad options, configurations or registry files, and 1 with
// a run directory or address that cannot be used.
class ProgramTest : public ::testing::Test {
 protected:
  // Starts kodr-sim with `args`, its standard output and error in files of the test.
  // `shell` runs first in the same shell.
  platform::ChildProcess Spawn(const std::string& args, const std::string& shell = "") {
    // exec puts the program in the place of the shell, so Terminate and Wait act on the simulator
    // itself and a umask set by `shell` carries over to it. The redirections truncate both files,
    // so after several starts they hold only the latest one's text. `args` is pasted in unquoted
    // and splits at spaces.
    auto child = platform::ChildProcess::Spawn(
        {"sh", "-c",
         shell + " exec '" KODR_SIM_PROGRAM "' " + args + " >'" + out_ + "' 2>'" + err_ + "'"});
    EXPECT_TRUE(child);
    return std::move(*child);
  }

  // Tests run side by side: a unit of the default configuration would take the same
  // address in each of them.
  std::string BoardOnly() { return dir_.Write("board.conf", "[board CAN000]\n"); }

  // Has to stay declared before out_ and err_: members are initialised in declaration order, and
  // both of them call it.
  TempDir dir_;
  const std::string out_ = dir_.Path("stdout");
  const std::string err_ = dir_.Path("stderr");
};

TEST_F(ProgramTest, WritesTheRegistryServesAndRemovesItsSocketsOnTermination) {
  const std::string config = dir_.Write("sim.conf", "[board CANX]\nchannels = 1\n");
  const std::string runDir = dir_.Path("run");
  auto child =
      Spawn("--config " + config + " --registry " + dir_.Path("reg") + " --run-dir " + runDir);
  // The socket and the registry are looked at only after the ready message, since a process still
  // starting may not have made them yet.
  ASSERT_TRUE(WaitForSimReady(out_));
  EXPECT_TRUE(std::filesystem::exists(runDir + "/CANX.sock"));
  EXPECT_NE(ReadFile(dir_.Path("reg")).find(runDir + "/CANX.sock"), std::string::npos);
  child.Terminate();
  // Exit code 0 shows that the program handled the termination and was not simply killed by it.
  // The wait also has to come before the check that the socket is gone.
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(runDir + "/CANX.sock"));
}

TEST_F(ProgramTest, OnlyItsOwnerReachesItsRunDirectoryAndSocketsWhateverTheUmask) {
  namespace fs = std::filesystem;
  const std::string runDir = dir_.Path("run");
  // A umask of 000 takes no permission away, so the modes below, 0700 for the directory and 0600
  // for the socket, can only come from the program itself.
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
  // The link's target is private, so the link row can be refused only for being a link and not for
  // the mode of what it points to.
  fs::permissions(own, fs::perms::owner_all);
  const struct {
    const char* name;
    const char* reason;
    std::function<std::string()> make;  // gives the run directory, "" to skip the row
  } cases[] = {
      {"open to everyone", "may be written by others",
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
      {"another user's", "belongs to user nobody",
       [&]() -> std::string {
         fs::create_directory(dir_.Path("theirs"));
         fs::permissions(dir_.Path("theirs"), fs::perms::owner_all);
         // Giving a file away usually takes privileges; where that fails, the empty string skips
         // the row instead of failing the test.
         return GiveToNobody(dir_.Path("theirs")) ? dir_.Path("theirs") : "";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's directory is made only now, just before the start that uses it.
    const std::string runDir = c.make();
    if (runDir.empty()) continue;
    auto child = Spawn("--config " + BoardOnly() + " --run-dir " + runDir + " --registry " +
                       dir_.Path("reg"));
    EXPECT_EQ(child.Wait(), 1);
    EXPECT_NE(ReadFile(err_).find("kodr-sim: run directory " + runDir), std::string::npos)
        << ReadFile(err_);
    EXPECT_NE(ReadFile(err_).find(c.reason), std::string::npos) << ReadFile(err_);
    // The refusal has to come before anything is created: neither a socket in the directory nor a
    // registry file. The registry path is the same for each row, so one left behind would fail the
    // later rows too.
    EXPECT_FALSE(fs::exists(runDir + "/CAN000.sock"));
    EXPECT_FALSE(fs::exists(dir_.Path("reg")));
  }
}

// Every process that loads the library reads the registry file: kodr-sim never writes
// it through a link or into a file someone else could change, and leaves such a file as
// it was.
TEST_F(ProgramTest, RefusesARegistryFileOthersCouldTamperWithAndLeavesItAlone) {
  namespace fs = std::filesystem;
  const std::string theirs = dir_.Write("theirs", "their text\n");
  const struct {
    const char* name;
    const char* reason;
    std::function<std::string()> make;  // gives the registry path, "" to skip the row
  } cases[] = {
      {"a link", "is a symbolic link",
       [&] {
         fs::create_symlink(theirs, dir_.Path("link.reg"));
         return dir_.Path("link.reg");
       }},
      {"writable by the group", "may be written by others (mode 0664)",
       [&] {
         const std::string path = dir_.Write("shared.reg", "their text\n");
         // Set explicitly because the expected reason quotes the mode: 6 for the owner, 6 for the
         // group and 4 for others make 0664, whatever umask the test runs under.
         fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::group_write |
                                   fs::perms::others_read);
         return path;
       }},
      {"another user's", "belongs to user nobody",
       [&]() -> std::string {
         const std::string path = dir_.Write("nobody.reg", "their text\n");
         return GiveToNobody(path) ? path : "";
       }},
      {"a directory", "is not a regular file",
       [&] {
         fs::create_directory(dir_.Path("dir.reg"));
         return dir_.Path("dir.reg");
       }},
      {"in a directory others may change", "may be changed by others",
       [&] {
         fs::create_directory(dir_.Path("open"));
         // Here the directory is at fault and not the file: registry.reg is never created, so the
         // row also covers a registry that does not exist yet.
         fs::permissions(dir_.Path("open"), fs::perms::all);
         return dir_.Path("open") + "/registry.reg";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string registry = c.make();
    if (registry.empty()) continue;
    const std::string runDir = dir_.Path("run");
    auto child =
        Spawn("--config " + BoardOnly() + " --run-dir " + runDir + " --registry " + registry);
    EXPECT_EQ(child.Wait(), 2);
    // rfind with position 0 can match only at the start, so this is a prefix test: the refusal
    // must be the first thing on standard error.
    EXPECT_EQ(
        ReadFile(err_).rfind("kodr-sim: refusing to write the registry: " + registry + ": ", 0), 0u)
        << ReadFile(err_);
    EXPECT_NE(ReadFile(err_).find(c.reason), std::string::npos) << ReadFile(err_);
    // is_regular_file follows links, so the link row compares its target's text. The directory row
    // and the row whose file does not exist have no text to compare.
    if (fs::is_regular_file(registry)) {
      EXPECT_EQ(ReadFile(registry), "their text\n");
    }
    // All rows share this path, and its absence shows that the registry is checked before the run
    // directory is made.
    EXPECT_FALSE(fs::exists(runDir)) << "it started before it refused";
  }
  EXPECT_EQ(ReadFile(theirs), "their text\n");
}

// A reader that opened the registry before keeps reading the old file whole: the new
// one is written beside it and renamed over it, never into it.
TEST_F(ProgramTest, TheRegistryIsReplacedNeverWrittenInto) {
  namespace fs = std::filesystem;
  const std::string registry = dir_.Write("reg", "old text\n");
  const std::string reader = dir_.Path("reader");  // the old file, as an open reader has it
  // A hard link is a second name for the same file. Writing into the registry would change what
  // `reader` shows, while a rename gives the name `reg` to a new file and leaves the old one under
  // `reader`.
  fs::create_hard_link(registry, reader);
  auto child = Spawn("--config " + BoardOnly() + " --run-dir " + dir_.Path("run") + " --registry " +
                     registry);
  ASSERT_TRUE(WaitForSimReady(out_)) << ReadFile(err_);
  EXPECT_NE(ReadFile(registry).find("CAN000"), std::string::npos);
  EXPECT_EQ(ReadFile(reader), "old text\n");
  const auto mode = fs::status(registry).permissions();
  EXPECT_EQ(mode & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // the full list, which includes the test's own files.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"board.conf", "reader", "reg", "run", "stderr", "stdout"}))
      << "a temporary file was left behind";
  child.Terminate();
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(ProgramTest, ASecondSimulatorOnARunDirectoryInUseLeavesTheFirstAlone) {
  const std::string runDir = dir_.Path("run");
  const std::string registry = dir_.Path("reg");
  auto first =
      Spawn("--config " + BoardOnly() + " --run-dir " + runDir + " --registry " + registry);
  ASSERT_TRUE(WaitForSimReady(out_)) << ReadFile(err_);
  const std::string written = ReadFile(registry);

  // A different board name, so that a registry rewritten by the second simulator would differ from
  // the saved text.
  const std::string config = dir_.Write("other.conf", "[board OTHER]\n");
  // Both processes share the output files. This start empties them, which is harmless because the
  // first one's ready message has already been seen; what is read from err_ next is the second
  // one's complaint.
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
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A program
  // that simply opened it would hang, and the Wait below would not return.
  auto mkfifo = platform::ChildProcess::Spawn({"mkfifo", fifo});
  ASSERT_TRUE(mkfifo && mkfifo->Wait() == 0);
  for (const std::string& config : {fifo, dir_.path().string()}) {
    SCOPED_TRACE(config);
    auto child = Spawn("--config " + config);
    EXPECT_EQ(child.Wait(), 2);
    EXPECT_EQ(ReadFile(err_).rfind("kodr-sim: " + config + ": cannot read the file: ", 0), 0u)
        << ReadFile(err_);
    EXPECT_NE(ReadFile(err_).find("not a regular file"), std::string::npos) << ReadFile(err_);
  }
}

TEST_F(ProgramTest, ConfigErrorsNameFileAndLineAndExitWith2) {
  const std::string config = dir_.Write("bad.conf", "[board B]\n\nchannels = 9\n");
  auto child = Spawn("--config " + config);
  EXPECT_EQ(child.Wait(), 2);
  EXPECT_EQ(ReadFile(err_).rfind("kodr-sim: " + config + ":3: ", 0), 0u) << ReadFile(err_);
  EXPECT_EQ(ReadFile(out_), "");
}

TEST_F(ProgramTest, AnAddressInUseIsNamedWithTheSystemsReason) {
  // Port 0 lets the system choose a free port, which is read back below for the configuration. The
  // holder must live until the child has exited, or the port would be free again.
  const platform::Ipv4Endpoint taken{OwnLoopback(), 0};
  auto holder = platform::Socket::ListenTcp(taken);
  ASSERT_TRUE(holder);
  const auto bound = holder->LocalEndpoint();
  ASSERT_TRUE(bound);
  const std::string config =
      dir_.Write("unit.conf", "[unit NET000]\naddress = " + OwnLoopbackText() +
                                  "\nport = " + std::to_string(bound->port) + "\n");
  auto child = Spawn("--config " + config + " --run-dir " + dir_.Path("run"));
  EXPECT_EQ(child.Wait(), 1);
  // The whole text is compared, so nothing else may be written to standard error.
  EXPECT_EQ(ReadFile(err_),
            "kodr-sim: NET000: cannot listen on " + bound->Text() + ": Address already in use\n");
}

TEST_F(ProgramTest, UnknownOptionsAreNamedWithTheUsage) {
  auto child = Spawn("--frobnicate");
  EXPECT_EQ(child.Wait(), 2);
  EXPECT_EQ(ReadFile(err_).rfind("kodr-sim: unknown option --frobnicate\nusage: kodr-sim", 0), 0u)
      << ReadFile(err_);
}

}  // namespace
}  // namespace kodr::test
