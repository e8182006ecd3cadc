/*
 * Finds a dialog of another process by its caption, then reads and operates its controls through
 * window messages. Find yields a driver around the window handle, and the control methods look
 * their control up by id again at each call, answering with an empty, zero, false or -1 result
 * when it is missing. Sent messages return after the program has handled them, while PressKey and
 * Close post theirs, so a caller has to wait for the effect, for example with WaitGone. Positions
 * are converted from pixels to dialog units with a base measured from the font in the program's
 * dialog template. List-view texts travel through memory allocated in the other process. Text is
 * UTF-8 at the interface and UTF-16 towards Windows.
 */
#include "win32/window_driver/window_driver.h"

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/text.h"
#include "win32/window_driver/window_styles.h"

namespace style = kodr::test::ui::style;
// These assertions tie the constants of window_styles.h to the values in the Windows headers, so a
// wrong one stops the build instead of making a test look at the wrong bits.
static_assert(style::kPopup == WS_POPUP && style::kCaption == WS_CAPTION &&
              style::kSystemMenu == WS_SYSMENU && style::kThickFrame == WS_THICKFRAME &&
              style::kMinimizeBox == WS_MINIMIZEBOX && style::kVerticalScroll == WS_VSCROLL &&
              style::kTabStop == WS_TABSTOP && style::kAppWindow == WS_EX_APPWINDOW &&
              style::kModalFrame == DS_MODALFRAME);
static_assert(style::kButtonTypeMask == BS_TYPEMASK && style::kPushButton == BS_PUSHBUTTON &&
              style::kAutoCheckBox == BS_AUTOCHECKBOX && style::kGroupBox == BS_GROUPBOX);
// ES_LEFT is 0 and adds no bit to the mask, so left alignment shows as a masked value of 0. The
// mask must hold the bits of both other alignments.
static_assert(style::kEditLeft == ES_LEFT && style::kEditRight == ES_RIGHT &&
              (style::kEditAlignMask & (ES_LEFT | ES_CENTER | ES_RIGHT)) == (ES_CENTER | ES_RIGHT));
static_assert(style::kDropDownList == CBS_DROPDOWNLIST && style::kNotify == LBS_NOTIFY &&
              style::kSort == LBS_SORT && style::kNoIntegralHeight == LBS_NOINTEGRALHEIGHT);
static_assert(style::kListTypeMask == LVS_TYPEMASK && style::kReport == LVS_REPORT &&
              style::kSingleSelection == LVS_SINGLESEL &&
              style::kShowSelectionAlways == LVS_SHOWSELALWAYS &&
              style::kFullRowSelect == LVS_EX_FULLROWSELECT);
static_assert(style::kEnterKey == VK_RETURN && style::kEscapeKey == VK_ESCAPE &&
              style::kOk == IDOK && style::kFileNameBox == cmb13 && style::kMessageText == 0xFFFF);

namespace kodr::test::ui {
namespace {

using platform::win32::OwnedHandle;
using platform::win32::Utf8FromWide;
using platform::win32::WideFromUtf8;

// Pause between two looks in Find and WaitGone; a wait can overrun its timeout by about this much.
constexpr int kPollMs = 50;

HWND Hwnd(void* window) {
  return static_cast<HWND>(window);
}

// Sends WM_GETTEXT itself because GetWindowTextW does not fetch the text of a control in another
// process. Windows carries the buffer of this message across the process boundary.
std::string WindowText(HWND window) {
  const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  if (length <= 0) return {};
  // WM_GETTEXT counts the terminating NUL in the buffer size, while WM_GETTEXTLENGTH leaves it
  // out.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const auto copied =
      SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  // The reported length may exceed what is copied, so the string is cut to the copied count, which
  // also drops the NUL.
  text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
  return Utf8FromWide(text);
}

std::string ClassOf(HWND window) {
  wchar_t name[256] = {};
  const int n = GetClassNameW(window, name, 256);
  return n > 0 ? Utf8FromWide(std::wstring_view(name, static_cast<std::size_t>(n))) : std::string();
}

// Travels through EnumWindows as its LPARAM; found stays null until MatchCaption meets the
// caption.
struct FindRequest {
  std::wstring caption;
  HWND found = nullptr;
};

// Returning TRUE continues the enumeration and FALSE ends it, so the first visible window with
// exactly this caption wins. Hidden windows are passed over, so a dialog is not found before it is
// shown.
BOOL CALLBACK MatchCaption(HWND window, LPARAM context) {
  auto* request = reinterpret_cast<FindRequest*>(context);
  if (!IsWindowVisible(window)) return TRUE;
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  if (request->caption != text) return TRUE;
  request->found = window;
  return FALSE;
}

// Spelled out in its wide form because RT_DIALOG follows the UNICODE setting, while the resource
// calls here take wide names.
const LPCWSTR kDialogType = MAKEINTRESOURCEW(5);  // RT_DIALOG

// The font the dialog's template names. A font handle means nothing in another process,
// so it is read from the template in the program's executable.
struct TemplateFont {
  std::wstring face;
  // In typographic points, as the template stores it; DialogBase turns it into pixels.
  int points = 0;
  int weight = 0;
  bool italic = false;
  BYTE charset = DEFAULT_CHARSET;
};

// Keeps the first name enumerated and stops. A resource with a number for its name has that number
// in place of a pointer, so it is written in the form FindResourceW accepts: 101 becomes #101.
BOOL CALLBACK FirstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
  auto* out = reinterpret_cast<std::wstring*>(found);
  *out = IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name;
  return FALSE;
}

// Goes from the window to its process, from there to the path of the executable, and parses the
// first dialog template enumerated in that file. Gives nothing when a step fails or the template
// names no font.
std::optional<TemplateFont> DialogFont(HWND dialog) {
  DWORD pid = 0;
  GetWindowThreadProcessId(dialog, &pid);
  OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  wchar_t path[MAX_PATH] = {};
  // On input the capacity of path in characters; the call replaces it with the length written.
  DWORD length = MAX_PATH;
  if (!process.valid() || !QueryFullProcessImageNameW(process.get(), 0, path, &length))
    return std::nullopt;
  // Maps the file as data, so none of its code runs in this process and its entry point is not
  // called.
  const HMODULE module =
      LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return std::nullopt;
  std::wstring name;
  EnumResourceNamesW(module, kDialogType, &FirstName, reinterpret_cast<LONG_PTR>(&name));
  std::optional<TemplateFont> font;
  const HRSRC found = name.empty() ? nullptr : FindResourceW(module, name.c_str(), kDialogType);
  const auto* data =
      found ? static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found))) : nullptr;
  // Bounds the parsing below: a read of the template has to stay within this size.
  const DWORD size = found ? SizeofResource(module, found) : 0;
  // DLGTEMPLATEEX: version, signature 0xFFFF, help id, extended style, style, item count,
  // x, y, cx, cy; then menu, class and title; then, with DS_SETFONT, the font.
  const auto word = [&](std::size_t at) -> unsigned {
    // Joins two bytes, low byte first: 0x34 0x12 gives 0x1234. A read past the end gives 0, which
    // the code below takes for a terminator, so a truncated template ends the parsing quietly.
    return at + 2 <= size ? static_cast<unsigned>(data[at] | data[at + 1] << 8) : 0u;
  };
  // 26 bytes is the fixed part: 2 + 2 + 4 + 4 + 4 + 2 and four coordinates of 2 each. A template
  // of the older DLGTEMPLATE form lacks the 0xFFFF signature and yields no font.
  if (data != nullptr && size >= 26 && word(2) == 0xFFFF) {
    const DWORD style = word(12) | static_cast<DWORD>(word(14)) << 16;
    std::size_t at = 26;
    // Menu and class each take one of three forms: 0xFFFF and a number (4 bytes), a single 0 for
    // none (2 bytes), or a string with its terminating 0. In the second form the loop does not run
    // and the last step skips the 0.
    const auto skipField = [&] {
      if (word(at) == 0xFFFF) {
        at += 4;
        return;
      }
      while (at + 2 <= size && word(at) != 0) at += 2;
      at += 2;
    };
    skipField();  // menu
    skipField();  // class
    // The title is a plain string without the numbered form, so skipField does not apply: a
    // leading 0xFFFF would be a character here.
    std::size_t title = at;
    while (title + 2 <= size && word(title) != 0) title += 2;
    at = title + 2;
    // Without DS_SETFONT the items follow directly and their bytes must not be read as a font. The
    // six bytes are point size, weight, italic flag and character set; the face name comes after
    // them.
    if ((style & DS_SETFONT) != 0 && at + 6 <= size) {
      TemplateFont f;
      f.points = static_cast<int>(word(at));
      f.weight = static_cast<int>(word(at + 2));
      f.italic = data[at + 4] != 0;
      f.charset = data[at + 5];
      for (at += 6; at + 2 <= size && word(at) != 0; at += 2)
        f.face.push_back(static_cast<wchar_t>(word(at)));
      font = f;
    }
  }
  // data points into this mapping, so it is released after the parsing; the font holds copies and
  // outlives it. The code between loading and this call has no early return, which would leave the
  // file mapped.
  FreeLibrary(module);
  return font;
}

// Pixels per 4 horizontal and 8 vertical dialog units of this dialog, found as the
// dialog manager finds them: from the average width of the letters and the height of
// the template's font.
RECT DialogBase(HWND dialog) {
  // Used as a pair: right holds the horizontal base and bottom the vertical one. The defaults 4
  // and 8 make a dialog unit equal to a pixel when the font cannot be read.
  RECT base{0, 0, 4, 8};
  const auto font = DialogFont(dialog);
  if (!font) return base;
  const HDC screen = GetDC(nullptr);
  // A negative height asks for the height of the characters without the internal leading, which is
  // what a point size means. At 96 dots per inch, 8 points give 8 * 96 / 72, rounded to 11 pixels.
  const HFONT handle = CreateFontW(-MulDiv(font->points, GetDeviceCaps(screen, LOGPIXELSY), 72), 0,
                                   0, 0, font->weight, font->italic, FALSE, FALSE, font->charset,
                                   OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                   DEFAULT_PITCH | FF_DONTCARE, font->face.c_str());
  const HGDIOBJ previous = SelectObject(screen, handle);
  SIZE letters{};
  TEXTMETRICW metrics{};
  static constexpr wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  if (GetTextExtentPoint32W(screen, kLetters, 52, &letters) && GetTextMetricsW(screen, &metrics)) {
    // There are 52 letters, so dividing by 26 gives twice the average width, and adding 1 before
    // halving rounds it. A total of 330 gives 12 and then 6; a total of 338 gives 13 and then 7.
    base.right = (letters.cx / 26 + 1) / 2;
    base.bottom = metrics.tmHeight;
  }
  // The font must be out of the device context before it is deleted, and the shared screen context
  // gets its former font back.
  SelectObject(screen, previous);
  DeleteObject(handle);
  ReleaseDC(nullptr, screen);
  return base;
}

// A block of memory in the process that owns a window: list-view messages carry
// pointers, which another process's list view can only follow into its own memory.
class RemoteBlock {
 public:
  // A failure to open the process or to allocate is not reported here; it leaves address_ null, so
  // callers check valid() before they use the block.
  RemoteBlock(HWND window, std::size_t size) : size_(size) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    process_ = OwnedHandle(
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid));
    if (process_.valid()) {
      address_ =
          VirtualAllocEx(process_.get(), nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
  }
  ~RemoteBlock() {
    // MEM_RELEASE requires a size of 0 and frees the whole allocation. process_ is still open at
    // this point, since members are destroyed after the destructor's body.
    if (address_ != nullptr) VirtualFreeEx(process_.get(), address_, 0, MEM_RELEASE);
  }
  // The block owns its remote memory; a copy would free the same address a second time.
  RemoteBlock(const RemoteBlock&) = delete;
  RemoteBlock& operator=(const RemoteBlock&) = delete;

  bool valid() const { return address_ != nullptr; }
  // The result is an address in the other process. It may go into a message or to Write and Read,
  // but must not be dereferenced here.
  void* at(std::size_t offset) const { return static_cast<char*>(address_) + offset; }
  // Refuses a range that ends beyond the block and counts a partial transfer as a failure, as Read
  // does.
  bool Write(std::size_t offset, const void* data, std::size_t size) const {
    SIZE_T done = 0;
    return offset + size <= size_ &&
           WriteProcessMemory(process_.get(), at(offset), data, size, &done) && done == size;
  }
  bool Read(std::size_t offset, void* data, std::size_t size) const {
    SIZE_T done = 0;
    return offset + size <= size_ &&
           ReadProcessMemory(process_.get(), at(offset), data, size, &done) && done == size;
  }

 private:
  OwnedHandle process_;
  void* address_ = nullptr;
  std::size_t size_;
};

// Capacity for one header or cell text, including the terminating NUL; longer texts arrive cut.
constexpr std::size_t kRemoteTextChars = 1024;

// Sends a list-view message whose structure (LVITEMW or LVCOLUMNW, with its pszText
// pointing to a remote buffer) is read back, and returns the text it filled in.
template <typename Item>
std::string RemoteText(HWND list, UINT message, WPARAM wParam, Item item) {
  // The text buffer follows the structure at the next multiple of 16: a structure of 60 bytes puts
  // it at 64. The structure is sent in this program's own layout, so the program under test must
  // have the same pointer size.
  constexpr std::size_t textOffset = (sizeof(Item) + 15) & ~std::size_t{15};
  RemoteBlock block(list, textOffset + kRemoteTextChars * sizeof(wchar_t));
  if (!block.valid()) return {};
  // item is this function's own copy, so the remote address does not reach the caller's structure.
  item.pszText = static_cast<LPWSTR>(block.at(textOffset));
  item.cchTextMax = static_cast<int>(kRemoteTextChars);
  // The remote text starts empty, so a message that fills in nothing, say for a row that does not
  // exist, reads back as an empty string.
  const wchar_t empty = L'\0';
  if (!block.Write(0, &item, sizeof(item)) || !block.Write(textOffset, &empty, sizeof(empty))) {
    return {};
  }
  SendMessageW(list, message, wParam, reinterpret_cast<LPARAM>(block.at(0)));
  // The length of the text is not known here, so the whole buffer is fetched. The NUL forced into
  // its last place keeps the conversion below within the vector.
  std::vector<wchar_t> text(kRemoteTextChars, L'\0');
  if (!block.Read(textOffset, text.data(), text.size() * sizeof(wchar_t))) return {};
  text.back() = L'\0';
  return Utf8FromWide(text.data());
}

// Appends the lowest bytes of value, low byte first, as BMP headers store numbers: 54 in four
// bytes becomes 54, 0, 0, 0.
void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

// Looks before it checks the clock, so a timeout of 0 still makes one attempt. Gives nothing when
// no visible window has the caption by the deadline.
std::optional<WindowDriver> WindowDriver::Find(std::string_view caption, int timeoutMs) {
  FindRequest request{WideFromUtf8(caption)};
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  for (;;) {
    EnumWindows(&MatchCaption, reinterpret_cast<LPARAM>(&request));
    if (request.found != nullptr) return WindowDriver(request.found);
    if (GetTickCount64() >= end) return std::nullopt;
    Sleep(kPollMs);
  }
}

bool WindowDriver::Alive() const {
  return IsWindow(Hwnd(window_)) != FALSE;
}

// Waits for the window to be destroyed; one that is merely hidden still counts as alive. False
// means that it still existed at the deadline.
bool WindowDriver::WaitGone(int timeoutMs) const {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  while (Alive()) {
    if (GetTickCount64() >= end) return false;
    Sleep(kPollMs);
  }
  return true;
}

std::string WindowDriver::Caption() const {
  return WindowText(Hwnd(window_));
}

std::string WindowDriver::ClassName() const {
  return ClassOf(Hwnd(window_));
}

// The face named in the template, which may differ from the font Windows substitutes on screen.
// The executable is read anew at each call.
std::string WindowDriver::FontName() const {
  const auto font = DialogFont(Hwnd(window_));
  return font ? Utf8FromWide(font->face) : std::string();
}

int WindowDriver::FontPoints() const {
  const auto font = DialogFont(Hwnd(window_));
  return font ? font->points : 0;
}

ControlRect WindowDriver::ClientSize() const {
  RECT client{};
  GetClientRect(Hwnd(window_), &client);
  return InDialogUnits(client.left, client.top, client.right, client.bottom);
}

unsigned long WindowDriver::Style() const {
  return static_cast<unsigned long>(GetWindowLongPtrW(Hwnd(window_), GWL_STYLE));
}

unsigned long WindowDriver::ExStyle() const {
  return static_cast<unsigned long>(GetWindowLongPtrW(Hwnd(window_), GWL_EXSTYLE));
}

// GetDlgItem searches the direct children of the dialog, so a control nested in another control is
// not found by its id.
void* WindowDriver::Control(int id) const {
  return GetDlgItem(Hwnd(window_), id);
}

bool WindowDriver::HasControl(int id) const {
  return Control(id) != nullptr;
}

std::string WindowDriver::ControlClass(int id) const {
  const HWND control = Hwnd(Control(id));
  return control != nullptr ? ClassOf(control) : std::string();
}

// A missing control also reads as 0, so HasControl is needed to tell it from a control without
// style bits.
unsigned long WindowDriver::ControlStyle(int id) const {
  const HWND control = Hwnd(Control(id));
  return control != nullptr ? static_cast<unsigned long>(GetWindowLongPtrW(control, GWL_STYLE)) : 0;
}

unsigned long WindowDriver::ControlExStyle(int id) const {
  const HWND control = Hwnd(Control(id));
  return control != nullptr ? static_cast<unsigned long>(GetWindowLongPtrW(control, GWL_EXSTYLE))
                            : 0;
}

// GetWindowRect answers in screen coordinates. The rectangle is mapped as two points, its corners,
// into the dialog's client area, where the template's coordinates start.
ControlRect WindowDriver::Rect(int id) const {
  const HWND control = Hwnd(Control(id));
  RECT pixels{};
  if (control == nullptr || !GetWindowRect(control, &pixels)) return {};
  MapWindowPoints(nullptr, Hwnd(window_), reinterpret_cast<POINT*>(&pixels), 2);
  return InDialogUnits(pixels.left, pixels.top, pixels.right, pixels.bottom);
}

// The base is measured at first use and kept, with 0 in baseX_ meaning not yet measured. Sizes are
// converted from the pixel difference, not from two rounded edges: with a base of 6, edges at 10
// and 70 give position 7 and width 40.
ControlRect WindowDriver::InDialogUnits(long left, long top, long right, long bottom) const {
  if (baseX_ == 0) {
    const RECT base = DialogBase(Hwnd(window_));
    baseX_ = base.right;
    baseY_ = base.bottom;
  }
  const auto x = [&](long v) { return MulDiv(v, 4, baseX_); };
  const auto y = [&](long v) { return MulDiv(v, 8, baseY_); };
  return ControlRect{x(left), y(top), x(right - left), y(bottom - top)};
}

std::string WindowDriver::Text(int id) const {
  const HWND control = Hwnd(Control(id));
  return control != nullptr ? WindowText(control) : std::string();
}

bool WindowDriver::SetText(int id, std::string_view text) {
  const HWND control = Hwnd(Control(id));
  const std::wstring wide = WideFromUtf8(text);
  return control != nullptr &&
         SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str())) != FALSE;
}

// A check box in the indeterminate state counts as checked, because the comparison is with
// BST_UNCHECKED.
bool WindowDriver::Checked(int id) const {
  const HWND control = Hwnd(Control(id));
  return control != nullptr && SendMessageW(control, BM_GETCHECK, 0, 0) != BST_UNCHECKED;
}

// BM_SETCHECK changes the mark without notifying the dialog, so the program's click handler does
// not run; Click covers that part.
bool WindowDriver::SetChecked(int id, bool checked) {
  const HWND control = Hwnd(Control(id));
  if (control == nullptr) return false;
  SendMessageW(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  return true;
}

// The button itself takes no part: an automatic check box keeps its mark, and a disabled control
// does not hold the command back. If the handler opens a modal dialog, this call returns only
// after that dialog has closed.
bool WindowDriver::Click(int id) {
  // The notification a click sends, delivered synchronously: the handler has run when
  // SendMessage returns, whatever window has the focus.
  const HWND control = Hwnd(Control(id));
  if (control == nullptr) return false;
  SendMessageW(Hwnd(window_), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(control));
  return true;
}

// CB_SELECTSTRING searches from the top for an item that begins with the text, ignoring case, so
// CAN1 can select CAN10 if that comes first. The dialog gets no selection-change notification.
bool WindowDriver::SelectItem(int id, std::string_view text) {
  const HWND control = Hwnd(Control(id));
  const std::wstring wide = WideFromUtf8(text);
  return control != nullptr && SendMessageW(control, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                                            reinterpret_cast<LPARAM>(wide.c_str())) != CB_ERR;
}

int WindowDriver::ListBoxCount(int id) const {
  const HWND control = Hwnd(Control(id));
  return control != nullptr ? static_cast<int>(SendMessageW(control, LB_GETCOUNT, 0, 0)) : -1;
}

std::string WindowDriver::ListBoxItem(int id, int index) const {
  const HWND control = Hwnd(Control(id));
  if (control == nullptr) return {};
  // Doubles as the range check: an index outside the list gives LB_ERR and the method returns an
  // empty string.
  const auto length = SendMessageW(control, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == LB_ERR) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const auto copied = SendMessageW(control, LB_GETTEXT, static_cast<WPARAM>(index),
                                   reinterpret_cast<LPARAM>(text.data()));
  text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
  return Utf8FromWide(text);
}

// LB_ERR is -1 as well, so no selection and a missing control look the same.
int WindowDriver::ListBoxSelection(int id) const {
  const HWND control = Hwnd(Control(id));
  return control != nullptr ? static_cast<int>(SendMessageW(control, LB_GETCURSEL, 0, 0)) : -1;
}

int WindowDriver::ListViewRows(int id) const {
  const HWND control = Hwnd(Control(id));
  return control != nullptr ? static_cast<int>(SendMessageW(control, LVM_GETITEMCOUNT, 0, 0)) : -1;
}

// Gives -1 for a missing control but 0 for a list view without a header, since the columns are
// counted in the header's own window.
int WindowDriver::ListViewColumns(int id) const {
  const HWND control = Hwnd(Control(id));
  if (control == nullptr) return -1;
  const auto header = reinterpret_cast<HWND>(SendMessageW(control, LVM_GETHEADER, 0, 0));
  return header != nullptr ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

std::string WindowDriver::ListViewHeader(int id, int column) const {
  const HWND control = Hwnd(Control(id));
  if (control == nullptr) return {};
  LVCOLUMNW item{};
  // Asks for the heading's text alone; RemoteText fills in the buffer's address and size.
  item.mask = LVCF_TEXT;
  return RemoteText(control, LVM_GETCOLUMNW, static_cast<WPARAM>(column), item);
}

// In pixels, unlike Rect and ClientSize, which answer in dialog units.
int WindowDriver::ListViewColumnWidth(int id, int column) const {
  const HWND control = Hwnd(Control(id));
  return control != nullptr ? static_cast<int>(SendMessageW(control, LVM_GETCOLUMNWIDTH,
                                                            static_cast<WPARAM>(column), 0))
                            : 0;
}

std::string WindowDriver::ListViewCell(int id, int row, int column) const {
  const HWND control = Hwnd(Control(id));
  if (control == nullptr) return {};
  LVITEMW item{};
  // The message takes the row from wParam and the column from this field; column 0 is the item's
  // own text.
  item.iSubItem = column;
  return RemoteText(control, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), item);
}

unsigned long WindowDriver::ListViewExtendedStyle(int id) const {
  const HWND control = Hwnd(Control(id));
  return control != nullptr
             ? static_cast<unsigned long>(SendMessageW(control, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0))
             : 0;
}

void WindowDriver::PressKey(int virtualKey) {
  // Keys go through the program's own message loop, as typed keys do, so that its
  // dialog manager maps them (Enter and Escape to OK and Cancel).
  GUITHREADINFO thread{};
  // GetGUIThreadInfo fails unless the size is set beforehand.
  thread.cbSize = sizeof(thread);
  const DWORD threadId = GetWindowThreadProcessId(Hwnd(window_), nullptr);
  HWND target = Hwnd(window_);
  // Keys go to the control with the focus in the dialog's thread, and to the dialog itself when
  // none has it.
  if (GetGUIThreadInfo(threadId, &thread) && thread.hwndFocus != nullptr) target = thread.hwndFocus;
  PostMessageW(target, WM_KEYDOWN, static_cast<WPARAM>(virtualKey), 1);
  // The low part is a repeat count of 1; the two top bits mark a key that was down and is now
  // released, as a real key-up message does.
  PostMessageW(target, WM_KEYUP, static_cast<WPARAM>(virtualKey), static_cast<LPARAM>(0xC0000001u));
}

// Posted, so the window may still exist on return and the program may decline to close; WaitGone
// tells the outcome.
void WindowDriver::Close() {
  PostMessageW(Hwnd(window_), WM_CLOSE, 0, 0);
}

bool WindowDriver::SaveScreenshot(const std::string& bmpPath) const {
  const HWND window = Hwnd(window_);
  RECT frame{};
  if (!GetWindowRect(window, &frame)) return false;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  if (width <= 0 || height <= 0) return false;

  // Copied from the window's own surface, which holds its frame and its controls as
  // drawn, after letting it finish painting.
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  // This context covers the whole window with its origin at the frame's corner, which matches the
  // size taken from GetWindowRect.
  const HDC source = GetWindowDC(window);
  const HDC memory = CreateCompatibleDC(source);
  // Made from the window's context, because a new memory context holds a monochrome bitmap and
  // would produce a monochrome copy.
  const HBITMAP bitmap = CreateCompatibleBitmap(source, width, height);
  const HGDIOBJ previous = SelectObject(memory, bitmap);
  const bool printed = BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY) != FALSE;
  // GetDIBits requires that the bitmap is not selected into a device context.
  SelectObject(memory, previous);

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 takes 15 bytes of colour and a
  // stride of 16.
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(height));
  const int rows = printed ? GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                                       &info, DIB_RGB_COLORS)
                           : 0;
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, source);
  // Tested after the GDI objects are released, so failure frees them too. A failed copy has set
  // rows to 0, which cannot equal the positive height.
  if (rows != height) return false;

  std::vector<std::uint8_t> file;
  // 14 bytes of file header and 40 of bitmap header put the pixels at offset 54. The fields below
  // must be written in exactly this order and width to add up to that.
  const auto headers = static_cast<std::uint32_t>(14 + sizeof(info.bmiHeader));
  file.push_back('B');
  file.push_back('M');
  PutLe(file, headers + static_cast<std::uint32_t>(pixels.size()), 4);
  PutLe(file, 0, 4);
  PutLe(file, headers, 4);
  PutLe(file, sizeof(info.bmiHeader), 4);
  PutLe(file, static_cast<std::uint32_t>(width), 4);
  PutLe(file, static_cast<std::uint32_t>(height), 4);
  PutLe(file, 1, 2);
  PutLe(file, 24, 2);
  PutLe(file, BI_RGB, 4);
  PutLe(file, static_cast<std::uint32_t>(pixels.size()), 4);
  file.insert(file.end(), 16, 0);  // resolution and palette counts
  file.insert(file.end(), pixels.begin(), pixels.end());

  // Binary mode keeps Windows from writing a carriage return before each pixel byte that equals a
  // line feed.
  std::ofstream out(bmpPath, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return static_cast<bool>(out);
}

}  // namespace kodr::test::ui
