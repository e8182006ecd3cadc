// The library as the Win32 dialog hands it to the handlers: they work in UTF-8, while
// the library's 8-bit texts (device names in, messages out) are in the ANSI code page.
#pragma once

#include "Sample/logic/library_api.h"

namespace kodr::sample::win32 {

// The exports of kodr.dll, with CanInit taking and CanGetErrorString giving UTF-8.
sample::LibraryApi Win32Library();

}  // namespace kodr::sample::win32
