// A dialog without a toolkit: controls are maps by identifier, the receive list a table
// of rows. It counts reads and notes list or text changes made outside the dialog's
// thread while a library thread is being simulated.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Sample/logic/view.h"

namespace kodr::sample::test {

struct Column {
  std::string header;
  int width = 0;
  bool operator==(const Column&) const = default;
};

class FakeView : public DialogView {
 public:
  std::map<int, std::string> texts;
  std::map<int, bool> checks;
  std::map<int, std::vector<std::string>> items;
  std::map<int, int> reads;  // Text() calls per identifier
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> rows;
  std::vector<int> ensured;  // rows scrolled into view, in order
  bool fullRowSelect = false;
  int dpi = 96;
  // FittingWidth: a width per character, one for some characters, and the padding;
  // with no width every text fits any column.
  int charWidth = 0;
  std::map<char, int> charWidths;
  int padding = 0;
  int refuseColumn = -1;  // InsertColumn fails from this column on
  int dialogThreadCalls = 0;
  // Set while a notification callback is simulated: changes must come through
  // OnDialogThread then.
  bool onLibraryThread = false;
  int changesOffDialogThread = 0;

  std::string Text(int id) override {
    ++reads[id];
    return texts[id];
  }
  void SetText(int id, const std::string& text) override {
    Changed();
    texts[id] = text;
  }
  bool Checked(int id) override { return checks[id]; }
  void SetChecked(int id, bool checked) override { checks[id] = checked; }
  void AddItem(int id, const std::string& text) override { items[id].push_back(text); }
  void SelectItem(int id, const std::string& text) override { texts[id] = text; }

  void EnableFullRowSelect() override { fullRowSelect = true; }
  bool InsertColumn(int column, const std::string& header, int width) override {
    if (refuseColumn >= 0 && column >= refuseColumn) return false;
    columns.push_back({header, width});
    return true;
  }
  void RemoveAllRows() override {
    Changed();
    rows.clear();
  }
  int RowCount() override { return static_cast<int>(rows.size()); }
  void InsertRow(int row, const std::string& firstColumn) override {
    Changed();
    std::vector<std::string> cells(columns.size());
    cells.at(0) = firstColumn;
    rows.insert(rows.begin() + row, cells);
  }
  void SetCell(int row, int column, const std::string& text) override {
    Changed();
    rows.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column)) = text;
  }
  void EnsureVisible(int row) override { ensured.push_back(row); }
  int HorizontalDpi() override { return dpi; }
  int FittingWidth(const std::string& text) override {
    int width = padding;
    for (const char c : text) width += charWidths.contains(c) ? charWidths[c] : charWidth;
    return width;
  }

  void OnDialogThread(const std::function<void()>& work) override {
    ++dialogThreadCalls;
    const bool was = onLibraryThread;
    onLibraryThread = false;
    work();
    onLibraryThread = was;
  }

 private:
  void Changed() {
    if (onLibraryThread) ++changesOffDialogThread;
  }
};

}  // namespace kodr::sample::test
