// The report pass against fixed facts: whole reports in both languages compared line by
// line with their golden texts, then the branches one by one.
#include <gtest/gtest.h>

#include "diag/fakes.h"
#include "diag/report/report.h"
#include "support/case_names.h"
#include "support/text_file.h"

namespace kodr::diag {
namespace {

using platform::Language;

// The lines as the report file holds them: every line followed by a line feed.
std::vector<std::string> AsFile(const std::vector<std::string>& lines) {
  // Joining the lines and splitting them again turns a line with a line feed of its own into two,
  // as in the file: "Date:...\n" becomes the date and an empty line. Without this the sink's lines
  // would not match the golden text one to one.
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return test::Lines(text);
}

std::string ReadGolden(const std::string& name) {
  return test::ReadFile(std::string(KODR_DIAG_GOLDEN_DIR) + "/" + name);
}

// Holds the inputs of one report pass and the lines it produced. A test changes the facts, the
// devices or the sink first and then calls Write(); without changes there are no devices and the
// selected record is empty.
struct Report {
  std::vector<DeviceRecord> devices;
  DeviceRecord selected;
  test::FixedFacts facts;
  test::CollectingSink sink;

  // Returns what WriteReport() returns, which is false when a checkpoint ended the pass early.
  bool Write(Language language = Language::kEnglish) {
    const StringTable texts(language);
    return WriteReport({devices, selected, texts}, facts, sink);
  }
  // Lines from the first one that equals `first`, `count` of them.
  std::vector<std::string> From(const std::string& first, std::size_t count) const {
    auto it = std::find(sink.lines.begin(), sink.lines.end(), first);
    std::vector<std::string> part;
    for (; it != sink.lines.end() && part.size() < count; ++it) part.push_back(*it);
    return part;
  }
};

struct GoldenCase {
  Language language;
  const char* file;
  // GoogleTest finds this function by its name and uses it to show the case in messages in place
  // of the raw bytes.
  friend void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.file; }
};

class GoldenReport : public ::testing::TestWithParam<GoldenCase> {};

// Takes the same path as the program: survey the devices, select one by name, write the report.
// The same facts serve the survey and the report, so the board IDs and the machine data come from
// one source.
TEST_P(GoldenReport, EveryLineInOrder) {
  test::FakeLibrary library;
  library.devices = test::TypicalDevices();

  Report report;
  report.devices = SurveyDevices(test::FakeLibrary::Api(), report.facts);
  report.selected = SelectDevice(report.devices, "NET000");
  ASSERT_TRUE(report.Write(GetParam().language));

  EXPECT_EQ(AsFile(report.sink.lines), test::Lines(ReadGolden(GetParam().file)));
}

INSTANTIATE_TEST_SUITE_P(Languages, GoldenReport,
                         ::testing::Values(GoldenCase{Language::kEnglish, "report_en.txt"},
                                           GoldenCase{Language::kJapanese, "report_ja.txt"}),
                         test::NamedBy([](const GoldenCase& c) { return c.file; }));

// One file missing from the facts shows in two places: the overall check in section 1 fails, and
// the file's own line says so, while the files before it keep their lines.
TEST(ReportFiles, AMissingFileMakesTheCheckFailAndShowsNotInstalled) {
  Report report;
  report.facts.files.erase("/opt/kodr/lib/drivers/kodr.sys");
  report.Write();
  EXPECT_EQ(report.From("1.Check Files", 2)[1], "    Driver Files       : Not installed.");
  EXPECT_EQ(report.From("Files", 4)[3],
            "        /opt/kodr/lib/drivers/kodr.sys                     : Not installed.");
}

TEST(ReportFiles, AFileWithoutVersionBlockShowsDashesAndItsTime) {
  Report report;
  // The file itself stays in the facts and loses just its version, so the check still reports
  // "Installed.".
  report.facts.files["/opt/kodr/lib/libkodr.so"].version.reset();
  report.facts.program = "/elsewhere/busprobe";  // not among the files: no version text
  report.Write();
  EXPECT_EQ(report.sink.lines[1], "Diagnosis Program: Ver");
  EXPECT_EQ(report.From("1.Check Files", 2)[1], "    Driver Files       : Installed.");
  // The version column is 15 characters wide and followed by one blank. "--.--" takes 5 of them,
  // which leaves 10 + 1 blanks before the time.
  EXPECT_EQ(report.From("Files", 3)[2],
            "        /opt/kodr/lib/libkodr.so                           : Ver--.--" +
                std::string(10 + 1, ' ') + "2024/03/01 09:30:12");
}

TEST(ReportFiles, TimesAreShownInTwoSecondSteps) {
  Report report;
  // The odd second 59 goes down to 58. Rounding up would have to carry through to the next year,
  // which this date would show.
  report.facts.files["/opt/kodr/bin/busprobe"].time = {2023, 12, 31, 23, 59, 59};
  report.Write();
  EXPECT_EQ(report.From("Files", 2)[1],
            "        /opt/kodr/bin/busprobe                             : Ver1.6.0.0" +
                std::string(15 - 7 + 1, ' ') + "2023/12/31 23:59:58");
}

// The section keeps its heading and the labels of the first two lines, with nothing behind them.
// The revision and firmware lines are left out, and the closing empty line follows directly.
TEST(ReportSections, WithoutArgumentSectionTwoShowsEmptyNames) {
  Report report;
  report.Write();
  EXPECT_EQ(report.From("2.Settings of Configuration", 5),
            (std::vector<std::string>{"2.Settings of Configuration",
                                      "    ----------------------------------",
                                      "    Device Name      : ", "    Board Name       : ", ""}));
}

// A missing time leaves the label "Date:" in place, while missing memory and processors leave no
// line at all: the dashes follow the operating system directly.
TEST(ReportMachine, MissingTimeAndMemoryLeaveTheirGaps) {
  Report report;
  report.facts.now.reset();
  report.facts.memory.reset();
  report.facts.processors.clear();
  report.Write();
  EXPECT_EQ(std::vector<std::string>(report.sink.lines.begin() + 2, report.sink.lines.begin() + 5),
            (std::vector<std::string>{"Date:\n", "OS     : " + report.facts.os + "\n",
                                      std::string(60, '-')}));
}

TEST(ReportMachine, MemoryInWholeMegabytes) {
  Report report;
  // This is one byte short of 4 MByte, so the expected 3 shows that the size is cut and not
  // rounded.
  report.facts.memory = (std::uint64_t{3} << 20) + 0xFFFFF;
  report.Write();
  EXPECT_EQ(report.From("Memory : 3 MByte\n", 1).size(), 1u);
}

struct ProcessorCase {
  const char* name;
  // The key is the processor's number, and the array holds name, identifier and vendor in the
  // order in which the report prints them.
  std::map<int, std::array<std::string, 3>> processors;
  std::vector<std::string> lines;
  friend void PrintTo(const ProcessorCase& c, std::ostream* os) { *os << c.name; }
};

class ProcessorLines : public ::testing::TestWithParam<ProcessorCase> {};

TEST_P(ProcessorLines, ThreeLabelledLinesEachUntilOneLacksItsLastValue) {
  Report report;
  report.facts.processors = GetParam().processors;
  // With the memory removed, no memory line can get in among the processor lines collected below.
  report.facts.memory.reset();
  report.Write();
  // The processor lines sit between the operating-system line and the dashes.
  const auto& lines = report.sink.lines;
  // The four lines skipped are the title, the program's version, the date and the operating
  // system.
  const std::vector<std::string> between(
      lines.begin() + 4, std::find(lines.begin(), lines.end(), std::string(60, '-')));
  EXPECT_EQ(between, GetParam().lines);
}

const std::array<std::string, 3> kCpu{"Name", "Id", "Vendor"};

// An empty name or identifier just drops its line, but an empty vendor ends the list, so in the
// third case the second processor never appears. An empty line is added only after a processor
// with a vendor. Of five processors four are shown. The last case gives the length 7 explicitly,
// as the text would otherwise end at its zero byte before reaching the code under test.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessorLines,
    ::testing::Values(
        ProcessorCase{"None", {}, {}},
        ProcessorCase{
            "OneProcessor", {{0, kCpu}}, {"CPU    : Name", "       : Id", "       : Vendor", ""}},
        ProcessorCase{"LastValueMissingEndsWithoutEmptyLine",
                      {{0, {"Name", "Id", ""}}, {1, kCpu}},
                      {"CPU    : Name", "       : Id"}},
        ProcessorCase{"MissingNameStillGoesOn",
                      {{0, {"", "", "Vendor"}}, {1, {"Second", "", "V2"}}},
                      {"       : Vendor", "", "CPU    : Second", "       : V2", ""}},
        ProcessorCase{
            "AtMostFour",
            {{0, kCpu}, {1, kCpu}, {2, kCpu}, {3, kCpu}, {4, kCpu}},
            {"CPU    : Name", "       : Id", "       : Vendor", "", "CPU    : Name", "       : Id",
             "       : Vendor", "", "CPU    : Name", "       : Id", "       : Vendor", "",
             "CPU    : Name", "       : Id", "       : Vendor", ""}},
        ProcessorCase{
            "LeadingBlanksDroppedValueCutAt255AndAtZero",
            {{0, {"   Padded", std::string(300, 'x'), std::string("Ven\0dor", 7)}}},
            {"CPU    : Padded", "       : " + std::string(255, 'x'), "       : Ven", ""}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ReportCheckpoints, EachCheckpointEndsThePassWhenTheProgramIsEnding) {
  // Each pair holds the number of checkpoints let through and the last line with text before the
  // next one ends the pass: the header's dashes, the file check of section 1, or the empty board
  // name of section 2.
  const std::vector<std::pair<int, std::string>> lastLines{
      {0, std::string(60, '-')},
      {1, "    Driver Files       : Installed."},
      {2, "    Board Name       : "},
  };
  for (const auto& [passed, lastText] : lastLines) {
    Report report;
    report.sink.endAfter = passed;
    EXPECT_FALSE(report.Write()) << passed;
    const auto& lines = report.sink.lines;
    // A checkpoint after a section comes after its empty line.
    ASSERT_GE(lines.size(), 2u);
    // After the header the dashes are the last line. After a section the last line is the empty
    // one that closes it, so the text is one line further up.
    EXPECT_EQ(passed == 0 ? lines.back() : lines[lines.size() - 2], lastText) << passed;
  }
}

// The version lists major, minor, build, product type and service pack text. In the table,
// architecture 9 is shown as x64, 6 as IA64, and 0 adds nothing.
struct WindowsCase {
  platform::WindowsVersion version;
  std::uint16_t architecture;
  const char* name;
  friend void PrintTo(const WindowsCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }
};

class WindowsNames : public ::testing::TestWithParam<WindowsCase> {};

TEST_P(WindowsNames, FollowTheVersionProductTypeBuildAndArchitecture) {
  EXPECT_EQ(WindowsSystemName(GetParam().version, GetParam().architecture), GetParam().name);
}

// The rows stand on both sides of each limit. For product type 1, build 22000 is Windows 11 and
// 21999 still 10; for the server types 2 and 3 the steps are 17763 and 20348. Minor version 1
// matches no known name and gives "NT family". Build 0x10000 + 100 is 65636, of which 100 remains.
// Versions below 10 show build and service pack but no architecture, with a blank at the end if
// that text is empty. U+0132 has the low byte 0x32, the digit 2.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowsNames,
    ::testing::Values(
        WindowsCase{{10, 0, 22000, 1, u""}, 9, "Microsoft Windows 11  x64 10.0 (Build 22000)"},
        WindowsCase{{10, 0, 21999, 1, u""}, 9, "Microsoft Windows 10  x64 10.0 (Build 21999)"},
        WindowsCase{{10, 0, 19045, 1, u""}, 6, "Microsoft Windows 10  IA64 10.0 (Build 19045)"},
        WindowsCase{{10, 0, 19045, 1, u""}, 0, "Microsoft Windows 10  10.0 (Build 19045)"},
        WindowsCase{
            {10, 0, 20348, 3, u""}, 9, "Microsoft Windows Server 2022  x64 10.0 (Build 20348)"},
        WindowsCase{
            {10, 0, 20347, 2, u""}, 9, "Microsoft Windows Server 2019  x64 10.0 (Build 20347)"},
        WindowsCase{
            {10, 0, 17763, 3, u""}, 9, "Microsoft Windows Server 2019  x64 10.0 (Build 17763)"},
        WindowsCase{
            {10, 0, 17762, 3, u""}, 9, "Microsoft Windows Server 2016  x64 10.0 (Build 17762)"},
        WindowsCase{
            {10, 1, 22631, 1, u""}, 9, "Microsoft Windows  NT family  x64 10.1 (Build 22631)"},
        // Only the low 16 bits of the build number count.
        WindowsCase{
            {10, 0, 0x10000 + 100, 1, u""}, 9, "Microsoft Windows 10  x64 10.0 (Build 100)"},
        WindowsCase{{6, 1, 7601, 1, u"Service Pack 1"},
                    9,
                    "Microsoft Windows NT family 6.1.7601 Service Pack 1"},
        // The service pack text keeps the low byte of each UTF-16 code unit.
        WindowsCase{{6, 3, 9600, 1, u"SP\u0132"}, 0, "Microsoft Windows NT family 6.3.9600 SP2"},
        WindowsCase{{0, 0, 0, 0, u""}, 0, "Microsoft Windows NT family 0.0.0 "}),
    test::NamedBy([](const WindowsCase& c) { return c.name; }));

}  // namespace
}  // namespace kodr::diag
