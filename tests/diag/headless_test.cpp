// busprobe --output end to end: the real program, the real library and kodr-sim, each a
// process of its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "support/loopback.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace kodr::test {
namespace {

// The lines of a device block after the dashes, from the first block with that name on
// (or after the line `after`).
std::vector<std::string> DeviceBlock(const std::vector<std::string>& lines, const std::string& name,
                                     const std::string& after) {
  // When `after` does not occur, the first search stops at the end and the second one starts
  // there, so the result is an empty block and not a block from some other section.
  auto it = std::find(lines.begin(), lines.end(), after);
  it = std::find(it, lines.end(), "    Device Name      : " + name);
  std::vector<std::string> block;
  // The block runs up to an empty line or a line with five dashes, whichever comes first, and
  // keeps its own "Device Name" line as element 0.
  for (; it != lines.end() && !it->empty() && it->find("-----") == std::string::npos; ++it) {
    block.push_back(*it);
  }
  return block;
}

// The unit on the test's own address, as the tests run side by side.
std::string Config() {
  return "[board CAN000]\n"
         "board_id = 0x1A2B\n"
         "rom_revision = 4\n"
         "board_revision = 2\n"
         "firmware = 261\n"
         "[unit NET000]\n"
         "address = " +
         OwnLoopbackText() +
         "\n"
         "serial = E2E-SERIAL-01\n";
}

// The simulator object exists in each test but runs only after StartSimulator(), so a test can
// first look at busprobe without a registry file or a device that answers.
class BusprobeHeadless : public ::testing::Test {
 protected:
  // ASSERT_TRUE needs a function returning void. On failure it leaves this helper but not the test
  // that called it.
  void StartSimulator() { ASSERT_TRUE(simulator_.Start()); }

  // Runs busprobe with the test's registry and library; returns its exit code.
  int Busprobe(const std::vector<std::string>& arguments,
               const std::string& systemDir = KODR_LIB_DIR, const std::string& locale = "C") {
    // The word after the sh script becomes $0 and the rest "$@", so the script sends stderr to the
    // file "stderr" in the temporary directory and runs busprobe with the arguments unchanged,
    // whatever blanks they hold. exec puts busprobe in the shell's place, so Wait() sees its exit
    // code. LC_ALL sets the language of the messages, and dropping LD_LIBRARY_PATH keeps the
    // caller's setting from steering which library is loaded.
    std::vector<std::string> argv{"env",
                                  "-u",
                                  "LD_LIBRARY_PATH",
                                  "LC_ALL=" + locale,
                                  "KODR_REGISTRY=" + registry_,
                                  "XDG_RUNTIME_DIR=" + dir_.path().string(),
                                  "KODR_SYSTEM_DIR=" + systemDir,
                                  "sh",
                                  "-c",
                                  "exec \"$@\" 2>\"$0\"",
                                  dir_.Path("stderr"),
                                  KODR_BUSPROBE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto process = platform::ChildProcess::Spawn(argv);
    // -1 stands for a process that could not be started. It also satisfies a check for "not 0",
    // which is why the tests with such a check compare the error text too.
    return process ? process->Wait() : -1;
  }
  // The shell's redirection truncates the file at each start, so this is the text of the latest
  // run alone.
  std::string Errors() const { return ReadFile(dir_.Path("stderr")); }

  TempDir dir_;
  SimProcess simulator_{Config()};
  // Members are initialised in the order of their declaration, so registry_ has to stay below
  // simulator_, whose path it copies.
  const std::string registry_ = simulator_.registry();
};

TEST_F(BusprobeHeadless, ReportsTheSimulatedBoardAndUnit) {
  StartSimulator();
  const std::string report = dir_.Path("report.txt");
  ASSERT_EQ(Busprobe({"--output", report, "NET000"}), 0) << Errors();
  EXPECT_EQ(Errors(), "");
  const auto lines = Lines(ReadFile(report));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "NAMIRO CAN(WDM) Diagnosis Report");

  EXPECT_NE(std::find(lines.begin(), lines.end(), "    Driver Files       : Installed."),
            lines.end());
  // The program, the library and the driver file must each have a line with the version text this
  // test was built with. The padding between path and version is not pinned here, so the search
  // takes the start of the line and the version separately.
  const std::string lib = KODR_LIB_DIR;
  for (const std::string& file :
       {std::string(KODR_BUSPROBE), lib + "/libkodr.so", lib + "/drivers/kodr.sys"}) {
    const std::string prefix = "        " + file;
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& l) {
                             return l.starts_with(prefix) &&
                                    l.find(" : Ver" KODR_VERSION_TEXT) != std::string::npos;
                           }),
              lines.end())
        << file;
  }

  const auto board = DeviceBlock(lines, "CAN000", "Settings");
  // The values come from Config(): board_id 0x1A2B is shown as hexadecimal digits without a
  // prefix, and firmware 261, which is 0x105, as 1.05. Comparing the whole block also proves that
  // no further line follows.
  EXPECT_EQ(board, (std::vector<std::string>{
                       "    Device Name      : CAN000", "    Board Name       : SIM-BOARD",
                       "    Board ID         : 1A2B", "    ROM Revision     : 4",
                       "    Board Revison    : 2", "    Firmware Version : 1.05"}));
  // Section 2 describes the unit named on the command line: its serial number, no board
  // ID and no ROM revision.
  const auto unit = DeviceBlock(lines, "NET000", "2.Settings of Configuration");
  // This has to be an ASSERT, since the checks below index up to unit[4].
  ASSERT_EQ(unit.size(), 5u);
  EXPECT_EQ(unit[1], "    Board Name       : SIM-UNIT");
  EXPECT_EQ(unit[2], "    Serial Number    : E2E-SERIAL-01");
  // Config() sets no revision or firmware for the unit, so just the labels are compared.
  EXPECT_TRUE(unit[3].starts_with("    Board Revison    : "));
  EXPECT_TRUE(unit[4].starts_with("    Firmware Version : "));
  // The list of all devices under "Settings" must describe the unit with the very same lines as
  // section 2.
  EXPECT_EQ(DeviceBlock(lines, "NET000", "Settings"), unit);
}

TEST_F(BusprobeHeadless, NoDeviceToReportIsAFailureThatSaysWhy) {
  const std::string report = dir_.Path("report.txt");
  // The simulator has not been started yet, so the registry path names no file, and the second
  // line of the message gives that as the cause.
  EXPECT_NE(Busprobe({"--output", report}), 0);
  EXPECT_EQ(Errors(), "No board is installed into the registry.\nbusprobe: the registry file " +
                          registry_ + " cannot be read: No such file or directory" +
                          " (KODR_REGISTRY names it; kodr-sim --registry writes one)\n");
  EXPECT_FALSE(std::filesystem::exists(report));

  // The simulator wrote the registry and is gone: its board and unit do not answer.
  StartSimulator();
  ASSERT_EQ(simulator_.Stop(), 0);
  EXPECT_NE(Busprobe({"--output", report}), 0);
  const auto lines = Lines(Errors());
  // One general line comes first, then one for each device that stays silent, the board before the
  // unit.
  ASSERT_EQ(lines.size(), 3u) << Errors();
  EXPECT_EQ(lines[0], "No board is installed into the registry.");
  EXPECT_EQ(lines[1], "busprobe: CAN000: the board's driver at " + simulator_.Path("run") +
                          "/CAN000.sock does not answer (is kodr-sim running?)");
  EXPECT_EQ(lines[2], "busprobe: NET000: the unit at " + OwnLoopbackText() +
                          ":5000 does not answer (is kodr-sim running?)");
}

TEST_F(BusprobeHeadless, AReportThatCannotBeWrittenFailsWithItsPath) {
  StartSimulator();
  // /dev/full can be opened but refuses each write with "No space left on device", which separates
  // a failed write from the failed open below.
  EXPECT_EQ(Busprobe({"--output", "/dev/full"}), 1);
  EXPECT_EQ(Errors(),
            "busprobe: cannot write the report file '/dev/full': No space left on device\n");
  const std::string nowhere = dir_.Path("no/such/dir/report.txt");
  EXPECT_EQ(Busprobe({"--output", nowhere}), 1);
  EXPECT_EQ(Errors(),
            "busprobe: cannot open the report file '" + nowhere + "': No such file or directory\n");
}

TEST_F(BusprobeHeadless, AMissingLibraryIsNamedInTheUsersLanguage) {
  // The library directory passed here holds no libkodr.so. The same failure runs once per locale,
  // and the whole of stderr is compared, so nothing may be printed beside the message.
  const struct {
    const char* locale;
    const char* message;
  } cases[] = {{"C", "No file : libkodr.so\n"},
               {"ja_JP.UTF-8", "ファイルがありません。<libkodr.so>\n"}};
  for (const auto& c : cases) {
    EXPECT_NE(Busprobe({"--output", dir_.Path("report.txt")}, dir_.Path("empty"), c.locale), 0);
    EXPECT_EQ(Errors(), c.message);
  }
}

TEST_F(BusprobeHeadless, UsageErrors) {
  // --output without its value and an unknown option both end with exit code 2, apart from the 1
  // of a report that cannot be written. The usage text checked below is that of the second run.
  EXPECT_EQ(Busprobe({"--output"}), 2);
  EXPECT_EQ(Busprobe({"--bogus", "--output", "x"}), 2);
  EXPECT_NE(Errors().find("usage: busprobe"), std::string::npos);
}

}  // namespace
}  // namespace kodr::test
