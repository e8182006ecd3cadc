// The demonstration dialog of BusTalk and BusTalkNotify as a Win32 dialog: template 102
// of the program's resources over the handlers of Sample/logic.
#pragma once

#include "Sample/logic/dialog_template.h"

namespace kodr::sample::win32 {

// Shows the program's dialog modally and returns when it has ended.
void RunDemonstrationDialog(sample::Program program);

}  // namespace kodr::sample::win32
