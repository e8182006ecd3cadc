// Files of another user, for the cases where a program must refuse what someone else
// owns. Only root can give a file away; elsewhere those cases are skipped.
#pragma once

#include <string>

#include "platform/process.h"

namespace kodr::test {

// Gives `path` to the user nobody; false where this process may not (it is not root).
inline bool GiveToNobody(const std::string& path) {
  auto chown = platform::ChildProcess::Spawn({"chown", "-h", "nobody", path});
  return chown && chown->Wait() == 0;
}

}  // namespace kodr::test
