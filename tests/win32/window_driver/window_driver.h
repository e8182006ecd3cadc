// Works a running program's top-level window from outside, the way a user would: the
// Windows tests drive the dialogs with it and capture them as screenshots. Controls are
// named by their dialog identifiers; texts are UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kodr::test::ui {

struct ControlRect {
  int x = 0, y = 0, width = 0, height = 0;  // dialog units, as the template gives them
};

class WindowDriver {
 public:
  // The visible top-level window with this caption (of any process), waiting up to
  // `timeoutMs` for it to appear; nullopt when none appeared.
  static std::optional<WindowDriver> Find(std::string_view caption, int timeoutMs);

  // The window still exists.
  bool Alive() const;
  // Waits up to `timeoutMs` for the window to be destroyed; true when it was.
  bool WaitGone(int timeoutMs) const;

  std::string Caption() const;
  // The window's class name ("#32770" for a dialog).
  std::string ClassName() const;
  // Face name and size in points of the dialog's font (WM_GETFONT).
  std::string FontName() const;
  int FontPoints() const;
  // Client size in dialog units.
  ControlRect ClientSize() const;
  // Style bits of the window and the extended style bits.
  unsigned long Style() const;
  unsigned long ExStyle() const;

  // A control exists with this identifier.
  bool HasControl(int id) const;
  // The control's window class ("Button", "Edit", "SysListView32", ...).
  std::string ControlClass(int id) const;
  unsigned long ControlStyle(int id) const;
  unsigned long ControlExStyle(int id) const;
  // Position and size in the dialog's units.
  ControlRect Rect(int id) const;
  std::string Text(int id) const;
  bool SetText(int id, std::string_view text);
  bool Checked(int id) const;
  bool SetChecked(int id, bool checked);
  // Presses a button; returns once the program's handler for it has run.
  bool Click(int id);
  // Selects the drop-down list item with this text.
  bool SelectItem(int id, std::string_view text);

  // List box (LB_*): items in order.
  int ListBoxCount(int id) const;
  std::string ListBoxItem(int id, int index) const;
  int ListBoxSelection(int id) const;

  // List view (LVM_*), read through the owning process's memory.
  int ListViewRows(int id) const;
  int ListViewColumns(int id) const;
  std::string ListViewHeader(int id, int column) const;
  int ListViewColumnWidth(int id, int column) const;  // pixels
  std::string ListViewCell(int id, int row, int column) const;
  unsigned long ListViewExtendedStyle(int id) const;

  // Sends a key press (virtual key code) to the focused control of the window.
  void PressKey(int virtualKey);
  // Asks the window to close (WM_CLOSE), without waiting.
  void Close();
  // Writes what the window shows as a 24-bit BMP file.
  bool SaveScreenshot(const std::string& bmpPath) const;

 private:
  explicit WindowDriver(void* window) : window_(window) {}
  void* Control(int id) const;
  // A rectangle in pixels (left, top, right, bottom) in dialog units.
  ControlRect InDialogUnits(long left, long top, long right, long bottom) const;
  void* window_;
  // Pixels per 4 horizontal and 8 vertical dialog units; read from the program's file
  // at the first need.
  mutable int baseX_ = 0;
  mutable int baseY_ = 0;
};

}  // namespace kodr::test::ui
