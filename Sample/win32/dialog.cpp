#include "Sample/win32/dialog.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Sample/logic/dialog_thread_gate.h"
#include "Sample/logic/handlers.h"
#include "Sample/win32/library.h"
#include "platform/win32/text.h"

namespace kodr::sample::win32 {

namespace {

using platform::win32::Utf8FromWide;
using platform::win32::WideFromUtf8;
using sample::Control;
using sample::Program;

constexpr int kDialogTemplate = 102;
constexpr int kProgramIcon = 128;
// Edit texts are read through a buffer of 100 characters.
constexpr int kReadBuffer = 100;
// Asks the dialog's thread to run the work that library threads queued for it.
constexpr UINT kRunQueuedWork = WM_APP + 1;

// A control's rectangle in the dialog's client coordinates.
RECT ClientRectOf(HWND dialog, HWND control) {
  RECT rect{};
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

class Win32DialogView final : public sample::DialogView {
 public:
  explicit Win32DialogView(sample::DialogThreadGate& gate) : gate_(gate) {}

  void Attach(HWND dialog, int listId) {
    dialog_ = dialog;
    list_ = GetDlgItem(dialog, listId);
  }
  HWND list() const { return list_; }

  std::string Text(int id) override {
    wchar_t text[kReadBuffer] = {};
    const UINT length = GetDlgItemTextW(dialog_, id, text, kReadBuffer);
    return Utf8FromWide(std::wstring_view(text, length));
  }
  void SetText(int id, const std::string& text) override {
    SetDlgItemTextW(dialog_, id, WideFromUtf8(text).c_str());
  }
  bool Checked(int id) override {
    return SendDlgItemMessageW(dialog_, id, BM_GETCHECK, 0, 0) != BST_UNCHECKED;
  }
  void SetChecked(int id, bool checked) override {
    SendDlgItemMessageW(dialog_, id, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  void AddItem(int id, const std::string& text) override {
    const std::wstring wide = WideFromUtf8(text);
    SendDlgItemMessageW(dialog_, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  }
  void SelectItem(int id, const std::string& text) override {
    // -1: searched from the first item.
    const std::wstring wide = WideFromUtf8(text);
    SendDlgItemMessageW(dialog_, id, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                        reinterpret_cast<LPARAM>(wide.c_str()));
  }

  void EnableFullRowSelect() override {
    const LRESULT styles = SendMessageW(list_, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
    SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, styles | LVS_EX_FULLROWSELECT);
  }
  bool InsertColumn(int column, const std::string& header, int width) override {
    std::wstring text = WideFromUtf8(header);
    LVCOLUMNW description{};
    description.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    description.fmt = LVCFMT_LEFT;
    description.cx = width;
    description.pszText = text.data();
    description.iSubItem = column;
    return SendMessageW(list_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column),
                        reinterpret_cast<LPARAM>(&description)) != -1;
  }
  void RemoveAllRows() override { SendMessageW(list_, LVM_DELETEALLITEMS, 0, 0); }
  int RowCount() override { return static_cast<int>(SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0)); }
  void InsertRow(int row, const std::string& firstColumn) override {
    SendItem(LVM_INSERTITEMW, row, 0, firstColumn);
  }
  void SetCell(int row, int column, const std::string& text) override {
    SendItem(LVM_SETITEMW, row, column, text);
  }
  void EnsureVisible(int row) override {
    // FALSE: a row only partly in view is scrolled further.
    SendMessageW(list_, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
  }
  int FittingWidth(const std::string& text) override {
    const std::wstring wide = WideFromUtf8(text);
    const auto width = static_cast<int>(
        SendMessageW(list_, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(wide.c_str())));
    // A header keeps three edges' room on either side of its text and a cell a little
    // less; one edge more on either side keeps the text clear of the ellipsis.
    return width + 8 * GetSystemMetrics(SM_CXEDGE);
  }
  int HorizontalDpi() override {
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi;
  }

  void OnDialogThread(const std::function<void()>& work) override { gate_.Run(work); }

 private:
  void SendItem(UINT message, int row, int column, const std::string& text) {
    std::wstring wide = WideFromUtf8(text);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = column;
    item.pszText = wide.data();
    SendMessageW(list_, message, 0, reinterpret_cast<LPARAM>(&item));
  }

  sample::DialogThreadGate& gate_;
  HWND dialog_ = nullptr;
  HWND list_ = nullptr;
};

class DemonstrationDialog {
 public:
  explicit DemonstrationDialog(Program program)
      : program_(program),
        gate_([this](std::function<void()> work) { Queue(std::move(work)); }),
        view_(gate_),
        handlers_(program, view_, Win32Library(),
                  sample::NotifyTarget{&DemonstrationDialog::OnNotification, this}) {}
  DemonstrationDialog(const DemonstrationDialog&) = delete;
  DemonstrationDialog& operator=(const DemonstrationDialog&) = delete;

  void Run() {
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kDialogTemplate), nullptr,
                    &DemonstrationDialog::Procedure, reinterpret_cast<LPARAM>(this));
  }

 private:
  // Where a control goes when the dialog grows taller.
  enum class Follow { kMove, kGrow };
  struct Placement {
    HWND control;
    RECT rect;
    Follow follow;
  };

  static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(window, DWLP_USER, lParam);
      reinterpret_cast<DemonstrationDialog*>(lParam)->Initialise(window);
      return TRUE;
    }
    auto* dialog = reinterpret_cast<DemonstrationDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    return dialog != nullptr ? dialog->Handle(message, wParam, lParam) : FALSE;
  }

  // The notification callback; its user data is the dialog.
  static void OnNotification(std::int16_t /*id*/, std::uint16_t /*eventType*/,
                             std::uint16_t channel, void* user) {
    auto* dialog = static_cast<DemonstrationDialog*>(user);
    const auto pass = dialog->gate_.Enter();
    if (!pass) return;
    dialog->handlers_.Notified(channel);
  }

  void Initialise(HWND dialog) {
    dialog_ = dialog;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto icon = [&](int width, int height) {
      return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON,
                                           GetSystemMetrics(width), GetSystemMetrics(height),
                                           LR_SHARED));
    };
    bigIcon_ = icon(SM_CXICON, SM_CYICON);
    SendMessageW(dialog_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    SendMessageW(dialog_, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(icon(SM_CXSMICON, SM_CYSMICON)));
    view_.Attach(dialog_, sample::ControlId(program_, Control::kReceiveList));
    handlers_.Initialise();
    if (sample::Resources(program_).resizable) RecordLayout();
  }

  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_COMMAND:
        Command(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
      case WM_CLOSE:
        End();
        return TRUE;
      case kRunQueuedWork:
        RunQueued();
        return TRUE;
      case WM_SIZE:
        if (wParam != SIZE_MINIMIZED) Stretch(HIWORD(lParam));
        return FALSE;
      case WM_PAINT:
        return PaintMinimised() ? TRUE : FALSE;
      case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(bigIcon_);
      default:
        return FALSE;
    }
  }

  void Command(int id, int code) {
    // The dialog handles neither OK nor Cancel itself: Enter and Escape end it like "Close".
    if (id == IDOK || id == IDCANCEL) return End();
    if (code != BN_CLICKED) return;
    for (const sample::TemplateItem& item : sample::DialogTemplate()) {
      if (item.kind != sample::Kind::kButton || sample::ItemId(item, program_) != id) continue;
      if (item.control == Control::kClose) return End();
      return handlers_.Press(item.control);
    }
  }

  void End() {
    if (ended_) return;
    ended_ = true;
    // First turn callbacks away and release any that waits for this thread, then end the
    // notification threads; a callback never waits for a thread that waits for it.
    gate_.Close();
    handlers_.CloseNotifiedDevices();
    EndDialog(dialog_, IDOK);
  }

  // Called on a library thread. The work reaches the dialog's thread as a sent message,
  // which the dialog handles ahead of posted input; the gate, not the send, does the
  // waiting, so that closing the dialog can release the caller instead of waiting for it.
  void Queue(std::function<void()> work) {
    {
      const std::lock_guard lock(queueMutex_);
      queue_.push_back(std::move(work));
    }
    SendNotifyMessageW(dialog_, kRunQueuedWork, 0, 0);
  }

  void RunQueued() {
    for (;;) {
      std::function<void()> work;
      {
        const std::lock_guard lock(queueMutex_);
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

  // The receive list and the group around it take the height the dialog gains; what
  // stands below them moves down.
  void RecordLayout() {
    RECT client{};
    GetClientRect(dialog_, &client);
    baseHeight_ = client.bottom;
    const RECT list = ClientRectOf(dialog_, view_.list());
    for (HWND child = GetWindow(dialog_, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
      const RECT rect = ClientRectOf(dialog_, child);
      if (rect.top >= list.bottom) {
        placements_.push_back({child, rect, Follow::kMove});
      } else if (rect.top <= list.top && rect.bottom >= list.bottom) {
        placements_.push_back({child, rect, Follow::kGrow});
      }
    }
  }

  void Stretch(int height) {
    if (placements_.empty()) return;
    const int extra = std::max(0, height - baseHeight_);
    HDWP positions = BeginDeferWindowPos(static_cast<int>(placements_.size()));
    for (const Placement& p : placements_) {
      if (positions == nullptr) return;
      const bool grow = p.follow == Follow::kGrow;
      positions = DeferWindowPos(positions, p.control, nullptr, p.rect.left,
                                 p.rect.top + (grow ? 0 : extra), p.rect.right - p.rect.left,
                                 p.rect.bottom - p.rect.top + (grow ? extra : 0),
                                 SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (positions == nullptr) return;
    EndDeferWindowPos(positions);
    RedrawWindow(dialog_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }

  // A minimised dialog shows its icon, centred.
  bool PaintMinimised() {
    if (!IsIconic(dialog_)) return false;
    PAINTSTRUCT paint{};
    const HDC dc = BeginPaint(dialog_, &paint);
    SendMessageW(dialog_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client{};
    GetClientRect(dialog_, &client);
    DrawIcon(dc, (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2,
             (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2, bigIcon_);
    EndPaint(dialog_, &paint);
    return true;
  }

  Program program_;
  HWND dialog_ = nullptr;
  HICON bigIcon_ = nullptr;
  std::mutex queueMutex_;
  std::deque<std::function<void()>> queue_;
  sample::DialogThreadGate gate_;
  Win32DialogView view_;
  sample::DemoHandlers handlers_;
  int baseHeight_ = 0;
  std::vector<Placement> placements_;
  bool ended_ = false;
};

}  // namespace

void RunDemonstrationDialog(Program program) {
  DemonstrationDialog dialog(program);
  dialog.Run();
}

}  // namespace kodr::sample::win32
