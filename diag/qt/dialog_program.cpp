#include "diag/qt/dialog_program.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "diag/qt/probe_dialog.h"
#include "diag/qt/qt_text.h"

namespace kodr::diag {
namespace {

void ShowMessageBox(QWidget* owner, QMessageBox::Icon icon, std::string_view caption,
                    std::string_view text) {
  QMessageBox box(icon, ToQString(caption), ToQString(text), QMessageBox::Ok, owner);
  box.exec();
}

// Runs on the report thread; every call waits until the window's thread has done it,
// so the list never lags behind the file and the dialogs belong to the window's thread.
class DialogUi final : public ReportUi {
 public:
  DialogUi(ProbeDialog& dialog, const StringTable& texts) : dialog_(dialog), texts_(texts) {}

  std::optional<std::string> ChooseReportPath(const std::string& proposed) override {
    std::optional<std::string> chosen;
    OnWindowThread([&] {
      QFileDialog chooser(&dialog_, ToQString(texts_[TextId::kSaveTitle]));
      chooser.setAcceptMode(QFileDialog::AcceptSave);
      chooser.setFileMode(QFileDialog::AnyFile);
      chooser.setDefaultSuffix("txt");
      chooser.setNameFilters({"text(*.txt)", "All files(*.*)"});
      chooser.selectFile(ToQString(proposed));
      if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty()) {
        chosen = chooser.selectedFiles().constFirst().toStdString();
      }
    });
    return chosen;
  }

  void ShowLine(const std::string& line) override {
    OnWindowThread([&] { dialog_.AppendLine(ToQString(ListedLine(line))); });
  }

  void ShowMessage(const std::string& text) override {
    OnWindowThread([&] { ShowMessageBox(&dialog_, QMessageBox::NoIcon, kProgramTitle, text); });
  }

 private:
  // The handover runs through a mutex of our own rather than Qt's blocking connection, so
  // that what each side wrote before is visibly ordered, to the sanitizer too. The mutex
  // is held from posting until the wait, so `fn` starts only once the caller waits.
  template <typename Fn>
  void OnWindowThread(Fn&& fn) {
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
    std::unique_lock lock(mutex);
    QMetaObject::invokeMethod(
        &dialog_,
        [&] {
          const std::lock_guard guard(mutex);
          fn();
          done = true;
          doneChanged.notify_one();
        },
        Qt::QueuedConnection);
    doneChanged.wait(lock, [&] { return done; });
  }

  ProbeDialog& dialog_;
  const StringTable& texts_;
};

}  // namespace

int RunDialogProgram(const Startup& startup, ReportFacts& facts, platform::Language language,
                     const std::function<bool(const std::string&)>& openReport) {
  // The wait below is left when the report thread ends, not when a window closes.
  QApplication::setQuitOnLastWindowClosed(false);
  const StringTable texts(language);
  ProbeDialog dialog(language);
  dialog.show();
  ProgramState state;
  if (!startup.failure.empty()) {
    // The report thread still runs, so a saved report holds the header before it stops.
    ShowMessageBox(&dialog, QMessageBox::NoIcon, startup.failureCaption, startup.failure);
    state.quitRequest = true;
  }
  // Closing the window ends the program, but only once the report thread has stopped
  // at its next checkpoint.
  QObject::connect(&dialog, &QDialog::rejected, [&state] { state.quitRequest = true; });

  QEventLoop waiting;
  DialogUi ui(dialog, texts);
  const ReportInput input{startup.devices, startup.selected, texts};
  bool written = false;
  std::thread reportThread([&] {
    written =
        RunReportThread(input, facts, ui, state).status == ReportFileOutcome::Status::kWritten;
    QMetaObject::invokeMethod(&waiting, &QEventLoop::quit, Qt::QueuedConnection);
  });
  waiting.exec();
  reportThread.join();

  // A cancel ends quietly; a failure has shown its own message.
  if (!written) return 0;
  ShowMessageBox(nullptr, QMessageBox::Warning, texts[TextId::kEndCaption],
                 texts[TextId::kEndMessage]);
  dialog.hide();
  if (!openReport(state.reportPath)) {
    ShowMessageBox(nullptr, QMessageBox::NoIcon, kProgramTitle, texts[TextId::kCannotShowReport]);
  }
  return 0;
}

}  // namespace kodr::diag
