// The command line of BusTalk and BusTalkNotify, answered alike by both shells.
#pragma once

#include <optional>
#include <string>

#include "Sample/logic/dialog_template.h"

namespace kodr::sample {

std::string Usage(Program program, const std::string& name);

// Answers --help, --version and a refused command line before any window exists, so
// none of them needs a display; nullopt: the dialog runs.
std::optional<int> AnswerCommandLine(Program program, int argc, char** argv);

}  // namespace kodr::sample
