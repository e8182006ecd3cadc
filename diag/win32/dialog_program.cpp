#include "diag/win32/dialog_program.h"

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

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

// What the window's procedure works with, handed to it at its creation.
struct Window {
  const std::function<diag::Startup()>& startUp;
  diag::Startup startup;
};

INT_PTR CALLBACK DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const HICON icon = ProgramIcon();
      SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
      SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
      auto& window = *reinterpret_cast<Window*>(lParam);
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
    const std::wstring text = WideFromUtf8(line);
    SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    const LRESULT count = SendMessageW(list_, LB_GETCOUNT, 0, 0);
    SendMessageW(list_, LB_SETCURSEL, static_cast<WPARAM>(count - 1), 0);
  }

  void ShowMessage(const std::string& text) override {
    MessageBoxW(dialog_, WideFromUtf8(text).c_str(), ProgramTitle().c_str(), MB_OK);
  }

 private:
  HWND dialog_;
  HWND list_;
  const diag::StringTable& texts_;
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
  DialogUi ui(dialog, texts);
  const diag::ReportInput input{window.startup.devices, window.startup.selected, texts};
  const HWND list = GetDlgItem(dialog, IDC_REPORT_LIST);
  std::thread reportThread([&] {
    diag::RunReportThread(input, facts, ui, state);
    done = true;
    // Wakes the window's thread, which waits for messages.
    PostMessageW(list, WM_MOUSEMOVE, 0, 0);
  });
  if (!WaitHandlingMessages(dialog, done)) state.quitRequest = true;

  MessageBoxW(nullptr, WideFromUtf8(texts[TextId::kEndMessage]).c_str(),
              WideFromUtf8(texts[TextId::kEndCaption]).c_str(), MB_ICONEXCLAMATION | MB_OK);
  // The program does not end while the report is being written, and opens it complete: a
  // report thread that is still at work stops at its next checkpoint, one in its save
  // dialog once the user has answered it.
  while (!WaitHandlingMessages(dialog, done)) {
  }
  reportThread.join();
  OpenReport(state.reportPath, texts);
  DestroyWindow(dialog);
  return 0;
}

}  // namespace kodr::diag::win32
