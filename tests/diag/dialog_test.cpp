// The dialog program driven headlessly: a timer answers each modal dialog as a user
// would and records what it showed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "diag/fakes.h"
#include "diag/qt/dialog_program.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace kodr::diag {
namespace {

using platform::Language;
using test::Lines;
using test::ReadFile;

// Picks `path` in the save dialog as a user who types it into the name field does.
void Choose(QFileDialog& save, const std::string& path) {
  auto* name = save.findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText(QString::fromStdString(path));
  static_cast<QDialog&>(save).accept();
}

class DialogProgram : public ::testing::Test {
 protected:
  DialogProgram() {
    library_.devices = test::TypicalDevices();
    startup_ = StartUp({test::FakeLibrary::Api(), true, ""}, facts_, "NET000",
                       StringTable(Language::kEnglish));
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start(10);
  }

  int Run() {
    return RunDialogProgram(startup_, facts_, Language::kEnglish, [this](const std::string& path) {
      opened_.push_back(path);
      return openReport_(path);
    });
  }

  // What the user does in the save dialog; by default it cancels.
  std::function<void(QFileDialog&)> onSave_ = [](QFileDialog& d) { d.reject(); };

  std::vector<std::string> shown_;  // "save: <title>" or "<caption>|<text>"
  std::vector<std::string> listAtEnd_;
  int currentRowAtEnd_ = -1;
  bool horizontalScrollAtEnd_ = true;
  bool fixedPitchAtEnd_ = false;
  std::vector<std::string> opened_;
  std::function<bool(const std::string&)> openReport_ = [](const std::string&) { return true; };
  test::TempDir dir_;
  test::FixedFacts facts_;
  Startup startup_;

 private:
  // Answers the dialog on top, once; the answer is queued so that this timer's handler
  // returns before a nested dialog opens.
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal->property("answered").toBool()) return;
    modal->setProperty("answered", true);
    if (auto* save = qobject_cast<QFileDialog*>(modal)) {
      shown_.push_back("save: " + save->windowTitle().toStdString());
      QTimer::singleShot(0, save, [this, save] { onSave_(*save); });
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      shown_.push_back(box->windowTitle().toStdString() + "|" + box->text().toStdString());
      if (box->windowTitle() == "End Diagnosis") RecordList();
      QAbstractButton* button = box->button(QMessageBox::Yes);
      if (button == nullptr) button = box->button(QMessageBox::Ok);
      QTimer::singleShot(0, button, &QAbstractButton::click);
    }
  }

  void RecordList() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* list = top->findChild<QListWidget*>("1000");
      if (top->objectName() != "CBusProbeDlg" || list == nullptr || !top->isVisible()) continue;
      EXPECT_EQ(top->windowTitle(), "NAMIRO CAN Diagnosis Report");
      for (int i = 0; i < list->count(); ++i)
        listAtEnd_.push_back(list->item(i)->text().toStdString());
      currentRowAtEnd_ = list->currentRow();
      horizontalScrollAtEnd_ = list->horizontalScrollBar()->isVisible();
      fixedPitchAtEnd_ = QFontInfo(list->font()).fixedPitch();
      // The docs' picture: this run under Xvfb with KODR_BUSPROBE_SCREENSHOT=docs/busprobe.png.
      if (const auto shot = platform::Environment("KODR_BUSPROBE_SCREENSHOT")) {
        list->scrollToTop();
        top->grab().save(QString::fromStdString(*shot));
      }
    }
  }

  test::FakeLibrary library_;
  QTimer timer_;
};

// The report's lines as the pass gives them, a line feed of their own included.
std::vector<std::string> ReportLines(const Startup& startup, ReportFacts& facts) {
  const StringTable texts(Language::kEnglish);
  test::CollectingSink sink;
  WriteReport({startup.devices, startup.selected, texts}, facts, sink);
  return sink.lines;
}

TEST_F(DialogProgram, WritesTheReportShowsEveryLineAndOpensTheFile) {
  const std::string path = dir_.Path("diagnosis.txt");
  QStringList filters;
  QString proposed;
  onSave_ = [&](QFileDialog& save) {
    filters = save.nameFilters();
    proposed = save.selectedFiles().value(0);
    Choose(save, path);
  };
  EXPECT_EQ(Run(), 0);

  EXPECT_EQ(shown_, (std::vector<std::string>{"save: A diagnostic result is saved in a file. ",
                                              "End Diagnosis|Diagnosis had completed."}));
  EXPECT_EQ(filters, (QStringList{"text(*.txt)", "All files(*.*)"}));
  EXPECT_TRUE(proposed.endsWith("/KODRREP.TXT")) << proposed.toStdString();
  EXPECT_EQ(ReadFile(path), ReadFile(std::string(KODR_DIAG_GOLDEN_DIR) + "/report_en.txt"));
  EXPECT_EQ(opened_, std::vector<std::string>{path});

  // One list item per report line, single height: without the line feed that ends a
  // line in the file. The newest is selected.
  std::vector<std::string> expected;
  for (const std::string& line : ReportLines(startup_, facts_)) {
    expected.push_back(ListedLine(line));
  }
  EXPECT_EQ(listAtEnd_, expected);
  EXPECT_NE(std::find(listAtEnd_.begin(), listAtEnd_.end(), "Date:2024/03/09 14:05:07"),
            listAtEnd_.end());
  EXPECT_EQ(currentRowAtEnd_, static_cast<int>(listAtEnd_.size()) - 1);
  // The labels' colons line up, and the window is wide enough for the lines.
  EXPECT_TRUE(fixedPitchAtEnd_);
  EXPECT_FALSE(horizontalScrollAtEnd_);
}

TEST_F(DialogProgram, ReplacingAnExistingFileAsksFirst) {
  const std::string path = dir_.Write("old.txt", "old contents\n");
  onSave_ = [&](QFileDialog& save) { Choose(save, path); };
  Run();
  ASSERT_EQ(shown_.size(), 3u);
  EXPECT_NE(shown_[1].find("already exists"), std::string::npos) << shown_[1];
  EXPECT_EQ(ReadFile(path), ReadFile(std::string(KODR_DIAG_GOLDEN_DIR) + "/report_en.txt"));
}

// Without a whole report the program claims no completion and opens nothing.
TEST_F(DialogProgram, AStartupFailureIsShownAndTheReportStopsAfterItsHeader) {
  startup_.failure = "No file : libkodr.so";
  startup_.failureCaption = "busprobe";
  const std::string path = dir_.Path("partial.txt");
  onSave_ = [&](QFileDialog& save) { Choose(save, path); };
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(shown_, (std::vector<std::string>{"busprobe|No file : libkodr.so",
                                              "save: A diagnostic result is saved in a file. "}));
  EXPECT_EQ(Lines(ReadFile(path)).back(), std::string(60, '-'));
  EXPECT_TRUE(opened_.empty());
}

TEST_F(DialogProgram, ACancelledSaveSimplyEnds) {
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(shown_, std::vector<std::string>{"save: A diagnostic result is saved in a file. "});
  EXPECT_TRUE(opened_.empty());
}

TEST_F(DialogProgram, AFileThatCannotBeCreatedShowsOnlyItsMessage) {
  onSave_ = [&](QFileDialog& save) { Choose(save, dir_.Path("no/such/folder/report.txt")); };
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(shown_, (std::vector<std::string>{"save: A diagnostic result is saved in a file. ",
                                              "busprobe|Cannot open report file.(KODRREP.TXT)"}));
  EXPECT_TRUE(opened_.empty());
}

TEST_F(DialogProgram, AReportNoViewerCouldShowIsReported) {
  const std::string path = dir_.Path("unseen.txt");
  onSave_ = [&](QFileDialog& save) { Choose(save, path); };
  openReport_ = [](const std::string& report) {
    return OpenReport(report, {"/nonexistent/handler", "/nonexistent/terminal", "editor"});
  };
  Run();
  EXPECT_EQ(shown_,
            (std::vector<std::string>{"save: A diagnostic result is saved in a file. ",
                                      "End Diagnosis|Diagnosis had completed.",
                                      "busprobe|Cannot show report file by  notepad.exe."}));
  EXPECT_EQ(opened_, std::vector<std::string>{path});
}

TEST_F(DialogProgram, ClosingTheWindowStopsTheReportAtACheckpoint) {
  const std::string path = dir_.Path("closed.txt");
  onSave_ = [&](QFileDialog& save) {
    Choose(save, path);
    // The user closes the window at once, while the report thread starts writing.
    auto* window = qobject_cast<QDialog*>(save.parentWidget());
    QTimer::singleShot(0, window, &QDialog::reject);
  };
  Run();
  EXPECT_EQ(shown_, std::vector<std::string>{"save: A diagnostic result is saved in a file. "});
  EXPECT_TRUE(opened_.empty());
  // The file is complete up to a checkpoint: a prefix of the whole report that ends in
  // the dashes or in a section's empty line.
  const std::string written = ReadFile(path);
  const std::string whole = ReadFile(std::string(KODR_DIAG_GOLDEN_DIR) + "/report_en.txt");
  ASSERT_LT(written.size(), whole.size());
  EXPECT_EQ(whole.substr(0, written.size()), written);
  const std::string last = Lines(written).back();
  EXPECT_TRUE(last == std::string(60, '-') || last.empty()) << last;
}

}  // namespace
}  // namespace kodr::diag

int main(int argc, char** argv) {
  // Headless unless a display platform is asked for (a screenshot under Xvfb).
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
