// The handlers against a fake view and a fake library: what each button reads, calls,
// shows and fills, and how the receive list is built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sample/logic/convert.h"
#include "Sample/logic/handlers.h"
#include "sample/fake_library.h"
#include "sample/fake_view.h"

namespace kodr::sample::test {
namespace {

using C = Control;

// Follows strtoul with a 32-bit result: leading white space and a sign are accepted, parsing stops
// at the first character that is no digit of the base, and no digits give 0.
TEST(ParseNumber, ConvertsLikeTheCLibrary) {
  struct Case {
    const char* text;
    int base;
    std::uint32_t value;
  };
  // A minus sign wraps the value, so -1 becomes 0xFFFFFFFF and -0x10 becomes 0xFFFFFFF0. A
  // magnitude beyond 32 bits gives 0xFFFFFFFF whatever the sign; merely keeping the low 32 bits
  // would turn 4294967296 into 0. The 0x prefix counts only in base 16, so in base 10 "0x10" ends
  // after its first 0.
  const Case cases[] = {
      {"abc", 10, 0},
      {"65537", 10, 65537},
      {" 2x", 10, 2},
      {"\t\n+42", 10, 42},
      {"", 10, 0},
      {"- 5", 10, 0},
      {"-1", 10, 0xFFFFFFFF},
      {"4294967295", 10, 0xFFFFFFFF},
      {"4294967296", 10, 0xFFFFFFFF},
      {"-4294967296", 10, 0xFFFFFFFF},
      {"99999999999999999999999", 10, 0xFFFFFFFF},
      {"0x10", 10, 0},
      {"0x7FF", 16, 0x7FF},
      {"0X7ff", 16, 0x7FF},
      {"7ff", 16, 0x7FF},
      {"1FF", 16, 0x1FF},
      {"-0x10", 16, 0xFFFFFFF0},
      {"0x", 16, 0},
      {"0x1g", 16, 1},
      {"ffffffff0", 16, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseNumber(c.text, c.base), c.value) << '"' << c.text << "\" base " << c.base;
  }
}

// The limit counts bytes, not characters, and a character that would cross it is dropped whole.
TEST(CutUtf8, NeverSplitsACharacter) {
  EXPECT_EQ(CutUtf8("CAN000", 99), "CAN000");
  EXPECT_EQ(CutUtf8(std::string(120, 'A'), 99), std::string(99, 'A'));
  // "デ" is three bytes; 98 + 3 does not fit in 99.
  EXPECT_EQ(CutUtf8(std::string(98, 'A') + "デ", 99), std::string(98, 'A'));
  // 96 + 3 is exactly 99, so a character that ends on the limit is kept.
  EXPECT_EQ(CutUtf8(std::string(96, 'A') + "デ", 99), std::string(96, 'A') + "デ");
}

// A dialog of one program over the fake view and the fake library, initialised.
class DemoHandlersTest : public ::testing::Test {
 protected:
  // Derived fixtures pass another program here. Initialise runs before each test body, so the
  // tests start from the filled-in dialog, with no device opened yet.
  explicit DemoHandlersTest(Program program = Program::kBusTalk)
      : program_(program),
        handlers_(program, view_, FakeLibrary::Api(), NotifyTarget{&Callback, &view_}) {
    handlers_.Initialise();
  }

  // Does nothing; only its address matters, which a test compares with the one that reaches the
  // library.
  static void Callback(std::int16_t, std::uint16_t, std::uint16_t, void*) {}

  // Control identifiers depend on the program, so tests name a Control and let ControlId find the
  // number in the view's maps.
  int Id(Control control) const { return ControlId(program_, control); }
  // Returns the map entry itself, so a test can type into a control as well as read it. This goes
  // around FakeView::Text and SetText, so it neither adds to reads nor counts as a change made off
  // the dialog's thread.
  std::string& Text(Control control) { return view_.texts[Id(control)]; }
  void Press(Control button) { handlers_.Press(button); }
  // Gives an empty string when nothing has been called, so a comparison fails instead of reading
  // from an empty vector.
  std::string LastCall() const { return library_.calls.empty() ? "" : library_.calls.back(); }
  std::string ReturnLine() { return Text(C::kReturnLine); }

  // Members are built in this order and destroyed in reverse: the view and the library must exist
  // before handlers_ is built on them, and they outlive it.
  Program program_;
  FakeView view_;
  FakeLibrary library_;
  DemoHandlers handlers_;
};

TEST_F(DemoHandlersTest, InitialContents) {
  EXPECT_EQ(Text(C::kDeviceName), "CAN000");
  EXPECT_EQ(Text(C::kChannel), "0");
  EXPECT_EQ(Text(C::kDataBitrate), "1000000");
  EXPECT_EQ(Text(C::kAcceptMask), "1FFFFF00");
  EXPECT_TRUE(view_.checks[Id(C::kSendCan)]);
  EXPECT_FALSE(view_.checks[Id(C::kSendExtended)]);
  EXPECT_EQ(view_.items[Id(C::kSendLength)],
            (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(Text(C::kSendLength), "8");
  // Relies on the eight data byte controls having consecutive enumerator values, starting at
  // kSendData0.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(view_.texts[Id(static_cast<Control>(static_cast<int>(C::kSendData0) + i))],
              std::to_string(i));
  }
  EXPECT_EQ(Text(C::kStatus), "");
  EXPECT_EQ(ReturnLine(), "");
  EXPECT_EQ(Text(C::kTxErrors), "0");
  EXPECT_EQ(Text(C::kRxErrors), "0");
  // Filling the dialog must not touch the library; the first call comes from a button.
  EXPECT_TRUE(library_.calls.empty());
}

// Every button passes the dialog's device identifier and the values of its edits, and
// shows the result with its text, also when the call fails.
TEST_F(DemoHandlersTest, EveryButtonCallsAndShowsItsResult) {
  // The fake hands out identifier 3 here, which is the first argument of all the calls below.
  Press(C::kInit);
  EXPECT_EQ(LastCall(), "CanInit(CAN000)");
  EXPECT_EQ(ReturnLine(), "ret = 0 : Normality completion.");

  // Set only after Init, so the device is open while the buttons in the table fail.
  library_.result = KODR_BUS_NOT_CONNECTED;
  // The numbers come from the dialog's initial contents. No acceptance box is checked, hence type
  // mask 0x0, and only the CAN box is set for sending, hence message type 0x1.
  const std::pair<Control, const char*> buttons[] = {
      {C::kSetCanTiming, "CanSetCanTiming(3,0,125000,240,80,80)"},
      {C::kGetCanTiming, "CanGetCanTiming(3,0)"},
      {C::kSetCanFdTiming, "CanSetCanFdTiming(3,0,125000,240,80,80,1000000,30,10,10)"},
      {C::kGetCanFdTiming, "CanGetCanFdTiming(3,0)"},
      {C::kSetAcceptance, "CanSetChannelAcceptance(3,0,0x0,0x1FFFFF00,0x100)"},
      {C::kGetAcceptance, "CanGetChannelAcceptance(3,0)"},
      {C::kBusConnect, "CanBusConnect(3,0)"},
      {C::kBusDisconnect, "CanBusDisconnect(3,0)"},
      {C::kTransmit, "CanTransmit(3,0,1,0x1,0x100,8, 0x0 0x1 0x2 0x3 0x4 0x5 0x6 0x7)"},
      {C::kReceive, "CanReceive(3,0,100)"},
      {C::kGetStatus, "CanGetChannelStatus(3,0)"},
      {C::kExit, "CanExit(3)"},
  };
  for (const auto& [button, call] : buttons) {
    // All the buttons produce the same text here, so without clearing it a button that showed
    // nothing would pass on the line left by the one before.
    ReturnLine() = "";
    Press(button);
    EXPECT_EQ(LastCall(), call);
    EXPECT_EQ(ReturnLine(), "ret = 20202 : Cannot execute because the bus is not connected.")
        << call;
  }
  // One Init plus twelve buttons make 13 calls: no button makes a second call behind the one
  // checked.
  EXPECT_EQ(library_.calls.size(), 1 + std::size(buttons));
}

// The library returns an unsigned code, but the line prints it as a signed 32-bit number, so
// 0xFFFFFFFF reads as -1.
TEST_F(DemoHandlersTest, ReturnLineShowsTheCodeSigned) {
  library_.result = 0xFFFFFFFF;
  Press(C::kBusConnect);
  EXPECT_EQ(ReturnLine(), "ret = -1 : Reserved error code which isn't being used at present");
}

TEST_F(DemoHandlersTest, BeforeInitTheLibraryAnswersInvalidId) {
  // A second set of handlers on the same view, this time over the real library. It uses the edits
  // the fixture has already filled and writes to the same return line.
  DemoHandlers real(Program::kBusTalk, view_, RealLibrary());
  real.Press(C::kSetCanTiming);
  EXPECT_EQ(ReturnLine(), "ret = 10001 : Invalid ID was specified.");
}

// Channel and tseg1 are parsed as 32-bit values and then keep their low 16 bits: 65537 becomes 1,
// 65536 becomes 0 and 70000 becomes 70000 - 65536 = 4464. "-1" parses to 0xFFFFFFFF and so ends as
// 65535.
TEST_F(DemoHandlersTest, ChannelAndValuesAreCutToTheParameterWidths) {
  Press(C::kInit);
  const struct {
    const char* channel;
    const char* tseg1;
    const char* call;
  } cases[] = {
      {"abc", "240", "CanSetCanTiming(3,0,125000,240,80,80)"},
      {"65537", "65536", "CanSetCanTiming(3,1,125000,0,80,80)"},
      {" 2x", "70000", "CanSetCanTiming(3,2,125000,4464,80,80)"},
      {"-1", "-1", "CanSetCanTiming(3,65535,125000,65535,80,80)"},
  };
  for (const auto& c : cases) {
    Text(C::kChannel) = c.channel;
    Text(C::kCanTseg1) = c.tseg1;
    Press(C::kSetCanTiming);
    EXPECT_EQ(LastCall(), c.call);
  }
  // The bitrate is a full 32-bit parameter, so too large a number stops at 4294967295 instead of
  // wrapping. Channel and tseg1 still hold "-1" from the last case.
  Text(C::kCanBitrate) = "99999999999";
  Press(C::kSetCanTiming);
  EXPECT_EQ(LastCall(), "CanSetCanTiming(3,65535,4294967295,65535,80,80)");
}

// The name is limited to 99 bytes. The identifier is taken over even though the call fails, so
// later buttons pass -1 and leave it to the library to refuse it.
TEST_F(DemoHandlersTest, InitCutsTheNameAndTakesTheIdentifierTheLibraryWrites) {
  Text(C::kDeviceName) = std::string(120, 'N');
  library_.initId = -1;
  library_.result = KODR_UNKNOWN_DEVICE_NAME;
  Press(C::kInit);
  EXPECT_EQ(LastCall(), "CanInit(" + std::string(99, 'N') + ")");
  EXPECT_EQ(handlers_.deviceId(), -1);
  EXPECT_EQ(ReturnLine(),
            "ret = 10000 : The devicename which wasn't registered by a device manager was "
            "specified.");
  Press(C::kBusConnect);
  EXPECT_EQ(LastCall(), "CanBusConnect(-1,0)");
}

TEST_F(DemoHandlersTest, TransmitReadsTheMessageFromItsControls) {
  Press(C::kInit);
  struct Case {
    const char* canId;
    const char* length;
    // Only the boxes to change; the others keep their state from the case before, so the order of
    // the cases matters.
    std::vector<std::pair<Control, bool>> boxes;
    const char* call;
  };
  // The type is the sum of the checked boxes: CAN is 0x1 and remote 0x4, together 0x5, while CAN
  // FD and BRS give 0x0A and extended 0x20, together 0x2A. Identifier and data edits are
  // hexadecimal with or without 0x, and the length is decimal.
  const Case cases[] = {
      {"7ff", "8", {}, "CanTransmit(3,0,1,0x1,0x7FF,8, 0x0 0x1 0x2 0x3 0x4 0x5 0x6 0xFF)"},
      {"0x7FF", "3", {{C::kSendCan, false}}, "CanTransmit(3,0,1,0x0,0x7FF,3, 0x0 0x1 0x2)"},
      {"1FFFFFFF",
       "0",
       {{C::kSendCan, false}, {C::kSendCanFd, true}, {C::kSendBrs, true}, {C::kSendExtended, true}},
       "CanTransmit(3,0,1,0x2A,0x1FFFFFFF,0,)"},
      {"100",
       "1",
       {{C::kSendCan, true},
        {C::kSendCanFd, false},
        {C::kSendRemote, true},
        {C::kSendBrs, false},
        {C::kSendExtended, false}},
       "CanTransmit(3,0,1,0x5,0x100,1, 0x0)"},
  };
  Text(C::kSendData7) = "1FF";  // cut to its low 8 bits
  for (const Case& c : cases) {
    for (const auto& [box, checked] : c.boxes) view_.checks[Id(box)] = checked;
    Text(C::kSendCanId) = c.canId;
    Text(C::kSendLength) = c.length;
    // Cleared so that the counts checked below belong to this press alone.
    view_.reads.clear();
    Press(C::kTransmit);
    EXPECT_EQ(LastCall(), c.call);
    // Data byte edits beyond the length are not read.
    const int length = std::stoi(c.length);
    // A byte within the length is read exactly once. With length 3, edits 0 to 2 have one read and
    // 3 to 7 none, so a bad text in an unused edit has no effect.
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(view_.reads[Id(static_cast<Control>(static_cast<int>(C::kSendData0) + i))],
                i < length ? 1 : 0)
          << c.call << " byte " << i;
    }
  }
}

// CAN 0x1, standard 0x10 and extended 0x20 add up to 0x31. The code has nine hex digits, more than
// 32 bits hold, and so becomes 0xFFFFFFFF.
TEST_F(DemoHandlersTest, SetAcceptanceTakesTheBoxesAndHexEdits) {
  Press(C::kInit);
  view_.checks[Id(C::kAcceptCan)] = true;
  view_.checks[Id(C::kAcceptStandard)] = true;
  view_.checks[Id(C::kAcceptExtended)] = true;
  Text(C::kAcceptMask) = "0x1fffffff";
  Text(C::kAcceptCode) = "123456789";
  Press(C::kSetAcceptance);
  EXPECT_EQ(LastCall(), "CanSetChannelAcceptance(3,0,0x31,0x1FFFFFFF,0xFFFFFFFF)");
}

TEST_F(DemoHandlersTest, GetButtonsFillTheirFieldsOnlyOnSuccess) {
  Press(C::kInit);
  // The fake fills the outputs even now, with a bitrate of 500000 for example, so finding the
  // initial 125000 proves that the handler checks the result before showing anything.
  library_.result = KODR_BUS_NOT_CONNECTED;
  Press(C::kGetCanTiming);
  Press(C::kGetCanFdTiming);
  Press(C::kGetAcceptance);
  Press(C::kGetStatus);
  EXPECT_EQ(Text(C::kCanBitrate), "125000");
  EXPECT_EQ(Text(C::kCanTseg2), "80");
  EXPECT_EQ(Text(C::kDataBitrate), "1000000");
  EXPECT_FALSE(view_.checks[Id(C::kAcceptCan)]);
  EXPECT_EQ(Text(C::kAcceptMask), "1FFFFF00");
  EXPECT_EQ(Text(C::kStatus), "");

  library_.result = KODR_SUCCESS;
  Press(C::kGetCanTiming);
  EXPECT_EQ(Text(C::kCanBitrate), "500000");
  EXPECT_EQ(Text(C::kCanTseg1), "13");
  EXPECT_EQ(Text(C::kCanSjw), "2");
  EXPECT_EQ(Text(C::kCanTseg2), "2");
  Press(C::kGetCanFdTiming);
  // The data phase values come from the second bitrate and the last three segments, which differ
  // from the arbitration ones in tseg1 and sjw, so a mix-up of the two phases would show.
  const std::pair<Control, const char*> fd[] = {
      {C::kArbBitrate, "500000"},   {C::kArbTseg1, "13"}, {C::kArbSjw, "2"},  {C::kArbTseg2, "2"},
      {C::kDataBitrate, "2000000"}, {C::kDataTseg1, "7"}, {C::kDataSjw, "3"}, {C::kDataTseg2, "3"},
  };
  for (const auto& [edit, text] : fd) EXPECT_EQ(Text(edit), text);
}

TEST_F(DemoHandlersTest, GetAcceptanceSetsEveryBoxFromTheMask) {
  Press(C::kInit);
  const Control boxes[] = {C::kAcceptCan, C::kAcceptCanFd,    C::kAcceptRemote,
                           C::kAcceptBrs, C::kAcceptStandard, C::kAcceptExtended};
  // The fake's initial mask 0x3F has all six type bits set. The second mask below must then clear
  // boxes as well as leave some checked.
  Press(C::kGetAcceptance);
  for (const Control box : boxes) EXPECT_TRUE(view_.checks[Id(box)]);
  EXPECT_EQ(Text(C::kAcceptMask), "1FFFFF00");
  EXPECT_EQ(Text(C::kAcceptCode), "7FF");

  // 0x21 is CAN 0x1 plus extended 0x20, so the other four boxes lose their check. The edits take
  // upper case hex without a prefix, and a zero mask shows as "0".
  library_.acceptance = {0x21, 0x0, 0xABCDEF};
  Press(C::kGetAcceptance);
  for (const Control box : boxes) {
    EXPECT_EQ(view_.checks[Id(box)], box == C::kAcceptCan || box == C::kAcceptExtended);
  }
  EXPECT_EQ(Text(C::kAcceptMask), "0");
  EXPECT_EQ(Text(C::kAcceptCode), "ABCDEF");
}

TEST_F(DemoHandlersTest, StatusTextsAndCounters) {
  Press(C::kInit);
  // The order matters: the last two rows expect the "Bus OFF" that the third row left behind.
  // Counters arrive signed but are shown as unsigned 16-bit values, so -1 reads 65535 and -32768
  // reads 32768.
  const struct {
    std::int16_t status, tx, rx;
    const char* text;
    const char* txText;
    const char* rxText;
  } cases[] = {
      {0, 0, 0, "Error Active", "0", "0"},
      {1, 128, 5, "Error Passive", "128", "5"},
      {2, 255, 0, "Bus OFF", "255", "0"},
      {3, -1, 1, "Bus OFF", "65535", "1"},  // status 3 leaves the text as it was
      {-1, 7, -32768, "Bus OFF", "7", "32768"},
  };
  for (const auto& c : cases) {
    library_.status = {c.status, c.tx, c.rx};
    Press(C::kGetStatus);
    EXPECT_EQ(Text(C::kStatus), c.text) << c.status;
    EXPECT_EQ(Text(C::kTxErrors), c.txText);
    EXPECT_EQ(Text(C::kRxErrors), c.rxText);
  }
}

class DemoNotifyHandlersTest : public DemoHandlersTest {
 protected:
  DemoNotifyHandlersTest() : DemoHandlersTest(Program::kBusTalkNotify) {}

  // A notification as the library's thread delivers it.
  void Notify(std::uint16_t channel) {
    // While this is set, the fake view counts a list or text change as misplaced unless it is made
    // inside OnDialogThread, which lowers the flag for the time its work runs.
    view_.onLibraryThread = true;
    handlers_.Notified(channel);
    view_.onLibraryThread = false;
  }
};

TEST_F(DemoNotifyHandlersTest, StatusTextsAreJapanese) {
  Press(C::kInit);
  const char* texts[] = {"エラーアクティブ", "エラーパッシブ", "バスオフ"};
  for (std::int16_t status = 0; status < 3; ++status) {
    library_.status = {status, 0, 0};
    Press(C::kGetStatus);
    // Looks the control up by its number rather than through Id, so this also pins the status
    // identifier for this program.
    EXPECT_EQ(view_.texts[1038], texts[status]);
  }
}

// The channel is read when the button is pressed, and the function and user pointer given in
// NotifyTarget must reach the library unchanged.
TEST_F(DemoNotifyHandlersTest, StartAndStopRegisterTheCallbackForTheChannel) {
  Press(C::kInit);
  Text(C::kChannel) = "1";
  Press(C::kStartNotify);
  EXPECT_EQ(LastCall(), "CanNotifyEvent(3,1,1)");
  EXPECT_EQ(library_.callback, &DemoHandlersTest::Callback);
  EXPECT_EQ(library_.user, &view_);
  EXPECT_EQ(ReturnLine(), "ret = 0 : Normality completion.");
  Press(C::kStopNotify);
  EXPECT_EQ(LastCall(), "CanStopNotifyEvent(3,1,1)");
}

// Batches of 3 and 2 messages give rows 0 to 4; every change of the list and the return
// line goes through the dialog's thread, one request per batch.
TEST_F(DemoNotifyHandlersTest, NotifiedBatchesAreNumberedOnAcrossCallbacks) {
  Press(C::kInit);
  Press(C::kStartNotify);
  // Identifiers 0x10 to 0x14 have only decimal digits, so the loop below can build the expected
  // text from 10 + r.
  library_.batches = {
      {{.id = 0x10, .tick = 1}, {.id = 0x11, .tick = 2}, {.id = 0x12, .tick = 3}},
      {{.id = 0x13, .tick = 4}, {.id = 0x14, .tick = 5}},
  };
  // The Channel edit still holds "0", so the 1 in the call shows that the receive uses the
  // notification's channel and not the dialog's.
  Notify(1);
  EXPECT_EQ(LastCall(), "CanReceive(3,1,100)");
  Notify(1);
  ASSERT_EQ(view_.rows.size(), 5u);
  for (std::size_t r = 0; r < 5; ++r) {
    EXPECT_EQ(view_.rows[r][0], std::to_string(r));
    EXPECT_EQ(view_.rows[r][1], std::to_string(r + 1));
    EXPECT_EQ(view_.rows[r][3], "0x" + std::to_string(10 + r));
  }
  EXPECT_EQ(view_.ensured, (std::vector<int>{0, 1, 2, 3, 4}));
  // Five rows were added with two requests: a whole batch goes over at once, so the library's
  // thread waits once per batch and not once per row.
  EXPECT_EQ(view_.dialogThreadCalls, 2);
  EXPECT_EQ(view_.changesOffDialogThread, 0);
  EXPECT_EQ(ReturnLine(), "ret = 0 : Normality completion.");

  // A failing receive shows its code and adds nothing.
  library_.result = KODR_RECEIVE_OVERFLOW;
  // The failure text must reach the return line through the dialog's thread too, while the rows
  // already shown stay.
  Notify(0);
  EXPECT_EQ(view_.rows.size(), 5u);
  EXPECT_EQ(ReturnLine(), "ret = 20220 : Receive FIFO overflowed.");

  // Stop keeps the rows; start empties the list, also when it fails, and numbering
  // starts again at 0.
  library_.result = KODR_SUCCESS;
  Press(C::kStopNotify);
  EXPECT_EQ(view_.rows.size(), 5u);
  // The list is emptied whatever the start returns, so the rows are gone even with this failure.
  library_.result = KODR_INVALID_ID;
  Press(C::kStartNotify);
  EXPECT_TRUE(view_.rows.empty());
  library_.result = KODR_SUCCESS;
  library_.batches = {{{.id = 0x20}}};
  Notify(0);
  ASSERT_EQ(view_.rows.size(), 1u);
  EXPECT_EQ(view_.rows[0][0], "0");
}

// Device 3 is opened twice and notified once, and needs one CanExit for each open. Device 4 is
// open but was never notified, so it is left alone.
TEST_F(DemoNotifyHandlersTest, ClosingClosesEveryDeviceWhoseNotificationItStarted) {
  Press(C::kInit);
  Press(C::kInit);  // opened twice: its thread ends only at the second close
  Press(C::kStartNotify);
  library_.initId = 4;
  Press(C::kInit);  // a second device, never notified
  library_.calls.clear();
  handlers_.CloseNotifiedDevices();
  EXPECT_EQ(library_.calls, (std::vector<std::string>{"CanExit(3)", "CanExit(3)"}));

  library_.calls.clear();
  // The first close forgets the devices, so calling it again closes nothing twice.
  handlers_.CloseNotifiedDevices();
  EXPECT_TRUE(library_.calls.empty());
}

// An open device is not enough: with no notification started there is no library thread to end, so
// closing leaves the device open.
TEST_F(DemoHandlersTest, ClosingBusTalkCallsNothing) {
  Press(C::kInit);
  library_.calls.clear();
  handlers_.CloseNotifiedDevices();
  EXPECT_TRUE(library_.calls.empty());
}

TEST_F(DemoHandlersTest, PolledBatchReplacesTheListWithItsRows) {
  Press(C::kInit);
  std::vector<std::uint8_t> full(64);
  // Gives the bytes C0 to FF, all different, so the first and last entries of the data column can
  // be told apart.
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<std::uint8_t>(0xC0 + i);
  // Three polls: a full batch covering the largest tick, an empty message and a full 64-byte one,
  // then a single message, then a successful receive of nothing.
  library_.batches = {
      {{.type = 0x21,
        .id = 0x1FFFFFFF,
        .length = 3,
        .data = {0x01, 0x02, 0x0A},
        .error = 0,
        .tick = 18446744073709551615u},
       {.type = 0x05, .id = 0x7FF, .length = 0, .error = 0xDEAD, .tick = 0},
       {.type = 0x0A, .id = 0x100, .length = 64, .data = full, .tick = 42}},
      {{.id = 0x1}},
      {},
  };
  Press(C::kReceive);
  EXPECT_EQ(LastCall(), "CanReceive(3,0,100)");
  ASSERT_EQ(view_.rows.size(), 3u);
  EXPECT_EQ(view_.rows[0], (std::vector<std::string>{"0", "18446744073709551615", "0x21",
                                                     "0x1FFFFFFF", "3", "01, 02, 0A", "0x0"}));
  // Length 0 leaves the data cell empty, and the error code is shown although the call itself
  // succeeded.
  EXPECT_EQ(view_.rows[1], (std::vector<std::string>{"1", "0", "0x5", "0x7FF", "0", "", "0xDEAD"}));
  const std::string& data = view_.rows[2][5];
  // 64 bytes of two digits and 63 separators of two characters make 254.
  EXPECT_EQ(data.size(), 64 * 2 + 63 * 2);
  EXPECT_EQ(data.substr(0, 10), "C0, C1, C2");
  EXPECT_EQ(data.substr(data.size() - 4), ", FF");

  // Numbering starts again at 0 with each poll, unlike notified batches, which number on.
  Press(C::kReceive);
  ASSERT_EQ(view_.rows.size(), 1u);
  EXPECT_EQ(view_.rows[0][0], "0");
  EXPECT_EQ(view_.rows[0][3], "0x1");

  Press(C::kReceive);  // nothing received: an empty list
  EXPECT_TRUE(view_.rows.empty());
  EXPECT_EQ(ReturnLine(), "ret = 0 : Normality completion.");

  library_.batches = {{{.id = 0x2}}};
  Press(C::kReceive);
  // Set after one good receive, so there is a row that the failing one could wrongly remove.
  library_.result = KODR_INVALID_ID;
  Press(C::kReceive);  // a failed receive keeps the rows
  EXPECT_EQ(view_.rows.size(), 1u);
  EXPECT_EQ(ReturnLine(), "ret = 10001 : Invalid ID was specified.");
}

// A library that delivers more messages than asked for, or lengths beyond a slot, is
// not followed beyond the batch's arrays.
TEST_F(DemoHandlersTest, AnOversizedDeliveryStaysWithinTheBatch) {
  Press(C::kInit);
  // One real message whose length of 300 exceeds a slot, while the library claims 5000 messages
  // for a request of 100.
  library_.batches = {{{.id = 0x1, .length = 300}}};
  library_.receiveCount = 5000;
  Press(C::kReceive);
  // The row count stops at the 100 asked for. The length column still shows the reported 300, but
  // the data column ends after the slot's 64 bytes.
  ASSERT_EQ(view_.rows.size(), 100u);
  EXPECT_EQ(view_.rows[0][4], "300");
  EXPECT_EQ(view_.rows[0][5].size(), 64 * 2 + 63 * 2);
}

TEST(ReceiveList, ColumnWidthsFollowTheScreenResolution) {
  // The results match a scale cut to one decimal: 120 / 96 = 1.25 counts as 1.2, so 30 becomes 36,
  // and 100 / 96 counts as 1.0 and changes nothing. The view's character width and padding are 0
  // here, so no text widens a column.
  const struct {
    int dpi;
    std::vector<int> widths;
  } cases[] = {
      {96, {30, 100, 90, 50, 70, 150, 70}},      {100, {30, 100, 90, 50, 70, 150, 70}},
      {120, {36, 120, 108, 60, 84, 180, 84}},    {144, {45, 150, 135, 75, 105, 225, 105}},
      {192, {60, 200, 180, 100, 140, 300, 140}},
  };
  const char* headers[] = {"No.",        "TickCount", "MessageType", "CanId",
                           "DataLength", "Data[Hex]", "ErrorCode"};
  for (const auto& c : cases) {
    FakeView view;
    view.dpi = c.dpi;
    SetUpReceiveList(view);
    EXPECT_TRUE(view.fullRowSelect);
    ASSERT_EQ(view.columns.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(view.columns[i], (Column{headers[i], c.widths[i]})) << c.dpi << " dpi";
    }
  }
}

// The list's font draws "D" widest here: the data column fits eight bytes of it, the
// CAN ID column a 29-bit identifier, every column its header, and the screen's scaled
// width stays where it is wider.
TEST(ReceiveList, ColumnsWidenToFitTheirTexts) {
  // At 96 dpi the "DataLength" header needs 8 + 9 * 6 + 12 = 74, more than its 70. Eight bytes of
  // "DD" with seven separators need 16 * 8 + 14 * 6 + 12 = 224, and "0x1DDDDDDD" needs 3 * 6 + 7 *
  // 8 + 12 = 86. At 144 dpi only the CAN ID column still widens, from 75 to 86, since the data
  // column's scaled 225 just covers 224.
  const struct {
    int dpi;
    std::vector<int> widths;
  } cases[] = {
      {96, {30, 100, 90, 86, 74, 224, 70}},
      {144, {45, 150, 135, 86, 105, 225, 105}},
  };
  for (const auto& c : cases) {
    FakeView view;
    view.dpi = c.dpi;
    view.charWidth = 6;
    view.charWidths = {{'D', 8}};
    view.padding = 12;
    SetUpReceiveList(view);
    ASSERT_EQ(view.columns.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(view.columns[i].width, c.widths[i]) << view.columns[i].header << " " << c.dpi;
    }
  }
}

// Columns 0 to 2 are accepted and stay in place when column 3 is refused.
TEST(ReceiveList, SetupStopsAtTheFirstRefusedColumn) {
  FakeView view;
  view.refuseColumn = 3;
  SetUpReceiveList(view);
  EXPECT_EQ(view.columns.size(), 3u);
}

}  // namespace
}  // namespace kodr::sample::test
