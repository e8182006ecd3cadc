#include "diag/qt/probe_dialog.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "diag/qt/qt_text.h"
#include "diag/report/texts.h"

namespace kodr::diag {
namespace {

// The report's widest lines, those of the examined files, take about this many columns.
constexpr int kReportColumns = 100;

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

// The report's labels are padded with blanks so that their colons line up in a font
// whose characters all take the same width, a Japanese one twice that width. The
// system's fixed font is a wish, not a promise (fontconfig may answer with a family Qt
// does not take as fixed): each candidate is tried until one really is.
QFont ReportFont(platform::Language language, int pointSize) {
  QStringList families;
  if (language == platform::Language::kJapanese) {
    families << "MS Gothic"
             << "IPAGothic"
             << "Noto Sans Mono CJK JP";
  }
  families << QFontDatabase::systemFont(QFontDatabase::FixedFont).family() << "Courier New"
           << "DejaVu Sans Mono"
           << "Liberation Mono"
           << "Noto Mono"
           << "Noto Sans Mono"
           << "Courier"
           << "monospace";
  QFont font;
  for (const QString& family : families) {
    font = QFont(family, pointSize);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    if (QFontInfo(font).fixedPitch()) return font;
  }
  return font;
}
}  // namespace

ProbeDialog::ProbeDialog(platform::Language language) : list_(new QListWidget(this)) {
  setObjectName("CBusProbeDlg");
  setWindowTitle(ToQString(WindowCaption(language)));
  setWindowIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
  setFont(QFont("MS UI Gothic", 9));
  const DialogUnits units(font());

  list_->setObjectName("1000");
  list_->setFont(ReportFont(language, font().pointSize()));
  list_->setSortingEnabled(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setUniformItemSizes(true);
  list_->setWordWrap(false);
  list_->setTextElideMode(Qt::ElideNone);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(units.X(7), units.Y(7), units.X(7), units.Y(7));
  layout->addWidget(list_);

  // Wide enough for the report's lines beside the vertical scroll bar, as far as the
  // screen allows; the window can be resized.
  const int frame = 2 * list_->frameWidth() + list_->verticalScrollBar()->sizeHint().width();
  const int lines = QFontMetrics(list_->font()).horizontalAdvance(QString(kReportColumns, u'0'));
  QSize size(std::max(units.X(320), lines + frame + units.X(14)), units.Y(289));
  if (const QScreen* screen = QApplication::primaryScreen()) {
    size = size.boundedTo(screen->availableSize());
  }
  resize(size);
}

void ProbeDialog::AppendLine(const QString& line) {
  list_->addItem(line);
  list_->setCurrentRow(list_->count() - 1);
}

}  // namespace kodr::diag
