#include "Sample/dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <vector>

namespace kodr::sample {

namespace {

// Edit texts are read up to 99 characters, as through a buffer of 100.
constexpr int kReadChars = 99;
// Button columns of every group line up: set buttons left, read-back buttons right.
constexpr int kButtonColumns = 2;
constexpr int kButtonRows = 2;
// A parameter cell is a label, the control and its unit label.
constexpr int kCellColumns = 3;
// The highest cell column; the grid column after it takes the spare width.
constexpr int kLastCellColumn = 8;
constexpr int kSpacing = 4;
constexpr int kListRows = 6;

QString FromUtf8(const char* text) {
  return QString::fromUtf8(text != nullptr ? text : "");
}

// A bus line with two nodes on it, drawn rather than shipped as a file.
QIcon ProgramIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x1f, 0x4e, 0x79));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(1, 1, 30, 30, 6, 6);
  painter.setPen(QPen(Qt::white, 2));
  painter.drawLine(5, 22, 27, 22);
  painter.drawLine(10, 22, 10, 14);
  painter.drawLine(22, 22, 22, 14);
  painter.setBrush(QColor(0xf0, 0xa0, 0x30));
  painter.drawRect(6, 7, 8, 7);
  painter.drawRect(18, 7, 8, 7);
  return QIcon(pixmap);
}

// Enter or the keypad's Enter, without other modifiers.
bool PlainEnter(const QKeyEvent* event) {
  const bool plain = event->modifiers() == Qt::NoModifier ||
                     (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
  return plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter);
}

// A button that never becomes the dialog's default, not even while it has the focus,
// yet is pressed by Enter then.
class PushButton final : public QPushButton {
 public:
  PushButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    setAutoDefault(false);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (PlainEnter(event)) {
      click();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

// Where the controls of one group go: its parameters (cells, or rows of inner groups)
// and its button columns.
struct Section {
  QVBoxLayout* params = nullptr;
  std::vector<QHBoxLayout*> innerRows;
  QGridLayout* buttons = nullptr;
};

// A grid of parameter cells whose spare width stays to the right of the cells.
QGridLayout* NewCells(QVBoxLayout* parent) {
  auto* cells = new QGridLayout();
  cells->setSpacing(kSpacing);
  cells->setColumnStretch((kLastCellColumn + 1) * kCellColumns, 1);
  if (parent != nullptr) parent->addLayout(cells);
  return cells;
}

}  // namespace

class QtDialogView final : public DialogView {
 public:
  explicit QtDialogView(DialogThreadGate& gate) : gate_(gate) {}

  void Add(int id, QWidget* widget) { controls_[id] = widget; }
  void SetList(QTreeWidget* list) { list_ = list; }
  const QTreeWidget& list() const { return *list_; }

  std::string Text(int id) override {
    QString text;
    if (auto* edit = Find<QLineEdit>(id)) text = edit->text();
    if (auto* box = Find<QComboBox>(id)) text = box->currentText();
    return text.left(kReadChars).toUtf8().toStdString();
  }
  void SetText(int id, const std::string& text) override {
    if (auto* edit = Find<QLineEdit>(id)) edit->setText(QString::fromStdString(text));
  }
  bool Checked(int id) override {
    auto* box = Find<QCheckBox>(id);
    return box != nullptr && box->checkState() != Qt::Unchecked;
  }
  void SetChecked(int id, bool checked) override {
    if (auto* box = Find<QCheckBox>(id)) box->setChecked(checked);
  }
  void AddItem(int id, const std::string& text) override {
    if (auto* box = Find<QComboBox>(id)) box->addItem(QString::fromStdString(text));
  }
  void SelectItem(int id, const std::string& text) override {
    auto* box = Find<QComboBox>(id);
    if (box == nullptr) return;
    const int index = box->findText(QString::fromStdString(text), Qt::MatchStartsWith);
    if (index >= 0) box->setCurrentIndex(index);
  }

  void EnableFullRowSelect() override {
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setAllColumnsShowFocus(true);
  }
  bool InsertColumn(int column, const std::string& header, int width) override {
    // Columns are appended one after the other; the list holds one column from the start.
    if (column != columns_) return false;
    list_->setColumnCount(std::max(column + 1, 1));
    list_->headerItem()->setText(column, QString::fromStdString(header));
    list_->headerItem()->setTextAlignment(column, Qt::AlignLeft | Qt::AlignVCenter);
    list_->setColumnWidth(column, width);
    ++columns_;
    return true;
  }
  void RemoveAllRows() override { list_->clear(); }
  int RowCount() override { return list_->topLevelItemCount(); }
  void InsertRow(int row, const std::string& firstColumn) override {
    auto* item = new QTreeWidgetItem();
    item->setText(0, QString::fromStdString(firstColumn));
    list_->insertTopLevelItem(row, item);
  }
  void SetCell(int row, int column, const std::string& text) override {
    if (QTreeWidgetItem* item = list_->topLevelItem(row)) {
      item->setText(column, QString::fromStdString(text));
    }
  }
  void EnsureVisible(int row) override {
    if (QTreeWidgetItem* item = list_->topLevelItem(row)) {
      list_->scrollToItem(item, QAbstractItemView::EnsureVisible);
    }
  }
  int HorizontalDpi() override { return list_->logicalDpiX(); }
  int FittingWidth(const std::string& text) override {
    const QString qtext = QString::fromStdString(text);
    // A header measures its text in bold, which it draws when its column is selected.
    QHeaderView* header = list_->header();
    QFont bold = header->font();
    bold.setBold(true);
    QStyleOptionHeader heading;
    heading.initFrom(header);
    heading.fontMetrics = QFontMetrics(bold);
    heading.text = qtext;
    const QSize headerSize =
        header->style()->sizeFromContents(QStyle::CT_HeaderSection, &heading, QSize(), header);
    QStyleOptionViewItem cell;
    cell.initFrom(list_);
    cell.font = list_->font();
    cell.features = QStyleOptionViewItem::HasDisplay;
    cell.text = qtext;
    const QSize cellSize =
        list_->style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), list_);
    return std::max(headerSize.width(), cellSize.width());
  }

  void OnDialogThread(const std::function<void()>& work) override { gate_.Run(work); }

 private:
  template <typename W>
  W* Find(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : qobject_cast<W*>(it->second);
  }

  DialogThreadGate& gate_;
  std::map<int, QWidget*> controls_;
  QTreeWidget* list_ = nullptr;
  int columns_ = 0;
};

BusTalkDialog::BusTalkDialog(Program program, const LibraryApi& api, QWidget* parent)
    : QDialog(parent),
      program_(program),
      gate_([this](std::function<void()> work) {
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
      }),
      view_(std::make_unique<QtDialogView>(gate_)),
      handlers_(program, *view_, api, NotifyTarget{&BusTalkDialog::OnNotification, this}) {
  const ProgramResources& resources = Resources(program);
  setWindowTitle(FromUtf8(resources.title));
  setWindowIcon(ProgramIcon());
  setWindowFlag(Qt::WindowMinimizeButtonHint);
  QFont dialogFont(FromUtf8(resources.font));
  dialogFont.setStyleHint(QFont::SansSerif);
  setFont(dialogFont);
  Build();
  handlers_.Initialise();
  ChooseInitialSize();
}

BusTalkDialog::~BusTalkDialog() {
  ShutDown();
}

// What building from the template carries from one item to the next.
struct BusTalkDialog::Form {
  Form(QVBoxLayout* dialog, const QFont& font) : dialogLayout(dialog), metrics(font) {}
  QVBoxLayout* dialogLayout;
  QVBoxLayout* groupsLayout = nullptr;
  QFontMetrics metrics;
  int buttonWidth = 0;
  Section section;
  QGridLayout* cells = nullptr;  // the group's parameter cells or its current inner group's
};

// One template item as this program plays it.
struct BusTalkDialog::Entry {
  const TemplateItem& item;
  int id;
  QString caption;
  QString name;
  int cell;  // its first grid column
};

void BusTalkDialog::Build() {
  // The groups scroll when the window is smaller than they are; the bottom row, with
  // the return line and "Close", stays in view below them.
  Form form(new QVBoxLayout(this), font());
  form.dialogLayout->setSpacing(kSpacing);
  form.dialogLayout->setContentsMargins(0, 0, 0, kSpacing * 2);
  form_ = new QScrollArea(this);
  form_->setWidgetResizable(true);
  form_->setFrameShape(QFrame::NoFrame);
  form.dialogLayout->addWidget(form_, 1);
  auto* groups = new QWidget(form_);
  form.groupsLayout = new QVBoxLayout(groups);
  form.groupsLayout->setSpacing(kSpacing);
  form.groupsLayout->setContentsMargins(kSpacing * 2, kSpacing, kSpacing * 2, 0);
  for (const TemplateItem& item : DialogTemplate()) {
    if (item.kind == Kind::kButton) {
      form.buttonWidth = std::max(
          form.buttonWidth, form.metrics.horizontalAdvance(FromUtf8(Caption(item, program_))));
    }
  }
  form.buttonWidth += 2 * form.metrics.averageCharWidth();

  for (const TemplateItem& item : DialogTemplate()) {
    const int id = ItemId(item, program_);
    const Entry entry{item, id, FromUtf8(Caption(item, program_)), QString::number(id),
                      item.column * kCellColumns};
    switch (item.kind) {
      case Kind::kGroup:
        AddSection(form, new QGroupBox(entry.caption, this), form.groupsLayout);
        break;
      case Kind::kBottomRow:
        AddBottomRow(form);
        break;
      case Kind::kInnerGroup:
        AddInnerGroup(form, entry);
        break;
      case Kind::kLabel:
        form.cells->addWidget(new QLabel(entry.caption, this), item.row, entry.cell);
        break;
      case Kind::kEdit:
        AddEdit(form, entry);
        break;
      case Kind::kCheckBox:
        AddCheckBox(form, entry);
        break;
      case Kind::kDropDown:
        AddDropDown(form, entry);
        break;
      case Kind::kList:
        AddList(form, entry);
        break;
      case Kind::kButton:
        AddButton(form, entry);
        break;
    }
  }
  form_->setWidget(groups);
}

void BusTalkDialog::AddSection(Form& form, QWidget* frame, QVBoxLayout* layout) {
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(kSpacing * 2, kSpacing, kSpacing * 2, kSpacing);
  Section& section = form.section;
  section.params = new QVBoxLayout();
  section.innerRows.clear();
  section.buttons = new QGridLayout();
  section.buttons->setSpacing(kSpacing);
  for (int c = 0; c < kButtonColumns; ++c) {
    section.buttons->setColumnMinimumWidth(c, form.buttonWidth);
  }
  section.buttons->setRowStretch(kButtonRows, 1);
  row->addLayout(section.params, 1);
  row->addLayout(section.buttons);
  layout->addWidget(frame);
  form.cells = NewCells(section.params);
}

void BusTalkDialog::AddBottomRow(Form& form) {
  auto* frame = new QWidget(this);
  AddSection(form, frame, form.dialogLayout);
  frame->layout()->setContentsMargins(kSpacing * 2, 0, kSpacing * 2, 0);
}

void BusTalkDialog::AddInnerGroup(Form& form, const Entry& entry) {
  // Inner groups stand in rows; each row is as wide as its own groups.
  Section& section = form.section;
  while (static_cast<int>(section.innerRows.size()) <= entry.item.row) {
    auto* innerRow = new QHBoxLayout();
    innerRow->addStretch(1);
    section.params->addLayout(innerRow);
    section.innerRows.push_back(innerRow);
  }
  QHBoxLayout* innerRow = section.innerRows[static_cast<std::size_t>(entry.item.row)];
  auto* inner = new QGroupBox(entry.caption, this);
  innerRow->insertWidget(innerRow->count() - 1, inner);
  form.cells = NewCells(nullptr);
  form.cells->setContentsMargins(kSpacing * 2, kSpacing, kSpacing * 2, kSpacing);
  inner->setLayout(form.cells);
}

void BusTalkDialog::AddEdit(Form& form, const Entry& entry) {
  if (entry.id == 0) return;
  const TemplateItem& item = entry.item;
  auto* edit = new QLineEdit(this);
  edit->setObjectName(entry.name);
  edit->setAlignment(item.leftAligned ? Qt::AlignLeft : Qt::AlignRight);
  auto* label = new QLabel(entry.caption, this);
  label->setBuddy(edit);
  form.cells->addWidget(label, item.row, entry.cell);
  if (item.chars > 0) {
    edit->setFixedWidth(form.metrics.horizontalAdvance(QString(item.chars + 1, u'0')) + 8);
    form.cells->addWidget(edit, item.row, entry.cell + 1);
  } else {
    form.cells->addWidget(edit, item.row, entry.cell + 1, 1, -1);
  }
  if (item.suffix != nullptr) {
    form.cells->addWidget(new QLabel(FromUtf8(item.suffix), this), item.row, entry.cell + 2);
  }
  view_->Add(entry.id, edit);
}

void BusTalkDialog::AddCheckBox(Form& form, const Entry& entry) {
  auto* box = new QCheckBox(entry.caption, this);
  box->setObjectName(entry.name);
  form.cells->addWidget(box, entry.item.row, entry.cell, 1, kCellColumns);
  view_->Add(entry.id, box);
}

void BusTalkDialog::AddDropDown(Form& form, const Entry& entry) {
  auto* box = new QComboBox(this);
  box->setObjectName(entry.name);
  box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  form.cells->addWidget(new QLabel(entry.caption, this), entry.item.row, entry.cell);
  // Its width comes out of the rest of the row, so that it sets no column's width.
  form.cells->addWidget(box, entry.item.row, entry.cell + 1, 1, -1, Qt::AlignLeft);
  view_->Add(entry.id, box);
}

void BusTalkDialog::AddList(Form& form, const Entry& entry) {
  auto* list = new QTreeWidget(this);
  list->setObjectName(entry.name);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->header()->setStretchLastSection(false);
  list->setMinimumHeight(kListRows * form.metrics.height());
  form.cells->addWidget(list, entry.item.row, 0, 1, -1);
  view_->SetList(list);
  // The list takes the height the dialog gains.
  form.groupsLayout->setStretch(form.groupsLayout->count() - 1, 1);
}

void BusTalkDialog::AddButton(Form& form, const Entry& entry) {
  if (entry.id == 0) return;
  auto* button = new PushButton(entry.caption, this);
  button->setObjectName(entry.name);
  button->setFixedWidth(form.buttonWidth);
  form.section.buttons->addWidget(button, entry.item.row, entry.item.column);
  const Control control = entry.item.control;
  if (control == Control::kClose) {
    connect(button, &QPushButton::clicked, this, &QDialog::accept);
  } else {
    connect(button, &QPushButton::clicked, this, [this, control] { handlers_.Press(control); });
  }
}

void BusTalkDialog::ChooseInitialSize() {
  // Dialog units: a quarter of the average character width, an eighth of the height.
  const QFontMetrics metrics(font());
  const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const int averageWidth = (metrics.horizontalAdvance(alphabet) / 26 + 1) / 2;
  const ProgramResources& resources = Resources(program_);
  const QSize templateSize(resources.widthDlu * averageWidth / 4,
                           resources.heightDlu * metrics.height() / 8);
  // Large enough for the groups without scrolling, where the screen has room: as wide
  // as they are beside a vertical scroll bar, as tall as they are above the bottom row.
  const QSize groups = form_->widget()->minimumSizeHint();
  const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // Wider still for the receive list to show its columns whole: the list takes every
  // pixel that its group gains over its least width.
  const QTreeWidget& list = view_->list();
  const QMargins margins = form_->widget()->layout()->contentsMargins();
  const int wholeList = list.header()->length() + 2 * list.frameWidth() + scrollBar;
  const int groupsWidth =
      std::max(groups.width(), margins.left() + margins.right() + wholeList +
                                   list.parentWidget()->minimumSizeHint().width() -
                                   list.minimumSizeHint().width());
  QSize size = templateSize.expandedTo(QSize(
      groupsWidth + scrollBar, groups.height() + sizeHint().height() - form_->sizeHint().height()));
  if (const QScreen* screen = this->screen()) {
    // The window's frame and title bar take some of the screen's work area.
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int title = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    size = size.boundedTo(screen->availableSize() - QSize(2 * frame, title + 2 * frame));
  }
  resize(size.expandedTo(minimumSizeHint()));
}

void BusTalkDialog::keyPressEvent(QKeyEvent* event) {
  // The dialog handles neither OK nor Cancel itself: Enter, like Escape, ends it. A
  // focused button takes Enter before it gets here.
  if (PlainEnter(event)) {
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void BusTalkDialog::done(int result) {
  ShutDown();
  QDialog::done(result);
}

void BusTalkDialog::ShutDown() {
  if (shutDown_) return;
  shutDown_ = true;
  // First turn callbacks away and release any that waits for this thread, then end the
  // notification threads; a callback never waits for a thread that waits for it.
  gate_.Close();
  handlers_.CloseNotifiedDevices();
}

void BusTalkDialog::OnNotification(std::int16_t /*id*/, std::uint16_t /*eventType*/,
                                   std::uint16_t channel, void* user) {
  auto* dialog = static_cast<BusTalkDialog*>(user);
  const auto pass = dialog->gate_.Enter();
  if (!pass) return;
  dialog->handlers_.Notified(channel);
}

}  // namespace kodr::sample
