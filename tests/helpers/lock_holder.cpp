// Takes the named mutex given as argv[1], writes argv[2] once it holds it, and keeps it
// until killed.
#include <fstream>

#include "platform/named_mutex.h"
#include "support/hold.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  kodr::platform::NamedMutex mutex(argv[1]);
  mutex.Lock();
  std::ofstream(argv[2]) << "locked\n";
  kodr::test::HoldUntilKilled();
}
