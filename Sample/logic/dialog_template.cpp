/*
 * Describes the dialog of both programs in one constant table and answers questions about it.
 * Small constexpr builders fill the table's items, each holding a control id and caption for
 * either program. BusTalkDialog::Build walks the items from DialogTemplate in order and asks
 * ItemId and Caption for the variant of the program it plays, while ControlId goes the other way,
 * from a control to its id. Window resources and the receive list's columns stand beside the
 * table. Nothing here changes at run time, so the functions need no order of calls.
 */
#include "Sample/logic/dialog_template.h"

namespace kodr::sample {

namespace {

constexpr const char* kBps = "[bps]";
constexpr const char* kHex = "[Hex]";

// Opens a new section in Build: the items after it land in this group until the next group or the
// bottom row. It carries no control and no ids, so ControlId cannot find it.
constexpr TemplateItem Group(const char* english, const char* japanese) {
  return {Kind::kGroup, Control::kNone, english, japanese, 0, 0, nullptr, 0, 0, 0, false, nullptr};
}
// The row picks the horizontal row of inner groups within the section. Build starts a fresh cell
// grid for each inner group, so the rows and columns of the items that follow count from 0 again.
constexpr TemplateItem Inner(const char* english, const char* japanese, int row, int column) {
  return {Kind::kInnerGroup,
          Control::kNone,
          english,
          japanese,
          0,
          0,
          nullptr,
          row,
          column,
          0,
          false,
          nullptr};
}
// A caption without a control. Its ids are 0, yet Build still shows it, because only edits and
// buttons are skipped for a zero id.
constexpr TemplateItem Label(const char* english, const char* japanese, int row, int column) {
  return {Kind::kLabel, Control::kNone, english, japanese, 0,      0, nullptr,
          row,          column,         0,       false,    nullptr};
}
// A number edit, right-aligned.
constexpr TemplateItem Number(Control control, const char* english, const char* japanese,
                              int busTalkId, int notifyId, const char* initial, int row, int column,
                              int chars, const char* suffix = nullptr) {
  // A positive chars fixes the edit's width: AddEdit measures chars + 1 zeros and adds 8 pixels,
  // so 5 gives the width of six zeros plus 8. With chars 0 the edit spans the rest of its row,
  // where a suffix label would share its grid cells, so give a suffix only together with a
  // positive chars.
  return {Kind::kEdit, control, english, japanese, busTalkId, notifyId,
          initial,     row,     column,  chars,    false,     suffix};
}
// A text edit, left-aligned.
constexpr TemplateItem Text(Control control, const char* english, const char* japanese,
                            int busTalkId, int notifyId, const char* initial, int row, int column,
                            int chars) {
  // No suffix can be passed here, which lets the return line use chars 0 and take the whole rest
  // of its row.
  return {Kind::kEdit, control, english, japanese, busTalkId, notifyId,
          initial,     row,     column,  chars,    true,      nullptr};
}
constexpr TemplateItem Check(Control control, const char* english, const char* japanese,
                             int busTalkId, int notifyId, bool checked, int row, int column) {
  // The check state travels in the same text field as an edit's initial value, with "1" for a
  // ticked box.
  return {Kind::kCheckBox,    control, english, japanese, busTalkId, notifyId,
          checked ? "1" : "", row,     column,  0,        false,     nullptr};
}
// Row and column count in the section's button grid, not among the parameter cells, so a button
// and an edit may both stand at 0, 0. Build sizes all buttons to the widest caption, so a longer
// one here widens the button columns of every section.
constexpr TemplateItem Button(Control control, const char* english, const char* japanese,
                              int busTalkId, int notifyId, int row, int column) {
  return {Kind::kButton, control, english, japanese, busTalkId, notifyId,
          nullptr,       row,     column,  0,        false,     nullptr};
}

// Data byte edits stand from "7:" on the left to "0:" on the right.
constexpr TemplateItem DataByte(int byte, int busTalkId) {
  // The byte indexes both arrays and must be 0 to 7; in the constexpr table another value fails to
  // compile.
  constexpr const char* kLabels[] = {"0:", "1:", "2:", "3:", "4:", "5:", "6:", "7:"};
  constexpr const char* kInitial[] = {"0", "1", "2", "3", "4", "5", "6", "7"};
  // Relies on the eight data controls being consecutive from kSendData0. Byte 7 gets notify id
  // 1036 and column 1, next to the "Data:" label in column 0; byte 0 gets 1029 and column 8, the
  // highest cell column the dialog allows for, and alone carries the unit label.
  return Number(static_cast<Control>(static_cast<int>(Control::kSendData0) + byte), kLabels[byte],
                nullptr, busTalkId, 1029 + byte, kInitial[byte], 1, 8 - byte, 2,
                byte == 0 ? kHex : nullptr);
}

using C = Control;

// Order matters: an item belongs to the group or inner group opened last, so moving a line can
// move its control to another frame. An id of 0 leaves an edit or button out of that program,
// which is why "CanReceive" and "受信開始" can share button cell 0, 0. Ids are unique only within one
// program: 1042 is the transmit "CAN" box in one and "CanInit" in the other. The list item must
// stay, since ChooseInitialSize dereferences the list.
constexpr TemplateItem kTemplate[] = {
    Group("<Initialization>", "<初期化処理>"),
    Text(C::kDeviceName, "Device Name:", "デバイス名:", 1000, 1000, "CAN000", 0, 0, 14),
    Button(C::kInit, "CanInit", nullptr, 1001, 1042, 0, 0),

    Group("<Common Settings>", "<共通設定値>"),
    Number(C::kChannel, "ChannelNo:", "チャネル番号:", 1002, 1001, "0", 0, 0, 6),

    Group("<CAN Communication Timing>", "<CAN 通信タイミング>"),
    Number(C::kCanBitrate, "Bitrate:", "ビットレート:", 1004, 1002, "125000", 0, 0, 8, kBps),
    Number(C::kCanTseg1, "Time segment 1:", "時間セグメント1:", 1005, 1003, "240", 0, 1, 5),
    Number(C::kCanSjw, "SJW:", "同期ジャンプ幅:", 1006, 1004, "80", 1, 0, 5),
    Number(C::kCanTseg2, "Time segment 2:", "時間セグメント2:", 1007, 1005, "80", 1, 1, 5),
    Button(C::kSetCanTiming, "CanSetCanTiming", nullptr, 1003, 1043, 0, 0),
    Button(C::kGetCanTiming, "CanGetCanTiming", nullptr, 1008, 1044, 0, 1),

    Group("<CAN FD  Communication Timing>", "<CAN FD通信タイミング>"),
    Inner("Arbitration", "アービトレーション", 0, 0),
    Number(C::kArbBitrate, "Bitrate:", "ビットレート:", 1014, 1006, "125000", 0, 0, 8, kBps),
    Number(C::kArbTseg1, "Time segment 1:", "時間セグメント1:", 1015, 1007, "240", 0, 1, 5),
    Number(C::kArbSjw, "SJW:", "同期ジャンプ幅:", 1016, 1008, "80", 1, 0, 5),
    Number(C::kArbTseg2, "Time segment 2:", "時間セグメント2:", 1017, 1009, "80", 1, 1, 5),
    Inner("Data", "データ", 1, 0),
    Number(C::kDataBitrate, "Bitrate:", "ビットレート:", 1023, 1010, "1000000", 0, 0, 8, kBps),
    Number(C::kDataTseg1, "Time segment 1:", "時間セグメント1:", 1024, 1011, "30", 0, 1, 5),
    Number(C::kDataSjw, "SJW:", "同期ジャンプ幅:", 1025, 1012, "10", 1, 0, 5),
    Number(C::kDataTseg2, "Time segment 2:", "時間セグメント2:", 1026, 1013, "10", 1, 1, 5),
    Button(C::kSetCanFdTiming, "CanSetCanFdTiming", nullptr, 1013, 1045, 0, 0),
    Button(C::kGetCanFdTiming, "CanGetCanFdTiming", nullptr, 1018, 1046, 0, 1),

    Group("<Receive Acceptance Message>", "<受信受容メッセージ>"),
    Inner("Message Type Mask", "メッセージタイプマスク", 0, 0),
    Check(C::kAcceptCan, "CAN", nullptr, 1031, 1014, false, 0, 0),
    Check(C::kAcceptCanFd, "CAN FD", nullptr, 1032, 1015, false, 0, 1),
    Check(C::kAcceptRemote, "Remote frame", "リモートフレーム", 1033, 1016, false, 0, 2),
    Check(C::kAcceptBrs, "Bitrate switch", "ビットレートスイッチ", 1034, 1017, false, 1, 0),
    Check(C::kAcceptStandard, "Standard format", "標準フォーマット", 1064, 1021, false, 1, 1),
    Check(C::kAcceptExtended, "Extended format", "拡張フォーマット", 1035, 1018, false, 1, 2),
    Inner("CAN ID", nullptr, 1, 0),
    Number(C::kAcceptMask, "Mask:", "マスク:", 1066, 1019, "1FFFFF00", 0, 0, 9, kHex),
    Number(C::kAcceptCode, "Code:", "コード:", 1038, 1020, "100", 0, 1, 9, kHex),
    Button(C::kSetAcceptance, "CanSetChannelAcceptance", nullptr, 1036, 1047, 0, 0),
    Button(C::kGetAcceptance, "CanGetChannelAcceptance", nullptr, 1061, 1048, 0, 1),

    Group("<Bus Control>", "<バス制御>"),
    Button(C::kBusConnect, "CanBusConnect", nullptr, 1039, 1049, 0, 0),
    Button(C::kBusDisconnect, "CanBusDisconnect", nullptr, 1040, 1050, 0, 1),

    Group("<Transmit>", "<送信>"),
    Inner("Message Type", "メッセージタイプ", 0, 0),
    Check(C::kSendCan, "CAN", nullptr, 1042, 1022, true, 0, 0),
    Check(C::kSendCanFd, "CAN FD", nullptr, 1043, 1023, false, 0, 1),
    Check(C::kSendRemote, "Remote frame", "リモートフレーム", 1044, 1024, false, 0, 2),
    Check(C::kSendBrs, "Bitrate switch", "ビットレートスイッチ", 1045, 1025, false, 1, 0),
    Check(C::kSendExtended, "Extended format", "拡張フォーマット", 1046, 1026, false, 1, 1),
    Inner("CAN ID", nullptr, 1, 0),
    Number(C::kSendCanId, "CAN ID:", nullptr, 1047, 1027, "100", 0, 0, 9, kHex),
    Inner("Data", "データ", 2, 0),
    {Kind::kDropDown, C::kSendLength, "Length:", "データ長:", 1049, 1028, "8", 0, 0, 2, false,
     nullptr},
    Label("Data:", "データ:", 1, 0),
    DataByte(7, 1059),
    DataByte(6, 1058),
    DataByte(5, 1057),
    DataByte(4, 1054),
    DataByte(3, 1053),
    DataByte(2, 1052),
    DataByte(1, 1051),
    DataByte(0, 1050),
    Button(C::kTransmit, "CanTransmit", nullptr, 1048, 1051, 0, 0),

    Group("<Receive>", "<受信>"),
    {Kind::kList, C::kReceiveList, nullptr, nullptr, 1055, 1037, nullptr, 0, 0, 0, false, nullptr},
    Button(C::kReceive, "CanReceive", nullptr, 1060, 0, 0, 0),
    Button(C::kStartNotify, "受信開始", nullptr, 0, 1052, 0, 0),
    Button(C::kStopNotify, "受信停止", nullptr, 0, 1053, 0, 1),

    Group("<Status>", "<ステータス>"),
    Text(C::kStatus, "Status:", "ステータス:", 1037, 1038, "", 0, 0, 14),
    Number(C::kTxErrors, "Transmit error count:", "送信エラーカウント:", 1067, 1039, "0", 0, 1, 6),
    Number(C::kRxErrors, "Receive error count:", "受信エラーカウント:", 1068, 1040, "0", 1, 0, 6),
    Button(C::kGetStatus, "CanGetChannelStatus", nullptr, 1041, 1054, 0, 0),

    Group("<Exit>", "<終了処理>"),
    Button(C::kExit, "CanExit", nullptr, 1056, 1055, 0, 0),

    {Kind::kBottomRow, C::kNone, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, false, nullptr},
    Text(C::kReturnLine, "Return value:", "戻り値:", 1062, 1041, "", 0, 0, 0),
    Button(C::kClose, "Close", "閉じる", 1063, 1056, 0, 1),
};

// Sizes are in dialog units, which ChooseInitialSize turns into pixels with integer division. With
// an average character width of 6 and a font height of 13, 637 by 472 becomes 637 * 6 / 4 = 955 by
// 472 * 13 / 8 = 767. That is a lower bound which grows to fit the groups and is then limited by
// the screen.
constexpr ProgramResources kBusTalk{
    .title = "BusTalk",
    .font = "MS Shell Dlg",
    .widthDlu = 637,
    .heightDlu = 472,
    .resizable = true,
    .statusTexts = {"Error Active", "Error Passive", "Bus OFF"},
};

constexpr ProgramResources kBusTalkNotify{
    .title = "BusTalkNotify",
    .font = "MS UI Gothic",
    .widthDlu = 533,
    .heightDlu = 510,
    .resizable = false,
    .statusTexts = {"エラーアクティブ", "エラーパッシブ", "バスオフ"},
};

// A 29-bit CAN ID, and eight data bytes, the most the programs send.
constexpr ListColumn kColumns[] = {
    {"No.", 30, nullptr},         {"TickCount", 100, nullptr},
    {"MessageType", 90, nullptr}, {"CanId", 50, "0x1XXXXXXX"},
    {"DataLength", 70, nullptr},  {"Data[Hex]", 150, "XX, XX, XX, XX, XX, XX, XX, XX"},
    {"ErrorCode", 70, nullptr},
};

}  // namespace

std::span<const TemplateItem> DialogTemplate() {
  return kTemplate;
}

int ItemId(const TemplateItem& item, Program program) {
  return program == Program::kBusTalk ? item.busTalkId : item.notifyId;
}

// Falls back to the English caption where no Japanese one is given, as for "CanInit". The result
// is null when both are, as for the list and the bottom row, so a caller has to accept null; the
// dialog's FromUtf8 does.
const char* Caption(const TemplateItem& item, Program program) {
  return program == Program::kBusTalkNotify && item.japanese != nullptr ? item.japanese
                                                                        : item.english;
}

// A linear search by control. For example, kReceive gives 1060 for BusTalk, but 0 for
// BusTalkNotify, whose template has no such button.
int ControlId(Program program, Control control) {
  for (const TemplateItem& item : kTemplate) {
    if (item.control == control) {
      // A zero id does not end the search, so a control could be listed once per program on
      // separate lines.
      const int id = ItemId(item, program);
      if (id != 0) return id;
    }
  }
  return 0;
}

const ProgramResources& Resources(Program program) {
  return program == Program::kBusTalk ? kBusTalk : kBusTalkNotify;
}

// The order is the column order on screen: QtDialogView::InsertColumn refuses an index that is not
// the next one, so a caller has to insert these front to back from 0.
std::span<const ListColumn> ReceiveColumns() {
  return kColumns;
}

}  // namespace kodr::sample
