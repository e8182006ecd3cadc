// A second process for the tests: `board_user hold NAME FLAG` opens the device, writes
// FLAG and keeps it open until killed.
#include <cstring>
#include <fstream>

#include "kodr.h"
#include "support/hold.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "hold") != 0) return 2;
  int16_t id = -1;
  const uint32_t r = CanInit(argv[2], &id);
  std::ofstream(argv[3]) << r << "\n";
  kodr::test::HoldUntilKilled();
}
