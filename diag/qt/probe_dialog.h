// The program's window: one list that shows the report's lines as they are written.
#pragma once

#include <QDialog>
#include <QListWidget>

#include "platform/system.h"

namespace kodr::diag {

class ProbeDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ProbeDialog(platform::Language language);

  // Appends a line and selects it, which scrolls it into view.
  void AppendLine(const QString& line);
  QListWidget& list() { return *list_; }

 private:
  QListWidget* list_;
};

}  // namespace kodr::diag
