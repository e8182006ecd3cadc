// Both dialogs against the real library and the simulated hardware: BusTalk on the
// board CAN000, BusTalkNotify on the network unit NET000, one bus between them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <memory>
#include <string>

#include "Sample/dialog.h"
#include "sample/qt_helpers.h"
#include "sim/registry_writer.h"
#include "sim/simulator.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace kodr::sample::test {
namespace {

constexpr const char* kSuccess = "ret = 0 : Normality completion.";

// One dialog driven through its widgets.
class Driver {
 public:
  explicit Driver(Program program) : dialog_(program), program_(program) { dialog_.show(); }

  BusTalkDialog& dialog() { return dialog_; }
  void Set(Control control, const QString& text) { Edit(control)->setText(text); }
  QString Get(Control control) { return Edit(control)->text(); }
  // Presses the button and returns the return line it leaves.
  std::string Press(Control button) {
    Set(Control::kReturnLine, "");
    Widget<QPushButton>(button)->click();
    return Get(Control::kReturnLine).toStdString();
  }
  void SelectLength(int length) {
    auto* box = Widget<QComboBox>(Control::kSendLength);
    box->setCurrentIndex(box->findText(QString::number(length)));
  }
  QTreeWidget* List() { return Widget<QTreeWidget>(Control::kReceiveList); }
  QStringList Row(int row) {
    QStringList cells;
    QTreeWidgetItem* item = List()->topLevelItem(row);
    for (int c = 0; item != nullptr && c < List()->columnCount(); ++c) cells << item->text(c);
    return cells;
  }

 private:
  template <typename W>
  W* Widget(Control control) {
    W* widget = dialog_.findChild<W*>(QString::number(ControlId(program_, control)));
    EXPECT_NE(widget, nullptr) << static_cast<int>(control);
    return widget;
  }
  QLineEdit* Edit(Control control) { return Widget<QLineEdit>(control); }

  BusTalkDialog dialog_;
  Program program_;
};

class DemoEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Config config = sim::DefaultConfig();
    config.units.at(0).address = kodr::test::OwnLoopback();
    const std::string runDir = dir_.Path("run");
    const std::string registry = dir_.Path("kodr.reg");
    std::string error;
    ASSERT_TRUE(sim::WriteRegistry(config, runDir, registry, &error)) << error;
    qputenv("KODR_REGISTRY", registry.c_str());
    qputenv("XDG_RUNTIME_DIR", dir_.path().c_str());  // a library mutex of the test's own
    simulator_ = std::make_unique<sim::Simulator>(config, runDir);
    ASSERT_TRUE(simulator_->Start(&error)) << error;
  }
  void TearDown() override {
    if (simulator_) simulator_->Stop();
  }

  // Writes a picture of the dialog, here and where KODR_SCREENSHOT_DIR points.
  void Screenshot(QWidget& dialog, const QString& name) {
    const QPixmap shot = dialog.grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), dialog.size());
    EXPECT_TRUE(shot.save(QString::fromStdString(dir_.Path(name.toStdString()))));
    const QString docs = qEnvironmentVariable("KODR_SCREENSHOT_DIR");
    if (!docs.isEmpty()) {
      EXPECT_TRUE(shot.save(docs + u'/' + name));
    }
  }

  kodr::test::TempDir dir_;
  std::unique_ptr<sim::Simulator> simulator_;
};

TEST_F(DemoEndToEndTest, FramesCrossBetweenBoardAndUnit) {
  using C = Control;
  Driver talk(Program::kBusTalk);
  Driver notify(Program::kBusTalkNotify);

  // Before any open the library answers for the identifier -1.
  EXPECT_EQ(talk.Press(C::kSetCanTiming), "ret = 10001 : Invalid ID was specified.");
  talk.Set(C::kDeviceName, "CAN999");
  EXPECT_EQ(talk.Press(C::kInit),
            "ret = 10000 : The devicename which wasn't registered by a device manager was "
            "specified.");

  // BusTalk: the board's channel 0 at 125 kbit/s, set with the dialog's CAN FD values.
  talk.Set(C::kDeviceName, "CAN000");
  EXPECT_EQ(talk.Press(C::kInit), kSuccess);
  EXPECT_EQ(talk.Press(C::kSetCanFdTiming), kSuccess);
  talk.Set(C::kDataBitrate, "1");
  EXPECT_EQ(talk.Press(C::kGetCanFdTiming), kSuccess);
  EXPECT_EQ(talk.Get(C::kDataBitrate), "1000000");
  EXPECT_EQ(talk.Press(C::kGetCanTiming), kSuccess);
  EXPECT_EQ(talk.Get(C::kCanBitrate), "125000");
  // A refused call shows the driver's code; a refused read leaves the edits as they were.
  talk.Set(C::kChannel, "9");
  talk.Set(C::kCanTseg1, "1");
  EXPECT_EQ(talk.Press(C::kGetCanTiming),
            "ret = 20101 : The channel number is out of the settable range.");
  EXPECT_EQ(talk.Get(C::kCanTseg1), "1");
  talk.Set(C::kCanTseg1, "240");
  talk.Set(C::kChannel, "0");
  EXPECT_EQ(talk.Press(C::kBusConnect), kSuccess);

  // BusTalkNotify: the unit's channel 0, receiving by notification.
  notify.Set(C::kDeviceName, "NET000");
  EXPECT_EQ(notify.Press(C::kInit), kSuccess);
  EXPECT_EQ(notify.Press(C::kSetCanFdTiming),
            "ret = 20001 : This function can't be used by this device.");
  notify.Set(C::kCanTseg1, "11");
  notify.Set(C::kCanSjw, "1");
  notify.Set(C::kCanTseg2, "4");
  EXPECT_EQ(notify.Press(C::kSetCanTiming), kSuccess);
  EXPECT_EQ(notify.Press(C::kBusConnect), kSuccess);
  EXPECT_EQ(notify.Press(C::kStartNotify), kSuccess);

  // Board to unit: two frames, numbered on across notifications.
  EXPECT_EQ(talk.Press(C::kTransmit), kSuccess);
  ASSERT_TRUE(WaitUntil([&] { return notify.List()->topLevelItemCount() == 1; }));
  talk.Set(C::kSendCanId, "0x7FF");
  talk.SelectLength(3);
  EXPECT_EQ(talk.Press(C::kTransmit), kSuccess);
  ASSERT_TRUE(WaitUntil([&] { return notify.List()->topLevelItemCount() == 2; }));
  QStringList first = notify.Row(0);
  ASSERT_EQ(first.size(), 7);
  first[1] = "tick";
  EXPECT_EQ(first, QStringList({"0", "tick", "0x1", "0x100", "8", "00, 01, 02, 03, 04, 05, 06, 07",
                                "0x0"}));
  EXPECT_EQ(notify.Row(1).value(0), "1");
  EXPECT_EQ(notify.Row(1).value(3), "0x7FF");
  EXPECT_EQ(notify.Row(1).value(5), "00, 01, 02");
  EXPECT_EQ(notify.Get(C::kReturnLine).toStdString(), kSuccess);

  // Unit to board, fetched by polling.
  notify.Set(C::kSendCanId, "123");
  notify.Set(C::kSendData0, "1ff");
  notify.SelectLength(2);
  EXPECT_EQ(notify.Press(C::kTransmit), kSuccess);
  ASSERT_TRUE(WaitUntil(
      [&] { return talk.Press(C::kReceive) == kSuccess && talk.List()->topLevelItemCount() > 0; }));
  ASSERT_EQ(talk.List()->topLevelItemCount(), 1);
  EXPECT_EQ(talk.Row(0).value(0), "0");
  EXPECT_EQ(talk.Row(0).value(3), "0x123");
  EXPECT_EQ(talk.Row(0).value(4), "2");
  EXPECT_EQ(talk.Row(0).value(5), "FF, 01");
  // Nothing more arrived: the next poll empties the list.
  EXPECT_EQ(talk.Press(C::kReceive), kSuccess);
  EXPECT_EQ(talk.List()->topLevelItemCount(), 0);

  EXPECT_EQ(talk.Press(C::kGetStatus), kSuccess);
  EXPECT_EQ(talk.Get(C::kStatus), "Error Active");
  EXPECT_EQ(notify.Press(C::kGetStatus), kSuccess);
  EXPECT_EQ(notify.Get(C::kStatus), "エラーアクティブ");

  // Pictures for docs/programs.md: a frame on its way back, one received by notification.
  EXPECT_EQ(notify.Press(C::kTransmit), kSuccess);
  ASSERT_TRUE(WaitUntil(
      [&] { return talk.Press(C::kReceive) == kSuccess && talk.List()->topLevelItemCount() > 0; }));
  Screenshot(talk.dialog(), "bustalk.png");
  Screenshot(notify.dialog(), "bustalknotify.png");

  // Stopping keeps the rows; closing while frames keep arriving ends the device's
  // notification thread before the dialog goes.
  EXPECT_EQ(notify.Press(C::kStopNotify), kSuccess);
  EXPECT_EQ(notify.List()->topLevelItemCount(), 2);
  EXPECT_EQ(notify.Press(C::kStartNotify), kSuccess);
  EXPECT_EQ(notify.List()->topLevelItemCount(), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(talk.Press(C::kTransmit), kSuccess);
  ASSERT_TRUE(WaitUntil([&] { return notify.List()->topLevelItemCount() > 0; }));
  notify.dialog().done(QDialog::Accepted);
  EXPECT_EQ(talk.Press(C::kExit), kSuccess);
}

}  // namespace
}  // namespace kodr::sample::test
