// A second process for the fault tests: `fault_user transmit NAME FLAG` opens the board,
// puts channel 0 on the bus at 125 kbit/s with a one-minute transmit timeout, writes
// FLAG and transmits a frame that nobody acknowledges, so that it sits inside the
// transmit, holding the library mutex, until it is killed.
#include <cstring>
#include <fstream>

#include "kodr.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "transmit") != 0) return 2;
  int16_t id = -1;
  if (CanInit(argv[2], &id) != KODR_SUCCESS || CanSetCanTiming(id, 0, 125000, 240, 80, 80) != 0 ||
      CanBusConnect(id, 0) != 0 || CanSetTimeout(id, 60000) != 0) {
    return 1;
  }
  std::ofstream(argv[3]) << "transmitting\n";
  uint32_t type = KODR_MSG_CAN, canId = 0x123;
  uint16_t length = 0;
  uint8_t data[KODR_DATA_SLOT] = {};
  return static_cast<int>(CanTransmit(id, 0, 1, &type, &canId, &length, data));
}
