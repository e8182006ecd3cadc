// Binds the library's six functions by name at run time, so that a missing or too old
// library is reported to the user instead of keeping the program from starting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diag/report/device_api.h"
#include "platform/system.h"

namespace kodr::diag {

struct Binding {
  DeviceApi api;
  bool complete = false;  // every function found
  std::string message;    // the last failure's text when not complete
};

// Loads the first candidate path that loads (a plain name goes through the platform's
// library search) and looks each function up. The library stays loaded for the life of
// the process. `libraryName` is the name the messages give.
Binding BindDeviceApi(const std::vector<std::string>& candidates, std::string_view libraryName,
                      platform::Language language);

// Where the library is looked for: beside the program, in KODR_SYSTEM_DIR, then by the
// platform's search, under its runtime name first.
std::vector<std::string> LibraryCandidates();

// The library's system directory: where the bound library looks for its transport
// library and driver file (KODR_SYSTEM_DIR, else its own directory); without a bound
// library, the program's.
std::string SystemDirectory(const Binding& binding);

// The library's file name, as the binder's messages give it.
std::string LibraryName();

}  // namespace kodr::diag
