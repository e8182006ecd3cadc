// The language the test run expects of the library's texts: scripts/wine-test.sh runs
// the suites with LANG set for Wine and KODR_EXPECT_LANGUAGE=ja or en.
#pragma once

#include "platform/system.h"

namespace kodr::test {

inline bool ExpectJapanese() {
  return platform::Environment("KODR_EXPECT_LANGUAGE") == "ja";
}

}  // namespace kodr::test
