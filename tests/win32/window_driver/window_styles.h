// Style bits, key codes and standard control identifiers of Windows that the tests
// check the dialogs against, for code that includes no Windows header. The window
// driver checks each against the system's own definition at compile time.
#pragma once

namespace kodr::test::ui::style {

// Window styles (WS_*, WS_EX_*).
inline constexpr unsigned long kPopup = 0x80000000;
inline constexpr unsigned long kCaption = 0x00C00000;
inline constexpr unsigned long kSystemMenu = 0x00080000;
inline constexpr unsigned long kThickFrame = 0x00040000;
inline constexpr unsigned long kMinimizeBox = 0x00020000;
inline constexpr unsigned long kVerticalScroll = 0x00200000;
inline constexpr unsigned long kTabStop = 0x00010000;
inline constexpr unsigned long kAppWindow = 0x00040000;  // extended
// Dialog styles (DS_*).
inline constexpr unsigned long kModalFrame = 0x00000080;
// Buttons (BS_*).
inline constexpr unsigned long kButtonTypeMask = 0x0F;
inline constexpr unsigned long kPushButton = 0x00;
inline constexpr unsigned long kAutoCheckBox = 0x03;
inline constexpr unsigned long kGroupBox = 0x07;
// Edits (ES_*).
inline constexpr unsigned long kEditAlignMask = 0x03;
inline constexpr unsigned long kEditLeft = 0x00;
inline constexpr unsigned long kEditRight = 0x02;
// Combo boxes (CBS_*).
inline constexpr unsigned long kComboTypeMask = 0x03;
inline constexpr unsigned long kDropDownList = 0x03;
// List boxes (LBS_*).
inline constexpr unsigned long kNotify = 0x0001;
inline constexpr unsigned long kSort = 0x0002;
inline constexpr unsigned long kNoIntegralHeight = 0x0100;
// List views (LVS_*, LVS_EX_*).
inline constexpr unsigned long kListTypeMask = 0x03;
inline constexpr unsigned long kReport = 0x01;
inline constexpr unsigned long kSingleSelection = 0x04;
inline constexpr unsigned long kShowSelectionAlways = 0x08;
inline constexpr unsigned long kFullRowSelect = 0x20;  // extended list-view style

// Virtual keys.
inline constexpr int kEnterKey = 0x0D;
inline constexpr int kEscapeKey = 0x1B;

// Identifiers: a dialog's OK button, the file name box of the save dialog (cmb13) and a
// message box's text.
inline constexpr int kOk = 1;
inline constexpr int kFileNameBox = 0x047C;
inline constexpr int kMessageText = 0xFFFF;

}  // namespace kodr::test::ui::style
