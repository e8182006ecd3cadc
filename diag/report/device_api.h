// The six library functions the diagnosis program uses, bound at run time. One list
// serves the pointer table, the binder's lookup and its version notes.
#pragma once

#include "kodr.h"

namespace kodr::diag {

// X(member, exported function, version text from which the library has it), in the
// order the binder looks them up.
#define KODR_DIAG_FUNCTIONS(X)                             \
  X(init, CanInit, "1.00")                                 \
  X(exit, CanExit, "1.00")                                 \
  X(resetDevice, CanResetDevice, "1.00")                   \
  X(queryDeviceName, CanQueryDeviceName, "1.00")           \
  X(getCurrentDeviceInfo, CanGetCurrentDeviceInfo, "1.00") \
  X(getCurrentDeviceStrings, CanGetCurrentDeviceStrings, "1.10")

struct DeviceApi {
#define KODR_DIAG_MEMBER(member, function, version) decltype(&::function) member = nullptr;
  KODR_DIAG_FUNCTIONS(KODR_DIAG_MEMBER)
#undef KODR_DIAG_MEMBER
};

}  // namespace kodr::diag
