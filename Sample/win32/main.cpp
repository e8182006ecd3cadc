// BusTalk.exe and BusTalkNotify.exe: the build picks the program with KODR_SAMPLE_PROGRAM.
#include <windows.h>
// After windows.h, whose types it uses.
#include <commctrl.h>

#include "Sample/win32/dialog.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
  // The receive list is one of the Windows 95 common controls.
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  kodr::sample::win32::RunDemonstrationDialog(kodr::sample::Program::KODR_SAMPLE_PROGRAM);
  return 0;
}
