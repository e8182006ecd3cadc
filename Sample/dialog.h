// The demonstration dialog of BusTalk and BusTalkNotify as a Qt dialog, built from the
// dialog template of the program it plays.
#pragma once

#include <QDialog>
#include <memory>

#include "Sample/logic/dialog_thread_gate.h"
#include "Sample/logic/handlers.h"

class QKeyEvent;
class QScrollArea;
class QVBoxLayout;

namespace kodr::sample {

class QtDialogView;

class BusTalkDialog : public QDialog {
 public:
  explicit BusTalkDialog(Program program, const LibraryApi& api = RealLibrary(),
                         QWidget* parent = nullptr);
  ~BusTalkDialog() override;
  BusTalkDialog(const BusTalkDialog&) = delete;
  BusTalkDialog& operator=(const BusTalkDialog&) = delete;

  // Every way the dialog ends ("Close", Enter, Escape, the window's close) comes here.
  void done(int result) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The notification callback; its user data is the dialog.
  static void OnNotification(std::int16_t id, std::uint16_t eventType, std::uint16_t channel,
                             void* user);
  struct Form;
  struct Entry;
  // One function per kind of template item; a group and the bottom row each open a
  // section of their own.
  void Build();
  void AddSection(Form& form, QWidget* frame, QVBoxLayout* layout);
  void AddBottomRow(Form& form);
  void AddInnerGroup(Form& form, const Entry& entry);
  void AddEdit(Form& form, const Entry& entry);
  void AddCheckBox(Form& form, const Entry& entry);
  void AddDropDown(Form& form, const Entry& entry);
  void AddList(Form& form, const Entry& entry);
  void AddButton(Form& form, const Entry& entry);
  // The template's size, or larger to show every group, within the screen's work area.
  void ChooseInitialSize();
  void ShutDown();

  Program program_;
  DialogThreadGate gate_;
  std::unique_ptr<QtDialogView> view_;
  DemoHandlers handlers_;
  QScrollArea* form_ = nullptr;  // the groups, above the bottom row
  bool shutDown_ = false;
};

}  // namespace kodr::sample
