// The usage both shells of BusTalk and BusTalkNotify print for --help.
#pragma once

#include <string>

#include "logic/dialog_template.h"

namespace kodr::sample {

std::string Usage(Program program, const std::string& name);

}  // namespace kodr::sample
