// What the handlers need of a dialog toolkit. Controls are named by their identifiers.
#pragma once

#include <functional>
#include <string>

namespace kodr::sample {

class DialogView {
 public:
  virtual ~DialogView() = default;

  // Edit or drop-down list text, UTF-8, at most 99 characters.
  virtual std::string Text(int id) = 0;
  virtual void SetText(int id, const std::string& text) = 0;
  virtual bool Checked(int id) = 0;
  virtual void SetChecked(int id, bool checked) = 0;
  virtual void AddItem(int id, const std::string& text) = 0;
  // Selects the first item with this text.
  virtual void SelectItem(int id, const std::string& text) = 0;

  // The receive list.
  virtual void EnableFullRowSelect() = 0;
  // False when the list refuses the column.
  virtual bool InsertColumn(int column, const std::string& header, int width) = 0;
  virtual void RemoveAllRows() = 0;
  virtual int RowCount() = 0;
  virtual void InsertRow(int row, const std::string& firstColumn) = 0;
  virtual void SetCell(int row, int column, const std::string& text) = 0;
  // Scrolls until the row is fully in view.
  virtual void EnsureVisible(int row) = 0;
  // Horizontal dots per inch of the screen.
  virtual int HorizontalDpi() = 0;
  // Width in pixels that a column needs to show `text` whole, in its header as in a
  // cell, in the list's font.
  virtual int FittingWidth(const std::string& text) = 0;

  // Called on another thread: runs `work` on the dialog's thread and returns when it
  // has run, or at once without running it once the dialog is closing.
  virtual void OnDialogThread(const std::function<void()>& work) = 0;
};

}  // namespace kodr::sample
