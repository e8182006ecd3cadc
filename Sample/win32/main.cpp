// BusTalk.exe and BusTalkNotify.exe: the build picks the program with KODR_SAMPLE_PROGRAM.
#include <windows.h>
// After windows.h, whose types it uses.
#include <commctrl.h>

#include "Sample/logic/usage.h"
#include "Sample/win32/dialog.h"

// main rather than WinMain, so that --help and --version see the arguments as the other
// programs do; the GUI subsystem still starts it without a console.
int main(int argc, char** argv) {
  constexpr kodr::sample::Program kProgram = kodr::sample::Program::KODR_SAMPLE_PROGRAM;
  if (auto answered = kodr::sample::AnswerCommandLine(kProgram, argc, argv)) return *answered;
  // The receive list is one of the Windows 95 common controls.
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  kodr::sample::win32::RunDemonstrationDialog(kProgram);
  return 0;
}
