// The dialog program: the window with its list, the report thread, the end message and
// opening the finished report.
#pragma once

#include <functional>
#include <string>

#include "diag/program.h"

namespace kodr::diag {

// Runs the program with an existing QApplication, from start-up's outcome to opening
// the report with `openReport` (false when it cannot be opened). Returns the exit code.
int RunDialogProgram(const Startup& startup, ReportFacts& facts, platform::Language language,
                     const std::function<bool(const std::string&)>& openReport);

}  // namespace kodr::diag
