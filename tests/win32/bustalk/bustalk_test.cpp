// BusTalk.exe and BusTalkNotify.exe as a user meets them, worked from outside through
// their windows: every control of the dialog template with its identifier, class,
// caption, contents and place, then the buttons against the simulator that
// scripts/wine-test.sh runs (tests/win32/wine_sim.conf: board CAN000, two channels on
// one bus).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Sample/logic/dialog_template.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/eventually.h"
#include "win32/expected_language.h"
#include "win32/window_driver/window_driver.h"
#include "win32/window_driver/window_styles.h"

namespace kodr::sample {
namespace {

using test::ui::ControlRect;
using test::ui::WindowDriver;
using C = Control;

// A program's first start in a fresh Wine prefix takes a while.
constexpr int kAppearMs = 60000;
constexpr int kWaitMs = 15000;
constexpr auto kPoll = std::chrono::milliseconds(50);

using namespace test::ui::style;

// Texts without an identifier of their own are numbered after their template item.
constexpr int kItemText = 2000;
constexpr int kEditLabel = 3000;
constexpr int kUnitLabel = 4000;

// The messages of the results these tests meet, as published.
struct ResultText {
  std::uint32_t code;
  const char* english;
  const char* japanese;
};
constexpr ResultText kResultTexts[] = {
    {0, "Normality completion.", "正常終了"},
    {10001, "Invalid ID was specified.", "無効なIDが指定されました"},
};

// The return line of a result in the language of the run: the library's ANSI text
// arrives in the dialog's UTF-16 edit unharmed.
std::string ReturnLine(std::uint32_t code) {
  for (const ResultText& t : kResultTexts) {
    if (t.code == code) {
      return "ret = " + std::to_string(code) + " : " +
             (test::ExpectJapanese() ? t.japanese : t.english);
    }
  }
  ADD_FAILURE() << "no text for " << code;
  return {};
}

// A poll may press a button of the program, so they come at a slower pace than usual.
bool Eventually(const std::function<bool()>& done) {
  return kodr::test::Eventually(done, std::chrono::milliseconds(kWaitMs),
                                [] { std::this_thread::sleep_for(kPoll); });
}

// One program started for a test, worked through its dialog; killed if the test leaves
// it running.
class RunningProgram {
 public:
  explicit RunningProgram(Program program) : program_(program) {
    const std::string exe = std::string(Resources(program).title) + ".exe";
    const auto folder = platform::Environment("KODR_SYSTEM_DIR");
    child_ = platform::ChildProcess::Spawn({folder ? *folder + "\\" + exe : exe});
    if (child_) dialog_ = WindowDriver::Find(Resources(program).title, kAppearMs);
  }

  bool started() const { return dialog_.has_value(); }
  WindowDriver& dialog() { return *dialog_; }
  int Id(Control control) const { return ControlId(program_, control); }

  void Set(Control control, std::string_view text) {
    EXPECT_TRUE(dialog_->SetText(Id(control), text)) << Id(control);
  }
  std::string Get(Control control) const { return dialog_->Text(Id(control)); }
  // Presses a button and returns the return line it leaves.
  std::string Press(Control button) {
    Set(C::kReturnLine, "");
    EXPECT_TRUE(dialog_->Click(Id(button))) << Id(button);
    return Get(C::kReturnLine);
  }
  int Rows() const { return dialog_->ListViewRows(Id(C::kReceiveList)); }
  std::vector<std::string> Row(int row) const {
    std::vector<std::string> cells;
    for (int c = 0; c < dialog_->ListViewColumns(Id(C::kReceiveList)); ++c) {
      cells.push_back(dialog_->ListViewCell(Id(C::kReceiveList), row, c));
    }
    return cells;
  }

  // Writes the dialog as `name`.bmp where KODR_SCREENSHOT_DIR points, if it is set; the
  // Japanese run's as `name`-ja.bmp, since the library's texts differ.
  void Screenshot(const std::string& name) const {
    const auto folder = platform::Environment("KODR_SCREENSHOT_DIR");
    if (folder) {
      const std::string file = name + (test::ExpectJapanese() ? "-ja.bmp" : ".bmp");
      EXPECT_TRUE(dialog_->SaveScreenshot(*folder + "\\" + file));
    }
  }

  // Waits for the window to go and the process to end: its exit code, or nothing when
  // either takes too long.
  std::optional<int> WaitForExit() {
    if (!dialog_->WaitGone(kWaitMs) || !child_) return std::nullopt;
    return child_->WaitFor(kWaitMs);
  }

 private:
  Program program_;
  std::optional<platform::ChildProcess> child_;
  std::optional<WindowDriver> dialog_;
};

// The identifier of an item's control in a program, 0 where the program lacks it.
int ControlOf(const TemplateItem& item, std::size_t index, Program program) {
  switch (item.kind) {
    case Kind::kGroup:
    case Kind::kInnerGroup:
    case Kind::kLabel:
      return kItemText + static_cast<int>(index);
    case Kind::kBottomRow:
      return 0;
    default:
      return ItemId(item, program);
  }
}

// The window class and the style bits that make a control of its kind.
struct Look {
  const char* windowClass;
  unsigned long mask;
  unsigned long bits;
};

Look LookOf(const TemplateItem& item) {
  switch (item.kind) {
    case Kind::kGroup:
    case Kind::kInnerGroup:
      return {"Button", kButtonTypeMask, kGroupBox};
    case Kind::kLabel:
      return {"Static", 0, 0};
    case Kind::kEdit:
      return {"Edit", kEditAlignMask, item.leftAligned ? kEditLeft : kEditRight};
    case Kind::kCheckBox:
      return {"Button", kButtonTypeMask, kAutoCheckBox};
    case Kind::kDropDown:
      return {"ComboBox", kComboTypeMask, kDropDownList};
    case Kind::kList:
      // Its border the dialog manager draws as a sunken edge, an extended style.
      return {"SysListView32", kListTypeMask | kSingleSelection | kShowSelectionAlways,
              kReport | kSingleSelection | kShowSelectionAlways};
    case Kind::kButton:
      // A push button and never the default one.
      return {"Button", kButtonTypeMask, kPushButton};
    case Kind::kBottomRow:
      break;
  }
  return {"", 0, 0};
}

int Right(const ControlRect& r) {
  return r.x + r.width;
}
int Bottom(const ControlRect& r) {
  return r.y + r.height;
}
// Positions come back from pixels, each rounded on its own: one dialog unit of slack.
bool Inside(const ControlRect& inner, const ControlRect& outer) {
  return inner.x >= outer.x - 1 && inner.y >= outer.y - 1 && Right(inner) <= Right(outer) + 1 &&
         Bottom(inner) <= Bottom(outer) + 1;
}
bool SideBySide(const ControlRect& a, const ControlRect& b) {
  return a.y < Bottom(b) && b.y < Bottom(a);
}
std::string Describe(const ControlRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

class DemonstrationDialog : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    run_ = std::make_unique<RunningProgram>(GetParam());
    ASSERT_TRUE(run_->started()) << Resources(GetParam()).title;
  }
  void TearDown() override {
    if (run_ && run_->started()) {
      run_->dialog().Click(run_->Id(C::kClose));
      EXPECT_EQ(run_->WaitForExit(), 0);
    }
  }

  Program program() const { return GetParam(); }
  WindowDriver& dialog() { return run_->dialog(); }

  std::unique_ptr<RunningProgram> run_;
};

TEST_P(DemonstrationDialog, FrameIsTheProgramsOwn) {
  const ProgramResources& resources = Resources(program());
  EXPECT_EQ(dialog().ClassName(), "#32770");
  EXPECT_EQ(dialog().Caption(), resources.title);
  EXPECT_EQ(dialog().FontName(), resources.font);
  EXPECT_EQ(dialog().FontPoints(), program() == Program::kBusTalk ? 8 : 9);
  const ControlRect client = dialog().ClientSize();
  EXPECT_NEAR(client.width, resources.widthDlu, 1);
  EXPECT_NEAR(client.height, resources.heightDlu, 1);
  EXPECT_EQ((dialog().Style() & kThickFrame) != 0, resources.resizable);
  EXPECT_NE(dialog().Style() & kMinimizeBox, 0u);
}

TEST_P(DemonstrationDialog, EveryItemOfTheTemplateWithItsInitialContents) {
  const auto items = DialogTemplate();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TemplateItem& item = items[i];
    const int id = ControlOf(item, i, program());
    if (id == 0) continue;
    const char* caption = Caption(item, program());
    SCOPED_TRACE("item " + std::to_string(i) + ", control " + std::to_string(id));
    ASSERT_TRUE(dialog().HasControl(id));
    const Look look = LookOf(item);
    EXPECT_EQ(dialog().ControlClass(id), look.windowClass);
    EXPECT_EQ(dialog().ControlStyle(id) & look.mask, look.bits);
    switch (item.kind) {
      case Kind::kEdit:
      case Kind::kDropDown:
        EXPECT_EQ(dialog().Text(id), item.initial);
        EXPECT_EQ(dialog().ControlClass(kEditLabel + static_cast<int>(i)), "Static");
        EXPECT_EQ(dialog().Text(kEditLabel + static_cast<int>(i)), caption);
        if (item.suffix != nullptr) {
          EXPECT_EQ(dialog().Text(kUnitLabel + static_cast<int>(i)), item.suffix);
        }
        break;
      case Kind::kCheckBox:
        EXPECT_EQ(dialog().Text(id), caption);
        EXPECT_EQ(dialog().Checked(id), item.initial[0] == '1');
        break;
      case Kind::kList:
        EXPECT_EQ(dialog().ListViewRows(id), 0);
        break;
      default:
        EXPECT_EQ(dialog().Text(id), caption);
        break;
    }
  }
  // The data length list offers 0 to 8.
  const int length = run_->Id(C::kSendLength);
  for (const char* text : {"0", "1", "2", "3", "4", "5", "6", "7", "8"}) {
    EXPECT_TRUE(dialog().SelectItem(length, text));
    EXPECT_EQ(dialog().Text(length), text);
  }
  EXPECT_FALSE(dialog().SelectItem(length, "9"));
}

TEST_P(DemonstrationDialog, GroupsStandInOrderWithTheirButtonsOnTheRight) {
  const auto items = DialogTemplate();
  std::optional<ControlRect> group, inner, previousGroup;
  // Parameter controls and buttons of the current group.
  std::vector<ControlRect> parameters, buttons;
  // The left edge of each button column, from the first button placed in it.
  std::optional<int> columnX[2];
  const auto closeGroup = [&] {
    for (const ControlRect& b : buttons) {
      for (const ControlRect& p : parameters) {
        if (SideBySide(p, b)) {
          EXPECT_LE(Right(p), b.x + 1) << Describe(p) << " beside " << Describe(b);
        }
      }
    }
    parameters.clear();
    buttons.clear();
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TemplateItem& item = items[i];
    SCOPED_TRACE("item " + std::to_string(i));
    if (item.kind == Kind::kGroup || item.kind == Kind::kBottomRow) {
      closeGroup();
      if (group) previousGroup = group;
      group.reset();
      inner.reset();
      if (item.kind == Kind::kGroup) {
        group = dialog().Rect(ControlOf(item, i, program()));
        // Top to bottom, none over another.
        if (previousGroup) {
          EXPECT_GE(group->y, Bottom(*previousGroup));
        }
      }
      continue;
    }
    const int id = ControlOf(item, i, program());
    if (id == 0) continue;
    std::vector<ControlRect> parts{dialog().Rect(id)};
    if (item.kind == Kind::kEdit || item.kind == Kind::kDropDown) {
      // The label stands before the control, a unit after it, on its line.
      const ControlRect label = dialog().Rect(kEditLabel + static_cast<int>(i));
      EXPECT_LE(Right(label), parts[0].x + 1);
      EXPECT_TRUE(SideBySide(label, parts[0]));
      parts.push_back(label);
      if (item.suffix != nullptr) {
        const ControlRect unit = dialog().Rect(kUnitLabel + static_cast<int>(i));
        EXPECT_GE(unit.x, Right(parts[0]) - 1);
        EXPECT_TRUE(SideBySide(unit, parts[0]));
        parts.push_back(unit);
      }
    }
    for (const ControlRect& part : parts) {
      if (group) {
        EXPECT_TRUE(Inside(part, *group)) << Describe(part) << " in " << Describe(*group);
      } else {
        // The bottom row stands below the last group.
        EXPECT_GE(part.y, Bottom(*previousGroup));
      }
      if (inner && item.kind != Kind::kButton && item.kind != Kind::kInnerGroup) {
        EXPECT_TRUE(Inside(part, *inner)) << Describe(part) << " in " << Describe(*inner);
      }
    }
    if (item.kind == Kind::kInnerGroup) inner = parts[0];
    if (item.kind == Kind::kButton) {
      // Buttons line up in the dialog's two columns, the second right of the first.
      auto& x = columnX[item.column];
      if (x) {
        EXPECT_NEAR(parts[0].x, *x, 1);
      } else {
        x = parts[0].x;
      }
      buttons.push_back(parts[0]);
    } else {
      parameters.insert(parameters.end(), parts.begin(), parts.end());
    }
  }
  closeGroup();
  ASSERT_TRUE(columnX[0] && columnX[1]);
  EXPECT_GT(*columnX[1], *columnX[0]);
}

TEST_P(DemonstrationDialog, ReceiveListHasItsSevenColumns) {
  const int list = run_->Id(C::kReceiveList);
  EXPECT_NE(dialog().ListViewExtendedStyle(list) & kFullRowSelect, 0u);
  const auto columns = ReceiveColumns();
  ASSERT_EQ(dialog().ListViewColumns(list), static_cast<int>(columns.size()));
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const int column = static_cast<int>(c);
    EXPECT_EQ(dialog().ListViewHeader(list, column), columns[c].header);
    // Wine's screen has 96 dots per inch, where the widths stay unscaled unless a header
    // or the widest cell needs more.
    EXPECT_GE(dialog().ListViewColumnWidth(list, column), columns[c].baseWidth);
  }
}

std::string ProgramName(const ::testing::TestParamInfo<Program>& program) {
  return Resources(program.param).title;
}

INSTANTIATE_TEST_SUITE_P(Programs, DemonstrationDialog,
                         ::testing::Values(Program::kBusTalk, Program::kBusTalkNotify),
                         ProgramName);

// CAN000 opened, both channels timed and on the bus.
void ConnectBothChannels(RunningProgram& run) {
  EXPECT_EQ(run.Press(C::kInit), ReturnLine(0));  // "CAN000" from the start
  for (const char* channel : {"0", "1"}) {
    run.Set(C::kChannel, channel);
    EXPECT_EQ(run.Press(C::kSetCanTiming), ReturnLine(0)) << channel;
    EXPECT_EQ(run.Press(C::kBusConnect), ReturnLine(0)) << channel;
  }
}

TEST(BusTalk, PollsWhatTheOtherChannelSent) {
  RunningProgram run(Program::kBusTalk);
  ASSERT_TRUE(run.started());
  // Before any open the library answers for the identifier -1.
  EXPECT_EQ(run.Press(C::kSetCanTiming), ReturnLine(10001));
  ConnectBothChannels(run);

  // One frame from channel 0: the identifier typed with its prefix, three data bytes.
  run.Set(C::kChannel, "0");
  run.Set(C::kSendCanId, "0x7ff");
  run.Set(C::kSendData2, "a");
  ASSERT_TRUE(run.dialog().SelectItem(run.Id(C::kSendLength), "3"));
  EXPECT_EQ(run.Press(C::kTransmit), ReturnLine(0));

  run.Set(C::kChannel, "1");
  ASSERT_TRUE(
      Eventually([&] { return run.Press(C::kReceive) == ReturnLine(0) && run.Rows() > 0; }));
  ASSERT_EQ(run.Rows(), 1);
  std::vector<std::string> row = run.Row(0);
  ASSERT_EQ(row.size(), 7u);
  EXPECT_FALSE(row[1].empty());
  EXPECT_TRUE(std::all_of(row[1].begin(), row[1].end(), [](char c) {
    return c >= '0' && c <= '9';
  })) << row[1];
  row[1] = "tick";
  EXPECT_EQ(row, (std::vector<std::string>{"0", "tick", "0x1", "0x7FF", "3", "00, 01, 0A", "0x0"}));
  run.Screenshot("BusTalk");

  // Nothing more arrived: the next poll empties the list.
  EXPECT_EQ(run.Press(C::kReceive), ReturnLine(0));
  EXPECT_EQ(run.Rows(), 0);
  EXPECT_EQ(run.Press(C::kGetStatus), ReturnLine(0));
  EXPECT_EQ(run.Get(C::kStatus), "Error Active");

  ASSERT_TRUE(run.dialog().Click(run.Id(C::kClose)));
  EXPECT_EQ(run.WaitForExit(), 0);
}

TEST(BusTalkNotify, AppendsEveryNotifiedBatchUntilStopped) {
  RunningProgram run(Program::kBusTalkNotify);
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.Press(C::kSetCanTiming), ReturnLine(10001));
  ConnectBothChannels(run);
  const auto send = [&](const char* canId) {
    run.Set(C::kChannel, "0");
    run.Set(C::kSendCanId, canId);
    EXPECT_EQ(run.Press(C::kTransmit), ReturnLine(0)) << canId;
  };
  const auto rowsAre = [&](int rows, const char* lastId) {
    return run.Rows() == rows && run.Row(rows - 1).at(3) == lastId;
  };

  run.Set(C::kChannel, "1");
  EXPECT_EQ(run.Press(C::kStartNotify), ReturnLine(0));
  // Rows are numbered on across callbacks; the callback writes the return line too.
  send("101");
  ASSERT_TRUE(Eventually([&] { return rowsAre(1, "0x101"); }));
  send("102");
  ASSERT_TRUE(Eventually([&] { return rowsAre(2, "0x102"); }));
  EXPECT_EQ(run.Row(0).at(0), "0");
  EXPECT_EQ(run.Row(1).at(0), "1");
  EXPECT_EQ(run.Row(1).at(5), "00, 01, 02, 03, 04, 05, 06, 07");
  EXPECT_EQ(run.Get(C::kReturnLine), ReturnLine(0));
  run.Screenshot("BusTalkNotify");

  // Stopped, the channel keeps what arrives; started again, the list empties and the
  // numbering starts over with the frame that waited. Had a callback fetched it while
  // stopped, the list would never hold it again.
  run.Set(C::kChannel, "1");
  EXPECT_EQ(run.Press(C::kStopNotify), ReturnLine(0));
  EXPECT_EQ(run.Rows(), 2);
  send("103");
  run.Set(C::kChannel, "1");
  EXPECT_EQ(run.Press(C::kStartNotify), ReturnLine(0));
  send("104");
  ASSERT_TRUE(Eventually([&] { return rowsAre(2, "0x104"); }));
  EXPECT_EQ(run.Row(0).at(0), "0");
  EXPECT_EQ(run.Row(0).at(3), "0x103");
  EXPECT_EQ(run.Row(1).at(0), "1");

  // Closing while the channel is notified ends the notification before the dialog goes.
  send("105");
  ASSERT_TRUE(run.dialog().Click(run.Id(C::kClose)));
  EXPECT_EQ(run.WaitForExit(), 0);
}

// Enter and Escape, which the dialog manager turns into OK and Cancel, and the window's
// close box end the program like "Close".
TEST(DemonstrationPrograms, EndOnEnterEscapeAndTheCloseBox) {
  struct Way {
    const char* name;
    Program program;
    std::function<void(WindowDriver&)> close;
  };
  const Way ways[] = {
      {"Enter", Program::kBusTalk, [](WindowDriver& d) { d.PressKey(kEnterKey); }},
      {"Escape", Program::kBusTalkNotify, [](WindowDriver& d) { d.PressKey(kEscapeKey); }},
      {"close box", Program::kBusTalk, [](WindowDriver& d) { d.Close(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    RunningProgram run(way.program);
    ASSERT_TRUE(run.started());
    way.close(run.dialog());
    EXPECT_EQ(run.WaitForExit(), 0);
  }
}

}  // namespace
}  // namespace kodr::sample
