// Takes the named mutex given as argv[1], writes argv[2] once it holds it, and keeps it
// until killed; with a third argument "stop" it stops itself while it holds it, as a
// process under a debugger or in a suspended job would.
#include <cstring>
#include <fstream>

#include "platform/named_mutex.h"
#include "platform/process.h"
#include "support/hold.h"

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "stop") == 0)) return 2;
  kodr::platform::NamedMutex mutex(argv[1]);
  if (mutex.LockFor(60000) != kodr::platform::LockWait::kHeld) return 1;
  std::ofstream(argv[2]) << "locked\n";
  if (argc == 4) kodr::platform::StopSelf();
  kodr::test::HoldUntilKilled();
}
