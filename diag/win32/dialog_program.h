// The program's window and its report thread: the Win32 counterpart of the Qt shell.
#pragma once

#include <functional>

#include "diag/program.h"

namespace kodr::diag::win32 {

// Runs the program from its window to the opened report: dialog 102 as the main window,
// whose initialisation runs `startUp` (binding and survey) and reports its failure; the
// report thread with its save dialog, writing into the file and the list; the end message;
// opening the report. Returns the exit code.
int RunDialogProgram(const diag::StringTable& texts, const std::function<diag::Startup()>& startUp,
                     diag::ReportFacts& facts);

}  // namespace kodr::diag::win32
