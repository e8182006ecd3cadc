// The Qt dialogs of both programs: controls, initial contents, keys, and the way a
// notification callback reaches the dialog and is kept from a closing one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <atomic>
#include <thread>

#include "Sample/dialog.h"
#include "Sample/logic/receive_display.h"
#include "sample/fake_library.h"
#include "sample/qt_helpers.h"

namespace kodr::sample::test {
namespace {

// A missing edit gives a text such as "<missing 1041>" instead of a null dereference, so the
// comparison fails with the identifier in its message and the test goes on.
QString EditText(QWidget& dialog, int id) {
  auto* edit = Find<QLineEdit>(dialog, id);
  return edit != nullptr ? edit->text() : QStringLiteral("<missing %1>").arg(id);
}

// sendEvent delivers at once and leaves ownership with the caller, so the events can live on the
// stack and their effect can be checked on return. It goes straight to the target, whatever has
// the focus; a key that the widget ignores passes on to its parents, which is how the dialog gets
// to see it. The target must not be null.
void PressKey(QWidget* target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QApplication::sendEvent(target, &release);
}

// Keeps the group boxes whose title starts with '<' and skips any others. The order is that of the
// child lists which findChildren walks, not the position on the screen.
QStringList GroupTitles(QWidget& dialog) {
  QStringList titles;
  for (QGroupBox* group : dialog.findChildren<QGroupBox*>()) {
    if (group->title().startsWith(u'<')) titles << group->title();
  }
  return titles;
}

TEST(DemoDialog, GroupsStandInOrder) {
  BusTalkDialog talk(Program::kBusTalk);
  // The comparison is exact, down to the two spaces after "CAN FD".
  EXPECT_EQ(GroupTitles(talk),
            QStringList({"<Initialization>", "<Common Settings>", "<CAN Communication Timing>",
                         "<CAN FD  Communication Timing>", "<Receive Acceptance Message>",
                         "<Bus Control>", "<Transmit>", "<Receive>", "<Status>", "<Exit>"}));
  BusTalkDialog notify(Program::kBusTalkNotify);
  EXPECT_EQ(GroupTitles(notify),
            QStringList({"<初期化処理>", "<共通設定値>", "<CAN 通信タイミング>",
                         "<CAN FD通信タイミング>", "<受信受容メッセージ>", "<バス制御>", "<送信>",
                         "<受信>", "<ステータス>", "<終了処理>"}));
  EXPECT_EQ(talk.windowTitle(), "BusTalk");
  EXPECT_EQ(notify.windowTitle(), "BusTalkNotify");
}

// Each control of the template exists once, under its identifier, as the right kind of
// widget with its caption.
TEST(DemoDialog, EveryControlCarriesItsIdentifier) {
  for (const Program program : {Program::kBusTalk, Program::kBusTalkNotify}) {
    BusTalkDialog dialog(program);
    for (const TemplateItem& item : DialogTemplate()) {
      const int id = ItemId(item, program);
      // An identifier of 0 marks an item that this program gives none, so there is no widget to
      // look up.
      if (id == 0) continue;
      const QString name = QString::number(id);
      // Searching for plain QWidget rather than the expected class also catches a second widget of
      // another kind under the same name.
      const auto widgets = dialog.findChildren<QWidget*>(name);
      ASSERT_EQ(widgets.size(), 1) << name.toStdString();
      const QString caption = QString::fromUtf8(Caption(item, program));
      switch (item.kind) {
        case Kind::kEdit:
          EXPECT_TRUE(qobject_cast<QLineEdit*>(widgets[0])) << id;
          break;
        case Kind::kCheckBox:
          ASSERT_TRUE(qobject_cast<QCheckBox*>(widgets[0])) << id;
          EXPECT_EQ(qobject_cast<QCheckBox*>(widgets[0])->text(), caption);
          break;
        case Kind::kButton:
          ASSERT_TRUE(qobject_cast<QPushButton*>(widgets[0])) << id;
          EXPECT_EQ(qobject_cast<QPushButton*>(widgets[0])->text(), caption);
          EXPECT_FALSE(qobject_cast<QPushButton*>(widgets[0])->isDefault());
          break;
        case Kind::kDropDown:
          EXPECT_TRUE(qobject_cast<QComboBox*>(widgets[0])) << id;
          break;
        case Kind::kList:
          EXPECT_TRUE(qobject_cast<QTreeWidget*>(widgets[0])) << id;
          break;
        default:
          // Reached when an item of a kind not handled above carries an identifier; such items
          // must have 0.
          ADD_FAILURE() << "identifier on a " << static_cast<int>(item.kind);
      }
    }
  }
  // The loop draws its expectations from the template itself; these literals pin some identifiers
  // and captions independently of it.
  BusTalkDialog talk(Program::kBusTalk);
  EXPECT_EQ(Find<QPushButton>(talk, 1060)->text(), "CanReceive");
  EXPECT_EQ(Find<QPushButton>(talk, 1056)->text(), "CanExit");
  BusTalkDialog notify(Program::kBusTalkNotify);
  EXPECT_EQ(Find<QPushButton>(notify, 1052)->text(), "受信開始");
  EXPECT_EQ(Find<QPushButton>(notify, 1053)->text(), "受信停止");
  EXPECT_EQ(Find<QPushButton>(notify, 1056)->text(), "閉じる");
  EXPECT_EQ(Find<QCheckBox>(notify, 1021)->text(), "標準フォーマット");
}

TEST(DemoDialog, InitialContents) {
  // The programs number the same control differently, so each row pairs both identifiers with one
  // shared text. The same number can mean different controls: 1004 starts with "125000" in BusTalk
  // but with "80" in BusTalkNotify.
  const struct {
    int busTalkId, notifyId;
    const char* text;
  } edits[] = {
      {1000, 1000, "CAN000"}, {1002, 1001, "0"},  {1004, 1002, "125000"},   {1005, 1003, "240"},
      {1006, 1004, "80"},     {1007, 1005, "80"}, {1014, 1006, "125000"},   {1015, 1007, "240"},
      {1016, 1008, "80"},     {1017, 1009, "80"}, {1023, 1010, "1000000"},  {1024, 1011, "30"},
      {1025, 1012, "10"},     {1026, 1013, "10"}, {1066, 1019, "1FFFFF00"}, {1038, 1020, "100"},
      {1047, 1027, "100"},    {1050, 1029, "0"},  {1051, 1030, "1"},        {1052, 1031, "2"},
      {1053, 1032, "3"},      {1054, 1033, "4"},  {1057, 1034, "5"},        {1058, 1035, "6"},
      {1059, 1036, "7"},      {1037, 1038, ""},   {1067, 1039, "0"},        {1068, 1040, "0"},
      {1062, 1041, ""},
  };
  // Pairs of BusTalk and BusTalkNotify identifiers, in that order. The box that does start
  // checked, 1042 or 1022, is tested apart from them.
  const std::pair<int, int> unchecked[] = {{1031, 1014}, {1032, 1015}, {1033, 1016}, {1034, 1017},
                                           {1064, 1021}, {1035, 1018}, {1043, 1023}, {1044, 1024},
                                           {1045, 1025}, {1046, 1026}};
  for (const Program program : {Program::kBusTalk, Program::kBusTalkNotify}) {
    const bool talk = program == Program::kBusTalk;
    BusTalkDialog dialog(program);
    for (const auto& e : edits) {
      // The message prints the BusTalk identifier for both programs; a failure in BusTalkNotify
      // has to be looked up through its row in the table.
      EXPECT_EQ(EditText(dialog, talk ? e.busTalkId : e.notifyId), e.text) << e.busTalkId;
    }
    EXPECT_TRUE(Find<QCheckBox>(dialog, talk ? 1042 : 1022)->isChecked());
    for (const auto& [t, n] : unchecked)
      EXPECT_FALSE(Find<QCheckBox>(dialog, talk ? t : n)->isChecked());
    auto* length = Find<QComboBox>(dialog, talk ? 1049 : 1028);
    // Nine entries, with "0" first and "8" selected.
    EXPECT_EQ(length->count(), 9);
    EXPECT_EQ(length->itemText(0), "0");
    EXPECT_EQ(length->currentText(), "8");
    EXPECT_TRUE(Find<QLineEdit>(dialog, 1000)->alignment() & Qt::AlignLeft);
    EXPECT_TRUE(Find<QLineEdit>(dialog, talk ? 1004 : 1002)->alignment() & Qt::AlignRight);
    EXPECT_TRUE(Find<QLineEdit>(dialog, talk ? 1062 : 1041)->alignment() & Qt::AlignLeft);

    auto* list = Find<QTreeWidget>(dialog, talk ? 1055 : 1037);
    ASSERT_EQ(list->columnCount(), 7);
    const char* headers[] = {"No.",        "TickCount", "MessageType", "CanId",
                             "DataLength", "Data[Hex]", "ErrorCode"};
    for (int c = 0; c < 7; ++c) EXPECT_EQ(list->headerItem()->text(c), headers[c]);
    EXPECT_EQ(list->topLevelItemCount(), 0);
  }
}

// Every header shows whole, and so do eight data bytes and a 29-bit CAN ID of any digit,
// in the font of either program; no column is narrower than the screen's scaled width.
TEST(DemoDialog, ReceiveColumnsFitTheirTexts) {
  const int baseWidths[] = {30, 100, 90, 50, 70, 150, 70};
  for (const Program program : {Program::kBusTalk, Program::kBusTalkNotify}) {
    BusTalkDialog dialog(program);
    auto* list = Find<QTreeWidget>(dialog, ControlId(program, Control::kReceiveList));
    // In a proportional font the widest digit isn't known beforehand, so each of the sixteen gets
    // a row. For F the row holds "0x1FFFFFFF", the leading 1 and seven digits making 1 + 28 = 29
    // bits, and "FF" eight times.
    for (const QChar digit : QStringLiteral("0123456789ABCDEF")) {
      const QString byte(2, digit);
      // Passing the list as parent adds the row and hands over its ownership, so nothing is
      // deleted here.
      auto* row = new QTreeWidgetItem(list);
      row->setText(3, "0x1" + QString(7, digit));
      row->setText(5, QStringList(8, byte).join(", "));
    }
    // QTreeView declares sizeHintForColumn protected, while its base class has it public. The call
    // through the base still reaches the tree's own version, because it is virtual.
    auto& view = static_cast<QAbstractItemView&>(*list);
    for (int c = 0; c < 7; ++c) {
      const std::string header = list->headerItem()->text(c).toStdString();
      EXPECT_GE(list->columnWidth(c), ColumnWidth(baseWidths[c], list->logicalDpiX())) << header;
      EXPECT_LE(list->header()->sectionSizeHint(c), list->columnWidth(c)) << header;
    }
    EXPECT_LE(view.sizeHintForColumn(3), list->columnWidth(3));
    EXPECT_LE(view.sizeHintForColumn(5), list->columnWidth(5));
  }
}

// Both windows fit a 1024 x 700 work area, less their frame and title bar, and can be
// made that small: the groups then scroll, while the return line and "Close" stay whole
// in view. Neither has a fixed frame.
TEST(DemoDialog, FitsASmallScreenWithTheBottomRowInView) {
  // Leaves 24 pixels of the width and 40 of the height for the window's frame and title bar.
  const QSize small(1000, 660);
  for (const Program program : {Program::kBusTalk, Program::kBusTalkNotify}) {
    BusTalkDialog dialog(program);
    dialog.show();
    EXPECT_LE(dialog.width(), dialog.screen()->availableSize().width());
    EXPECT_LE(dialog.height(), dialog.screen()->availableSize().height());
    EXPECT_NE(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_LE(dialog.minimumSize().width(), small.width());
    EXPECT_LE(dialog.minimumSize().height(), small.height());
    dialog.resize(small);
    // A window system may apply a resize later, so the test waits for the size and then lets
    // pending layout and paint events run before it looks at what is visible.
    ASSERT_TRUE(WaitUntil([&] { return dialog.size() == small; }));
    QApplication::processEvents();
    for (const Control control : {Control::kReturnLine, Control::kClose}) {
      QWidget* widget = Find<QWidget>(dialog, ControlId(program, control));
      ASSERT_NE(widget, nullptr);
      EXPECT_TRUE(widget->isVisible());
      // visibleRegion leaves out whatever a parent clips, so it equals the full rectangle only
      // when the widget is whole in view. isVisible alone would also be true for a widget scrolled
      // out of sight.
      EXPECT_EQ(widget->visibleRegion().boundingRect(), widget->rect())
          << widget->objectName().toStdString();
    }
  }
}

TEST(DemoDialog, NoButtonIsTheDefault) {
  for (const Program program : {Program::kBusTalk, Program::kBusTalkNotify}) {
    BusTalkDialog dialog(program);
    // QDialog can turn an auto-default button into the default one when it is shown, so the flags
    // are checked after that. With either flag set, Enter in an edit could press a button instead
    // of ending the dialog.
    dialog.show();
    QApplication::processEvents();
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
      EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
      EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
    }
  }
}

TEST(DemoDialog, EnterEscapeAndCloseEndTheDialog) {
  // One fake serves all three dialogs and outlives them, so the check at the end covers every way
  // of closing.
  FakeLibrary library;
  {
    BusTalkDialog dialog(Program::kBusTalk, FakeLibrary::Api());
    dialog.show();
    // Return in an edit ends the dialog as accepted, while Escape below ends it as rejected, even
    // from the drop-down.
    PressKey(Find<QLineEdit>(dialog, 1000), Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  {
    BusTalkDialog dialog(Program::kBusTalkNotify, FakeLibrary::Api());
    dialog.show();
    PressKey(Find<QComboBox>(dialog, 1028), Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
  }
  {
    BusTalkDialog dialog(Program::kBusTalk, FakeLibrary::Api());
    dialog.show();
    Find<QPushButton>(dialog, 1063)->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(EditText(dialog, 1062), "");
  }
  // Closing calls nothing in the library.
  EXPECT_TRUE(library.calls.empty());
}

TEST(DemoDialog, EnterOnAFocusedButtonPressesIt) {
  FakeLibrary library;
  BusTalkDialog dialog(Program::kBusTalk, FakeLibrary::Api());
  dialog.show();
  PressKey(Find<QPushButton>(dialog, 1039), Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(library.calls.size(), 1u);
  // The device is -1 because nothing has been opened yet, and 0 is the initial channel. A single
  // call also shows that the key's release doesn't press the button again.
  EXPECT_EQ(library.calls[0], "CanBusConnect(-1,0)");
}

// Every button but "Close" reaches its handler: one library call each.
TEST(DemoDialog, EveryButtonCallsTheLibrary) {
  for (const Program program : {Program::kBusTalk, Program::kBusTalkNotify}) {
    FakeLibrary library;
    BusTalkDialog dialog(program, FakeLibrary::Api());
    for (const TemplateItem& item : DialogTemplate()) {
      const int id = ItemId(item, program);
      if (item.kind != Kind::kButton || id == 0 || item.control == Control::kClose) continue;
      // The buttons share one dialog and one call list, so the count is taken afresh before each
      // click and must grow by exactly one.
      const std::size_t before = library.calls.size();
      Find<QPushButton>(dialog, id)->click();
      EXPECT_EQ(library.calls.size(), before + 1) << id;
      EXPECT_EQ(EditText(dialog, ControlId(program, Control::kReturnLine)),
                "ret = 0 : Normality completion.");
    }
  }
}

// Starts each test with device 3 open and notification running. library_ is declared before
// dialog_, so it is built first and destroyed last, and the dialog can still reach it while going
// away. A thread from Notify uses the fixture and must be joined before the test ends.
class DemoNotifyDialogTest : public ::testing::Test {
 protected:
  DemoNotifyDialogTest() {
    Find<QPushButton>(dialog_, 1042)->click();  // CanInit: device 3
    Find<QPushButton>(dialog_, 1052)->click();  // start: the callback is registered
  }
  // The library's notification thread calling the registered callback.
  std::thread Notify(std::uint16_t channel) {
    return std::thread([this, channel] {
      // The call can block until the dialog's thread serves it or closing releases it. returned_
      // is set afterwards, so while it is false the callback may still be inside.
      library_.callback(3, KODR_EVENT_RECEIVED, channel, library_.user);
      returned_ = true;
    });
  }
  int Rows() { return Find<QTreeWidget>(dialog_, 1037)->topLevelItemCount(); }

  FakeLibrary library_;
  BusTalkDialog dialog_{Program::kBusTalkNotify, FakeLibrary::Api()};
  std::atomic<bool> returned_{false};
};

TEST_F(DemoNotifyDialogTest, ACallbackAppendsItsBatchThroughTheDialogThread) {
  ASSERT_NE(library_.callback, nullptr);
  // The library hands back the dialog's own address, which is why no callback may use it once the
  // dialog has closed.
  EXPECT_EQ(library_.user, &dialog_);
  // One batch of two frames. The first becomes row 0 with the data text "AB"; the second becomes
  // row 1 and shows the number 1, as counting starts at 0.
  library_.batches = {{{.id = 0x100, .length = 1, .data = {0xAB}}, {.id = 0x101}}};
  std::thread thread = Notify(0);
  // This wait runs the event loop, which serves the callback's request. Joining straight away
  // would deadlock: the thread would wait for this one, and this one for the thread.
  EXPECT_TRUE(WaitUntil([&] { return returned_.load(); }));
  thread.join();
  ASSERT_EQ(Rows(), 2);
  auto* list = Find<QTreeWidget>(dialog_, 1037);
  EXPECT_EQ(list->topLevelItem(0)->text(5), "AB");
  EXPECT_EQ(list->topLevelItem(1)->text(0), "1");
  EXPECT_EQ(EditText(dialog_, 1041), "ret = 0 : Normality completion.");
}

// A callback waiting for the dialog's thread while the dialog closes is released
// without touching the dialog, the device is closed after it has left, and a late
// callback returns at once.
TEST_F(DemoNotifyDialogTest, ClosingReleasesAWaitingCallback) {
  library_.batches = {{{.id = 0x100}}};
  // A marker text: if it is still there at the end, the released callback has not written to the
  // return line.
  Find<QLineEdit>(dialog_, 1041)->setText("before");
  // The callback fetches its batch on its own thread before it turns to the dialog's, so a receive
  // count of 1 shows that it is under way.
  std::thread thread = Notify(0);
  // The event loop stands still: the callback's request stays queued and it waits.
  ASSERT_TRUE(WaitUntil([&] { return library_.receives.load() == 1; }, false));
  // Like the library, CanExit waits for the notification thread to finish its callback.
  bool callbackStillWaiting = true;
  // Runs within CanExit. Passing false keeps the event loop still, so the callback can get free
  // only through the closing itself and not by having its request served. The flag starts as true,
  // so the test also fails if CanExit is not reached.
  library_.onExit = [&] {
    callbackStillWaiting = !WaitUntil([&] { return returned_.load(); }, false);
  };
  dialog_.done(QDialog::Rejected);
  // A plain join is enough here, since closing has already released the callback and it needs
  // nothing more from this thread.
  thread.join();
  EXPECT_FALSE(callbackStillWaiting);
  EXPECT_EQ(library_.calls.back(), "CanExit(3)");
  QApplication::processEvents();  // the callback's request arrives late and is dropped
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(EditText(dialog_, 1041), "before");

  const std::size_t calls = library_.calls.size();
  returned_ = false;
  // No event loop runs during this join, so a callback that still queued a request and waited for
  // the dialog's thread would hang here.
  Notify(0).join();
  EXPECT_EQ(library_.calls.size(), calls);  // no CanReceive any more
}

}  // namespace
}  // namespace kodr::sample::test
