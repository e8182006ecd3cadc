// The program's flow without a toolkit: the report thread's work, start-up, the
// headless run and opening the report.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "diag/fakes.h"
#include "diag/program.h"
#include "platform/files.h"
#include "platform/system.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace kodr::diag {
namespace {

using platform::Language;
using test::ReadFile;

// Stands in for the windows: it answers the file dialog with `answer`, which is empty and so means
// "cancelled" until a test sets it, and records what it was shown in order.
class ScriptedUi : public ReportUi {
 public:
  std::optional<std::string> answer;  // the path the user picks, nullopt to cancel
  std::vector<std::string> proposed, lines, messages;

  std::optional<std::string> ChooseReportPath(const std::string& p) override {
    proposed.push_back(p);
    return answer;
  }
  void ShowLine(const std::string& line) override { lines.push_back(line); }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
};

class ReportThread : public ::testing::Test {
 protected:
  // Reduces the outcome to whether a complete report was written; a cancelled, failed or
  // interrupted run gives false alike.
  bool Run() {
    return RunReportThread({devices_, selected_, texts_}, facts_, ui_, state_).status ==
           ReportFileOutcome::Status::kWritten;
  }

  test::TempDir dir_;
  const StringTable texts_{Language::kEnglish};
  std::vector<DeviceRecord> devices_;
  DeviceRecord selected_;
  test::FixedFacts facts_;
  ScriptedUi ui_;
  ProgramState state_;
};

TEST_F(ReportThread, WritesEveryLineToTheFileAndThenToTheUser) {
  // The file already holds 10000 characters, so a run that wrote over the start without emptying
  // it would leave old text for the comparison to find.
  const std::string path = dir_.Write("report.txt", std::string(10000, 'x'));
  ui_.answer = path;
  EXPECT_TRUE(Run());

  EXPECT_EQ(ui_.proposed, std::vector<std::string>{"KODRREP.TXT"});
  EXPECT_EQ(state_.reportPath, path);
  // The expected file text is built from the lines the user saw, so this compares the two outputs
  // with each other; the wording itself is not pinned here.
  std::string expected;
  for (const std::string& line : ui_.lines) expected += line + "\n";
  EXPECT_EQ(ReadFile(path), expected);  // the old contents are gone
  // A line with a line feed of its own is one line for the user and two in the file.
  EXPECT_EQ(ui_.lines[2], "Date:2024/03/09 14:05:07\n");
  EXPECT_NE(expected.find("Date:2024/03/09 14:05:07\n\nOS     : "), std::string::npos);
}

TEST_F(ReportThread, ACancelledSaveDialogWritesNothing) {
  EXPECT_FALSE(Run());
  // After a cancelled dialog the state still holds the proposed name.
  EXPECT_EQ(state_.reportPath, "KODRREP.TXT");
  EXPECT_TRUE(ui_.lines.empty());
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(ReportThread, AFileThatCannotBeCreatedIsReported) {
  ui_.answer = dir_.Path("missing/directory/report.txt");
  EXPECT_FALSE(Run());
  // The chosen path is taken over into the state even though the file could not be opened.
  EXPECT_EQ(state_.reportPath, *ui_.answer);
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"Cannot open report file.(KODRREP.TXT)"});
  EXPECT_TRUE(ui_.lines.empty());
}

// The request to quit is set before the pass begins, so the first checkpoint ends it. The header
// up to its dashes has then already reached both the file and the user, but the run does not count
// as written.
TEST_F(ReportThread, AnEndingProgramStopsThePassAfterTheHeader) {
  ui_.answer = dir_.Path("report.txt");
  state_.quitRequest = true;
  EXPECT_FALSE(Run());
  EXPECT_EQ(ui_.lines.back(), std::string(60, '-'));
  // 33 is the 32 characters of the title and its line feed.
  EXPECT_EQ(ReadFile(*ui_.answer).substr(0, 33), "NAMIRO CAN(WDM) Diagnosis Report\n");
}

// The text of the binding is passed on unchanged. The caption here is the program's name, whereas
// the failure for a missing device below has a translated text and the caption "CAN Diagnosis".
TEST(StartUp, ReportsAFailedBindingUnderTheProgramsName) {
  Binding binding;
  binding.message = "No file : libkodr.so";
  test::FixedFacts facts;
  const Startup startup = StartUp(binding, facts, "CAN000", StringTable(Language::kEnglish));
  EXPECT_EQ(startup.failure, "No file : libkodr.so");
  EXPECT_EQ(startup.failureCaption, "busprobe");
}

TEST(StartUp, NoDeviceSurveyedIsReportedInTheUsersLanguage) {
  // Api() is called on the class, yet the survey sees the devices held by this object, so the
  // object has to exist while StartUp() runs. Its device list is left empty here.
  test::FakeLibrary library;
  const Binding binding{test::FakeLibrary::Api(), true, ""};
  test::FixedFacts facts;
  EXPECT_EQ(StartUp(binding, facts, std::nullopt, StringTable(Language::kEnglish)).failure,
            "No board is installed into the registry.");
  const Startup japanese = StartUp(binding, facts, std::nullopt, StringTable(Language::kJapanese));
  EXPECT_EQ(japanese.failure, "ボードが登録されていないため、診断プログラムを実行できません。");
  EXPECT_EQ(japanese.failureCaption, "CAN Diagnosis");
}

// The library supplies the devices and the facts supply the board IDs, which StartUp() joins in
// the records. The selected record is the one named by the argument, complete with its board ID
// M-77.
TEST(StartUp, SurveysWithTheFactsBoardIdsAndSelectsTheNamedDevice) {
  test::FakeLibrary library;
  library.devices = test::TypicalDevices();
  test::FixedFacts facts;
  const Startup startup = StartUp({test::FakeLibrary::Api(), true, ""}, facts, "CAN002",
                                  StringTable(Language::kEnglish));
  EXPECT_TRUE(startup.failure.empty());
  EXPECT_EQ(startup.devices.size(), 3u);
  EXPECT_EQ(startup.devices[0].boardId, "1A2B");
  EXPECT_EQ(startup.selected.boardName, "PCI-CAN1");
  EXPECT_EQ(startup.selected.boardId, "M-77");
}

TEST(Headless, WritesTheReportOrPrintsWhyNot) {
  test::TempDir dir;
  test::FixedFacts facts;
  Startup ready;
  // One empty record is enough: with no failure text set, RunHeadless() goes on to write the
  // report.
  ready.devices.resize(1);
  const StringTable texts(Language::kEnglish);
  std::ostringstream errors;
  EXPECT_EQ(RunHeadless(ready, dir.Path("r.txt"), facts, texts, errors), 0);
  EXPECT_EQ(errors.str(), "");
  EXPECT_FALSE(ReadFile(dir.Path("r.txt")).empty());

  // The two paths fail at different steps. The first cannot be opened as its directory is missing;
  // /dev/full opens and then refuses the data. Both give exit code 1 but different messages.
  const struct {
    std::string path;
    std::string message;
  } failures[] = {
      {dir.Path("no/such/dir.txt"), "busprobe: cannot open the report file '" +
                                        dir.Path("no/such/dir.txt") +
                                        "': No such file or directory\n"},
      {"/dev/full",
       "busprobe: cannot write the report file '/dev/full': No space left on device\n"},
  };
  for (const auto& f : failures) {
    // The stream is shared by the cases, so it is emptied to leave just the message of this one.
    errors.str("");
    EXPECT_EQ(RunHeadless(ready, f.path, facts, texts, errors), 1) << f.path;
    EXPECT_EQ(errors.str(), f.message);
  }

  // A failed start-up is printed as it is, with a line feed but without the "busprobe:" prefix of
  // the file errors, and no report file may be created.
  Startup failed;
  failed.failure = "No board is installed into the registry.";
  std::ostringstream why;
  EXPECT_NE(RunHeadless(failed, dir.Path("f.txt"), facts, texts, why), 0);
  EXPECT_EQ(why.str(), "No board is installed into the registry.\n");
  EXPECT_FALSE(platform::FileExists(dir.Path("f.txt")));
}

// However many line feeds end the text, they are removed, so a lone line feed becomes an empty
// line. Blanks at the end stay, as in the label without a value.
TEST(ListedLine, DropsTheLineFeedsThatEndALine) {
  const std::pair<std::string, std::string> cases[] = {
      {"Date:2024/03/09 14:05:07\n", "Date:2024/03/09 14:05:07"},
      {"Memory : 16384 MByte\n\n", "Memory : 16384 MByte"},
      {"\n", ""},
      {"", ""},
      {"    Device Name      : ", "    Device Name      : "},
  };
  for (const auto& [line, listed] : cases) EXPECT_EQ(ListedLine(line), listed) << line;
}

// Viewers stand in: `touch` opens by creating the file; a script of the test's own
// records how the terminal was asked to run the editor.
class OpenReportTest : public ::testing::Test {
 protected:
  OpenReportTest() {
    // The script writes its arguments, one per line, to a .tmp file and then renames it, so a
    // reader finds either no .args file or a complete one. $0 is the script's own path, which puts
    // the result beside it.
    terminal_ = dir_.Write(
        "terminal", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
    // The file is written as plain text and must be made executable before it can be started as
    // the terminal.
    std::filesystem::permissions(terminal_, std::filesystem::perms::owner_all);
  }
  // What the terminal was started with, waiting for it since it runs on by itself.
  std::string TerminalArguments() {
    const std::string args = terminal_ + ".args";
    test::Eventually([&] { return !ReadFile(args).empty(); });
    // If the wait ran out, this is an empty text and the caller's comparison fails.
    return ReadFile(args);
  }

  test::TempDir dir_;
  std::string terminal_;
  // This is a path only; no test creates the file, so its existence proves that `touch` was run on
  // it.
  const std::string report_ = dir_.Path("report.txt");
};

TEST_F(OpenReportTest, TheDesktopHandlerComesFirst) {
  EXPECT_TRUE(OpenReport(report_, {"touch", terminal_, "vi"}));
  EXPECT_TRUE(platform::FileExists(report_));
  EXPECT_FALSE(platform::FileExists(terminal_ + ".args"));  // never started
}

TEST_F(OpenReportTest, ElseTheEditorRunsInATerminalWindow) {
  // "false" starts and then exits with an error, while the second handler cannot be started at
  // all. Both must lead on to the terminal.
  for (const char* handler : {"false", "/nonexistent/handler"}) {
    // The arguments left by the previous round would otherwise end the wait at once and be taken
    // for those of this round.
    std::filesystem::remove(terminal_ + ".args");
    EXPECT_TRUE(OpenReport(report_, {handler, terminal_, "vi"})) << handler;
    EXPECT_EQ(TerminalArguments(), "-e\nvi\n" + report_ + "\n") << handler;
  }
}

// The editor needs the terminal: with "vi" given but no terminal to be started, the result is
// false for either kind of failing handler.
TEST_F(OpenReportTest, FalseWhenNothingCouldBeShown) {
  EXPECT_FALSE(OpenReport(report_, {"false", "/nonexistent/terminal", "vi"}));
  EXPECT_FALSE(OpenReport(report_, {"/nonexistent/handler", "/nonexistent/terminal", "vi"}));
}

}  // namespace
}  // namespace kodr::diag
