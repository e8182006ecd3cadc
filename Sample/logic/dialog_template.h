// The demonstration dialog as data: its groups and controls in order, with the
// captions, identifiers and initial contents of both programs, so that any toolkit
// builds the same dialog from it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kodr::sample {

enum class Program { kBusTalk, kBusTalkNotify };

// Every control that a handler or the dialog shell names.
enum class Control {
  kNone,
  kDeviceName,
  kInit,
  kChannel,
  kCanBitrate,
  kCanTseg1,
  kCanSjw,
  kCanTseg2,
  kSetCanTiming,
  kGetCanTiming,
  kArbBitrate,
  kArbTseg1,
  kArbSjw,
  kArbTseg2,
  kDataBitrate,
  kDataTseg1,
  kDataSjw,
  kDataTseg2,
  kSetCanFdTiming,
  kGetCanFdTiming,
  kAcceptCan,
  kAcceptCanFd,
  kAcceptRemote,
  kAcceptBrs,
  kAcceptStandard,
  kAcceptExtended,
  kAcceptMask,
  kAcceptCode,
  kSetAcceptance,
  kGetAcceptance,
  kBusConnect,
  kBusDisconnect,
  kSendCan,
  kSendCanFd,
  kSendRemote,
  kSendBrs,
  kSendExtended,
  kSendCanId,
  kSendLength,
  kSendData0,  // kSendData0 + i is the edit of data byte i
  kSendData1,
  kSendData2,
  kSendData3,
  kSendData4,
  kSendData5,
  kSendData6,
  kSendData7,
  kTransmit,
  kReceiveList,
  kReceive,
  kStartNotify,
  kStopNotify,
  kStatus,
  kTxErrors,
  kRxErrors,
  kGetStatus,
  kExit,
  kReturnLine,
  kClose,
};

enum class Kind {
  kGroup,       // a group of the dialog, from top to bottom
  kInnerGroup,  // a group inside the group before it
  kBottomRow,   // the controls below the last group
  kLabel,       // a text of its own
  kEdit,
  kCheckBox,
  kDropDown,
  kList,
  kButton,
};

struct TemplateItem {
  Kind kind;
  Control control;
  const char* english;   // caption; for an edit or drop-down list the label before it
  const char* japanese;  // null: the English text
  int busTalkId;         // identifier in BusTalk, 0 where the control is not there
  int notifyId;          // identifier in BusTalkNotify, 0 where the control is not there
  const char* initial;   // edit text; "1" for a box that starts checked
  int row;               // cell in its container: parameters and inner groups in the
  int column;            // group's parameter area, buttons in its button columns
  int chars;             // edit width in characters; 0: as wide as there is room
  bool leftAligned;      // text edits; numbers stand right-aligned
  const char* suffix;    // unit label after an edit
};

std::span<const TemplateItem> DialogTemplate();

// The item's identifier and caption in a program.
int ItemId(const TemplateItem& item, Program program);
const char* Caption(const TemplateItem& item, Program program);
// The identifier of a control in a program; 0 where the program lacks it.
int ControlId(Program program, Control control);

struct ProgramResources {
  const char* title;
  const char* font;
  int widthDlu;  // size in dialog units
  int heightDlu;
  bool resizable;
  std::array<const char*, 3> statusTexts;  // channel status 0, 1, 2
};

const ProgramResources& Resources(Program program);

// The receive list's columns: header, width at 96 dots per inch, and the widest text a
// cell shows where it is wider than the header, 'X' standing for the hexadecimal digit
// that the list's font draws widest.
struct ListColumn {
  const char* header;
  int baseWidth;
  const char* widest;  // null: the header is the widest text
};
std::span<const ListColumn> ReceiveColumns();

}  // namespace kodr::sample
