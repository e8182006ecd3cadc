// busprobe.exe on Windows, against the simulator of scripts/wine-test.sh
// (tests/win32/wine_sim.conf: board CAN000, unit NET000): the facts its report takes
// from Windows, the report written without window, and the dialog program worked from
// outside as a user works it, in the language of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "diag/report/report.h"
#include "diag/report/texts.h"
#include "diag/win32/resource.h"
#include "diag/windows_facts.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/system_info.h"
#include "protocol/device_class.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "win32/expected_language.h"
#include "win32/window_driver/window_driver.h"
#include "win32/window_driver/window_styles.h"

namespace kodr::test {
namespace {

using diag::TextId;
using ui::ControlRect;
using ui::WindowDriver;

// A program's first start in a fresh Wine prefix takes a while.
constexpr int kAppearMs = 60000;
constexpr int kWaitMs = 15000;

using namespace ui::style;

platform::Language Language() {
  return ExpectJapanese() ? platform::Language::kJapanese : platform::Language::kEnglish;
}

std::string Expected(TextId id) {
  return std::string(diag::Text(id, Language()));
}

std::string SystemDir() {
  return platform::Environment("KODR_SYSTEM_DIR").value_or(".");
}

std::string Busprobe() {
  return platform::JoinPath(SystemDir(), "busprobe.exe");
}

// The lines of a report file: stored in the ANSI code page with CR LF line ends, as
// UTF-8 lines. A line feed without its carriage return fails the test.
std::vector<std::string> ReportFileLines(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      EXPECT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "a lone CR at " << i;
      continue;
    }
    EXPECT_TRUE(bytes[i] != '\n' || (i > 0 && bytes[i - 1] == '\r')) << "a lone LF at " << i;
    text.push_back(bytes[i]);
  }
  return Lines(platform::Utf8FromNativeText(text));
}

// A registry text value up to its terminating zero; empty when it is missing.
std::string RegistryText(const platform::RegistryKey& key, std::string_view name) {
  const auto value = key.QueryValue(name, 256);
  if (!value) return {};
  const std::string text(value->data.begin(), value->data.end());
  return text.substr(0, text.find('\0'));
}

class CollectedLines final : public diag::ReportSink {
 public:
  std::vector<std::string> lines;
  void WriteLine(const std::string& line) override { lines.push_back(line); }
  bool ProgramEnding() override { return false; }
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::vector<std::string> Report(diag::ReportFacts& facts) {
  const std::vector<diag::DeviceRecord> devices;
  const diag::DeviceRecord selected;
  const diag::StringTable texts(Language());
  CollectedLines sink;
  EXPECT_TRUE(diag::WriteReport({devices, selected, texts}, facts, sink));
  return sink.lines;
}

TEST(WindowsFacts, TheVersionIsTheOneWindowsRecords) {
  const platform::WindowsVersion version = platform::OperatingSystemVersion();
  const auto current =
      platform::RegistryKey::OpenLocalMachine("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  ASSERT_TRUE(current.has_value());
  EXPECT_NE(version.major, 0u);
  EXPECT_EQ(std::to_string(version.build), RegistryText(*current, "CurrentBuildNumber"));
  EXPECT_EQ(std::string(version.servicePack.begin(), version.servicePack.end()),
            RegistryText(*current, "CSDVersion"));
  EXPECT_EQ(version.productType, 1u);  // a workstation
  // The programs are 64-bit.
  EXPECT_EQ(platform::ProcessorArchitecture(), platform::kArchitectureX64);

  diag::WindowsFacts facts(diag::RunningWindowsMachine(SystemDir()));
  EXPECT_EQ(Report(facts)[3],
            "OS     : " + diag::WindowsSystemName(version, platform::kArchitectureX64) + "\n");
}

TEST(WindowsFacts, ProcessorsAndMemoryComeFromWindows) {
  constexpr const char* kProcessors = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor";
  const auto processors = platform::RegistryKey::OpenLocalMachine(kProcessors);
  ASSERT_TRUE(processors.has_value());
  std::vector<std::string> expected;
  for (std::uint32_t n = 0; n < 4 && processors->SubkeyName(n); ++n) {
    const auto processor = processors->OpenSubkey(std::to_string(n));
    ASSERT_TRUE(processor.has_value()) << n;
    std::string name = RegistryText(*processor, "ProcessorNameString");
    name.erase(0, name.find_first_not_of(' '));
    expected.push_back("CPU    : " + name);
    expected.push_back("       : " + RegistryText(*processor, "Identifier"));
    expected.push_back("       : " + RegistryText(*processor, "VendorIdentifier"));
    expected.push_back("");
  }
  ASSERT_FALSE(expected.empty());
  const std::optional<std::uint64_t> memory = platform::PhysicalMemoryBytes();
  ASSERT_TRUE(memory.has_value());
  ASSERT_GT(*memory >> 20, 0u);
  expected.push_back("Memory : " + std::to_string(*memory >> 20) + " MByte\n");

  diag::WindowsFacts facts(diag::RunningWindowsMachine(SystemDir()));
  const std::vector<std::string> lines = Report(facts);
  ASSERT_GT(lines.size(), 4 + expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.begin() + 4 + expected.size()),
            expected);
}

TEST(WindowsFacts, TheExaminedFilesLieBelowTheLibrarysSystemDirectory) {
  const diag::WindowsMachine running = diag::RunningWindowsMachine(SystemDir());
  EXPECT_EQ(running.systemDirectory, SystemDir());
  // The driver file is the one the library's version check reads; the programs are
  // 64-bit, so the 32-bit view's library below Wine's Windows directory is examined too.
  EXPECT_EQ(running.windowsDirectory, "C:\\windows");
  diag::WindowsFacts facts(running);
  const std::string sys = SystemDir();
  EXPECT_EQ(
      facts.ExaminedFiles(),
      (std::vector<std::string>{sys + "\\busprobe.exe", sys + "\\kodr.dll",
                                sys + "\\Drivers\\kodr.sys", "C:\\windows\\SysWOW64\\kodr.dll"}));
}

TEST(WindowsFacts, FilesShowTheirVersionResourceAndTheirTimeInTwoSecondSteps) {
  TempDir dir;
  const std::string library = dir.Path("kodr.dll");
  std::filesystem::copy_file(platform::JoinPath(SystemDir(), "kodr.dll"), library);
  const std::string plain = dir.Write("busprobe.exe", "no version resource");
  // An odd second, an hour ago, so that no daylight saving change lies between.
  const std::time_t written = (std::time(nullptr) - 3600) | 1;
  std::filesystem::last_write_time(
      library, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(written)));
  std::tm local{};
  ASSERT_EQ(localtime_s(&local, &written), 0);

  diag::WindowsFacts facts({{}, platform::kArchitectureX86, dir.path().string(), dir.Path("none")});
  EXPECT_EQ(facts.FileVersion(library), KODR_VERSION_TEXT);
  const std::optional<platform::LocalTime> time = facts.FileTime(library);
  ASSERT_TRUE(time.has_value());
  EXPECT_EQ(time->year, local.tm_year + 1900);
  EXPECT_EQ(time->month, local.tm_mon + 1);
  EXPECT_EQ(time->day, local.tm_mday);
  EXPECT_EQ(time->hour, local.tm_hour);
  EXPECT_EQ(time->minute, local.tm_min);
  EXPECT_EQ(time->second, local.tm_sec - 1);

  EXPECT_TRUE(facts.FileExists(plain));
  EXPECT_FALSE(facts.FileVersion(plain).has_value());
  EXPECT_TRUE(facts.FileTime(plain).has_value());
  const std::string missing = facts.ExaminedFiles()[2];
  EXPECT_FALSE(facts.FileExists(missing));
  EXPECT_FALSE(facts.FileTime(missing).has_value());
}

// The lines of a device block after its dashes, from the first block of that name on
// after the line `after`.
std::vector<std::string> DeviceBlock(const std::vector<std::string>& lines, const std::string& name,
                                     const std::string& after) {
  auto it = std::find(lines.begin(), lines.end(), after);
  it = std::find(it, lines.end(), Expected(TextId::kDeviceName) + name);
  std::vector<std::string> block;
  for (; it != lines.end() && !it->empty() && it->find("-----") == std::string::npos; ++it) {
    block.push_back(*it);
  }
  return block;
}

// The board ID that the simulator registered for a device.
std::string RegisteredBoardId(const std::string& device) {
  const auto classKey = platform::RegistryKey::OpenLocalMachine(protocol::kDeviceClassKey);
  EXPECT_TRUE(classKey.has_value());
  for (std::uint32_t i = 0; classKey; ++i) {
    const auto name = classKey->SubkeyName(i);
    if (!name) break;
    const auto subkey = classKey->OpenSubkey(*name);
    if (subkey && RegistryText(*subkey, "DeviceName") == device) {
      return RegistryText(*subkey, "BoardID");
    }
  }
  ADD_FAILURE() << "no registry key for " << device;
  return {};
}

TEST(BusprobeHeadless, WritesTheReportOfTheSimulatedBoardAndUnit) {
  TempDir dir;
  const std::string report = dir.Path("report.txt");
  auto process = platform::ChildProcess::Spawn({Busprobe(), "--output", report, "NET000"});
  ASSERT_TRUE(process.has_value());
  ASSERT_EQ(process->Wait(), 0);

  // The file is in the ANSI code page: code page 932 in a Japanese run.
  const std::string title = ExpectJapanese()
                                ? "NAMIRO CAN(WDM) \x90\x66\x92\x66\x83\x8c\x83\x7c\x81\x5b\x83\x67"
                                : "NAMIRO CAN(WDM) Diagnosis Report";
  EXPECT_EQ(ReadFile(report).substr(0, title.size() + 2), title + "\r\n");
  const std::vector<std::string> lines = ReportFileLines(report);
  SCOPED_TRACE(Joined(lines));
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[0], Expected(TextId::kTitle));
  EXPECT_EQ(lines[1], Expected(TextId::kProgram) + "Ver" KODR_VERSION_TEXT);
  EXPECT_EQ(lines[2].substr(0, Expected(TextId::kDate).size()), Expected(TextId::kDate));
  EXPECT_EQ(lines[3], "");  // the date line's own line feed

  const std::vector<std::string> board = DeviceBlock(lines, "CAN000", Expected(TextId::kSettings));
  ASSERT_EQ(board.size(), 6u);
  EXPECT_EQ(board[1], Expected(TextId::kBoardName) + "SIM-BOARD");
  EXPECT_EQ(board[2], Expected(TextId::kBoardId) + RegisteredBoardId("CAN000"));
  EXPECT_EQ(board[3].substr(0, Expected(TextId::kRomRevision).size()),
            Expected(TextId::kRomRevision));
  // Section 2 describes the unit named on the command line: its serial number, no board
  // ID and no ROM revision.
  const std::vector<std::string> unit =
      DeviceBlock(lines, "NET000", Expected(TextId::kConfiguration));
  ASSERT_EQ(unit.size(), 5u);
  EXPECT_EQ(unit[1], Expected(TextId::kBoardName) + "SIM-UNIT");
  EXPECT_EQ(unit[2].substr(0, Expected(TextId::kSerialNumber).size()),
            Expected(TextId::kSerialNumber));
  EXPECT_EQ(DeviceBlock(lines, "NET000", Expected(TextId::kSettings)), unit);

  // The program and the driver file that the library's version check reads, each with
  // its version.
  for (const std::string& file : {Busprobe(), SystemDir() + "\\Drivers\\kodr.sys"}) {
    const std::string line = "        " + file +
                             std::string(file.size() < 50 ? 50 - file.size() : 0, ' ') +
                             " : Ver" KODR_VERSION_TEXT;
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.starts_with(line); }),
              lines.end())
        << file;
  }
}

// One run of the dialog program; killed if the test leaves it running.
class BusprobeDialog : public ::testing::Test {
 protected:
  void Start(const std::string& program) {
    process_ = platform::ChildProcess::Spawn({program});
    ASSERT_TRUE(process_.has_value());
  }
  std::optional<platform::ChildProcess> process_;
  TempDir dir_;
};

TEST_F(BusprobeDialog, WritesTheReportIntoTheFileAndTheListAndOpensIt) {
  Start(Busprobe());
  // The save dialog, titled with text 202: the user types a path and saves.
  std::optional<WindowDriver> save = WindowDriver::Find(Expected(TextId::kSaveTitle), kAppearMs);
  ASSERT_TRUE(save.has_value());
  const std::string report = dir_.Path("diagnosis.txt");
  ASSERT_TRUE(save->SetText(kFileNameBox, platform::Utf8FromNativeText(report)));
  ASSERT_TRUE(save->Click(kOk));

  std::optional<WindowDriver> end = WindowDriver::Find(Expected(TextId::kEndCaption), kWaitMs);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->Text(kMessageText), Expected(TextId::kEndMessage));
  std::optional<WindowDriver> window = WindowDriver::Find(diag::WindowCaption(Language()), 0);
  ASSERT_TRUE(window.has_value());

  // Dialog template 102.
  EXPECT_EQ(window->ClassName(), "#32770");
  const ControlRect client = window->ClientSize();
  EXPECT_NEAR(client.width, 320, 1);
  EXPECT_NEAR(client.height, 289, 1);
  EXPECT_EQ(window->FontName(), "MS UI Gothic");
  EXPECT_EQ(window->FontPoints(), 9);
  EXPECT_EQ(window->Style() & (kPopup | kCaption | kSystemMenu | kModalFrame),
            kPopup | kCaption | kSystemMenu | kModalFrame);
  EXPECT_EQ(window->ExStyle() & kAppWindow, kAppWindow);
  EXPECT_EQ(window->ControlClass(IDC_REPORT_LIST), "ListBox");
  const ControlRect list = window->Rect(IDC_REPORT_LIST);
  EXPECT_NEAR(list.x, 7, 1);
  EXPECT_NEAR(list.y, 7, 1);
  EXPECT_NEAR(list.width, 306, 1);
  EXPECT_NEAR(list.height, 275, 1);
  // The dialog manager draws the template's border of a control as a sunken edge, an
  // extended style, so the list's own style no longer has it.
  const unsigned long listStyle = window->ControlStyle(IDC_REPORT_LIST);
  EXPECT_EQ(listStyle & (kVerticalScroll | kTabStop | kNoIntegralHeight | kNotify | kSort),
            kVerticalScroll | kTabStop | kNoIntegralHeight | kNotify);

  if (const auto shots = platform::Environment("KODR_SCREENSHOT_DIR")) {
    EXPECT_TRUE(window->SaveScreenshot(
        platform::JoinPath(*shots, ExpectJapanese() ? "busprobe-ja.bmp" : "busprobe.bmp")));
  }

  // The list shows every line of the file; a line that ends in a line feed of its own
  // (the date, system and memory lines) is two lines of the file and one item without
  // it. The newest line is selected.
  std::vector<std::string> expected;
  bool ownLineFeed = false;
  for (const std::string& line : ReportFileLines(report)) {
    if (!(ownLineFeed && line.empty())) expected.push_back(line);
    ownLineFeed = line.starts_with(Expected(TextId::kDate)) || line.starts_with("OS     : ") ||
                  line.starts_with("Memory : ");
  }
  const int count = window->ListBoxCount(IDC_REPORT_LIST);
  std::vector<std::string> items;
  for (int i = 0; i < count; ++i) items.push_back(window->ListBoxItem(IDC_REPORT_LIST, i));
  EXPECT_EQ(items, expected);
  EXPECT_EQ(window->ListBoxItem(IDC_REPORT_LIST, 0), Expected(TextId::kTitle));
  EXPECT_EQ(window->ListBoxSelection(IDC_REPORT_LIST), count - 1);

  // After the end message the report opens in the program registered for text files.
  ASSERT_TRUE(end->Click(kOk));
  const std::string viewerCaption = std::filesystem::path(report).filename().string() +
                                    (ExpectJapanese() ? " - メモ帳" : " - Notepad");
  std::optional<WindowDriver> viewer = WindowDriver::Find(viewerCaption, kAppearMs);
  ASSERT_TRUE(viewer.has_value()) << viewerCaption;
  viewer->Close();
  EXPECT_TRUE(viewer->WaitGone(kWaitMs));
  EXPECT_TRUE(window->WaitGone(kWaitMs));
  EXPECT_EQ(process_->Wait(), 0);
}

TEST_F(BusprobeDialog, ACancelledSaveEndsWithoutEndMessageOrViewer) {
  Start(Busprobe());
  std::optional<WindowDriver> save = WindowDriver::Find(Expected(TextId::kSaveTitle), kAppearMs);
  ASSERT_TRUE(save.has_value());
  save->Close();
  // An end message would keep the program from ending until it is answered, and the
  // viewer opens only after it.
  EXPECT_EQ(process_->WaitFor(kWaitMs), std::optional<int>(0));
  EXPECT_FALSE(WindowDriver::Find(Expected(TextId::kEndCaption), 0).has_value());
}

TEST_F(BusprobeDialog, WithoutTheLibraryItNamesItInAMessageBox) {
  // The program alone in a folder of its own: the library is found nowhere.
  const std::string program = dir_.Path("busprobe.exe");
  std::filesystem::copy_file(Busprobe(), program);
  Start(program);
  std::optional<WindowDriver> message = WindowDriver::Find("busprobe", kAppearMs);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->Text(kMessageText),
            ExpectJapanese() ? "ファイルがありません。<KODR.DLL>" : "No file : KODR.DLL");
}

}  // namespace
}  // namespace kodr::test
