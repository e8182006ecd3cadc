#include "diag/win32/dialog_program.h"

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>

#include "diag/win32/resource.h"
#include "platform/system.h"
#include "platform/win32/text.h"

namespace kodr::diag::win32 {
namespace {

using diag::TextId;
using platform::win32::WideFromUtf8;

// Every class of the common controls.
constexpr DWORD kCommonControlClasses = 0xFF;
// ShellExecute and FindExecutable answer 32 or more when they succeed.
constexpr INT_PTR kShellSuccess = 32;

std::wstring ProgramTitle() {
  return WideFromUtf8(diag::kProgramTitle);
}

HICON ProgramIcon() {
  return LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_KODR));
}

// The report's labels are padded with blanks so that their colons line up in a font
// whose characters all take one width, Japanese ones two: the list is drawn in one, as
// tall as the dialog's font.
HFONT CreateReportFont(HWND list) {
  LOGFONTW font{};
  const auto dialogFont = reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0));
  if (dialogFont == nullptr || GetObjectW(dialogFont, sizeof font, &font) == 0) return nullptr;
  font.lfWidth = 0;
  font.lfWeight = FW_NORMAL;
  font.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  lstrcpynW(font.lfFaceName,
            platform::UiLanguage() == platform::Language::kJapanese ? L"MS Gothic" : L"Courier New",
            LF_FACESIZE);
  return CreateFontIndirectW(&font);
}

// Width of a text in the window's font, in pixels.
int TextWidth(HWND window, const std::wstring& text) {
  const HDC dc = GetDC(window);
  if (dc == nullptr) return 0;
  const HGDIOBJ previous =
      SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, previous);
  ReleaseDC(window, dc);
  return size.cx;
}

// What the window's procedure works with, handed to it at its creation.
struct Window {
  const std::function<diag::Startup()>& startUp;
  diag::Startup startup;
  HFONT reportFont = nullptr;
};

INT_PTR CALLBACK DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const HICON icon = ProgramIcon();
      SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
      SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
      auto& window = *reinterpret_cast<Window*>(lParam);
      const HWND list = GetDlgItem(dialog, IDC_REPORT_LIST);
      window.reportFont = CreateReportFont(list);
      if (window.reportFont != nullptr) {
        SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(window.reportFont), FALSE);
      }
      window.startup = window.startUp();
      if (!window.startup.failure.empty()) {
        // The report thread still starts; quitting stops its report after the header.
        MessageBoxW(dialog, WideFromUtf8(window.startup.failure).c_str(),
                    WideFromUtf8(window.startup.failureCaption).c_str(), MB_OK);
        PostQuitMessage(0);
      }
      return TRUE;
    }
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(ProgramIcon());
    case WM_COMMAND:
      // Closing the window ends the program once the report thread has stopped at its
      // next checkpoint.
      if (LOWORD(wParam) == IDCANCEL) {
        PostQuitMessage(0);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

// Runs on the report thread. The list belongs to the window's thread and is reached only
// by messages sent to it, which that thread handles while it waits.
class DialogUi final : public diag::ReportUi {
 public:
  DialogUi(HWND dialog, const diag::StringTable& texts)
      : dialog_(dialog), list_(GetDlgItem(dialog, IDC_REPORT_LIST)), texts_(texts) {}

  std::optional<std::string> ChooseReportPath(const std::string& proposed) override {
    std::array<wchar_t, MAX_PATH> file{};
    const std::wstring name = WideFromUtf8(proposed);
    name.copy(file.data(), file.size() - 1);
    const std::wstring title = WideFromUtf8(texts_[TextId::kSaveTitle]);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = dialog_;
    dialog.lpstrFilter = L"text(*.txt)\0*.txt\0All files(*.*)\0*.*\0";
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrDefExt = L"txt";
    dialog.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_EXPLORER;
    if (!GetSaveFileNameW(&dialog)) return std::nullopt;
    return platform::win32::Utf8FromWide(file.data());
  }

  void ShowLine(const std::string& line) override {
    const std::wstring text = WideFromUtf8(diag::ListedLine(line));
    // A line wider than the list can be scrolled to.
    extent_ = std::max(extent_, TextWidth(list_, text) + kTextMargin);
    SendMessageW(list_, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(extent_), 0);
    SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    const LRESULT count = SendMessageW(list_, LB_GETCOUNT, 0, 0);
    SendMessageW(list_, LB_SETCURSEL, static_cast<WPARAM>(count - 1), 0);
  }

  void ShowMessage(const std::string& text) override {
    MessageBoxW(dialog_, WideFromUtf8(text).c_str(), ProgramTitle().c_str(), MB_OK);
  }

 private:
  // Room that a list box leaves around an item's text.
  static constexpr int kTextMargin = 4;

  HWND dialog_;
  HWND list_;
  const diag::StringTable& texts_;
  int extent_ = 0;
};

// Handles the thread's messages until `done`; false when it is told to quit first.
bool WaitHandlingMessages(HWND dialog, const std::atomic<bool>& done) {
  MSG message;
  while (!done) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return false;
      if (!IsDialogMessageW(dialog, &message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    if (done) break;
    MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  return true;
}

// The program registered for the report's type, else Notepad.
void OpenReport(const std::string& path, const diag::StringTable& texts) {
  const std::string file = platform::NativeText(path);
  std::array<char, MAX_PATH> program{};
  if (reinterpret_cast<INT_PTR>(FindExecutableA(file.c_str(), nullptr, program.data())) >=
      kShellSuccess) {
    ShellExecuteA(nullptr, nullptr, file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return;
  }
  if (reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, "notepad.exe", file.c_str(),
                                              nullptr, SW_SHOWNORMAL)) < kShellSuccess) {
    MessageBoxW(nullptr, WideFromUtf8(texts[TextId::kCannotShowReport]).c_str(),
                ProgramTitle().c_str(), MB_OK);
  }
}

}  // namespace

int RunDialogProgram(const diag::StringTable& texts, const std::function<diag::Startup()>& startUp,
                     diag::ReportFacts& facts) {
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), kCommonControlClasses};
  InitCommonControlsEx(&controls);
  Window window{startUp, {}};
  const HWND dialog =
      CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_BUSPROBE), nullptr,
                         &DialogProcedure, reinterpret_cast<LPARAM>(&window));
  if (dialog == nullptr) return 1;
  ShowWindow(dialog, SW_SHOW);

  diag::ProgramState state;
  std::atomic<bool> done{false};
  bool written = false;
  DialogUi ui(dialog, texts);
  const diag::ReportInput input{window.startup.devices, window.startup.selected, texts};
  const HWND list = GetDlgItem(dialog, IDC_REPORT_LIST);
  std::thread reportThread([&] {
    written = diag::RunReportThread(input, facts, ui, state).status ==
              diag::ReportFileOutcome::Status::kWritten;
    done = true;
    // Wakes the window's thread, which waits for messages.
    PostMessageW(list, WM_MOUSEMOVE, 0, 0);
  });
  // The program does not end while the report is being written, and opens it complete: a
  // report thread that is still at work stops at its next checkpoint once the program is
  // told to quit, one in its save dialog once the user has answered it.
  if (!WaitHandlingMessages(dialog, done)) {
    state.quitRequest = true;
    while (!WaitHandlingMessages(dialog, done)) {
    }
  }
  reportThread.join();
  // A cancel ends quietly; a failure has shown its own message.
  if (written) {
    MessageBoxW(nullptr, WideFromUtf8(texts[TextId::kEndMessage]).c_str(),
                WideFromUtf8(texts[TextId::kEndCaption]).c_str(), MB_ICONEXCLAMATION | MB_OK);
    OpenReport(state.reportPath, texts);
  }
  DestroyWindow(dialog);
  if (window.reportFont != nullptr) DeleteObject(window.reportFont);
  return 0;
}

}  // namespace kodr::diag::win32
