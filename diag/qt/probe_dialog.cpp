#include "diag/qt/probe_dialog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>

#include "diag/qt/qt_text.h"
#include "diag/report/texts.h"

namespace kodr::diag {
namespace {

// The window is laid out in dialog units of its font: a quarter of the average
// character width across, an eighth of the character height down.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const QString alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const int count = static_cast<int>(alphabet.size());
    width_ = (metrics.horizontalAdvance(alphabet) + count / 2) / count;
    height_ = metrics.height();
  }
  int X(int units) const { return units * width_ / 4; }
  int Y(int units) const { return units * height_ / 8; }

 private:
  int width_ = 0;
  int height_ = 0;
};

}  // namespace

ProbeDialog::ProbeDialog(platform::Language language) : list_(new QListWidget(this)) {
  setObjectName("CBusProbeDlg");
  setWindowTitle(ToQString(WindowCaption(language)));
  setWindowIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
  setFont(QFont("MS UI Gothic", 9));
  const DialogUnits units(font());
  setFixedSize(units.X(320), units.Y(289));

  list_->setObjectName("1000");
  list_->setGeometry(units.X(7), units.Y(7), units.X(306), units.Y(275));
  list_->setSortingEnabled(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void ProbeDialog::AppendLine(const QString& line) {
  list_->addItem(line);
  list_->setCurrentRow(list_->count() - 1);
}

}  // namespace kodr::diag
