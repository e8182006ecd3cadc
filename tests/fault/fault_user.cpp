// A second process for the fault tests, killed by the test when it has seen enough:
// - `fault_user transmit NAME FLAG` opens the board, puts channel 0 on the bus at
//   125 kbit/s with a one-minute transmit timeout, writes FLAG and transmits a frame
//   that nobody acknowledges, so that it sits inside the transmit, holding the library
//   mutex, until it is killed.
// - `fault_user hold NAME CHANNEL FLAG` opens the unit, connects the channel (trying
//   again for a minute while another process owns it) and writes FLAG; then it holds the
//   channel until it is killed.
// - `fault_user race NAME CHANNEL GO RESULT` opens the unit, waits for the file GO, then
//   connects the channel once and writes the result code to RESULT; it holds whatever it
//   got until it is killed.
// - `fault_user open NAME RESULT` opens the device and writes the result code and the
//   milliseconds the open took to RESULT; it holds the device until it is killed.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kodr.h"
#include "platform/system.h"
#include "support/eventually.h"
#include "support/hold.h"

namespace {

using kodr::test::Eventually;
using kodr::test::HoldUntilKilled;

int Transmit(const char* name, const char* flag) {
  int16_t id = -1;
  if (CanInit(name, &id) != KODR_SUCCESS || CanSetCanTiming(id, 0, 125000, 240, 80, 80) != 0 ||
      CanBusConnect(id, 0) != 0 || CanSetTimeout(id, 60000) != 0) {
    return 1;
  }
  std::ofstream(flag) << "transmitting\n";
  uint32_t type = KODR_MSG_CAN, canId = 0x123;
  uint16_t length = 0;
  uint8_t data[KODR_DATA_SLOT] = {};
  return static_cast<int>(CanTransmit(id, 0, 1, &type, &canId, &length, data));
}

int Hold(const char* name, uint16_t channel, const char* flag) {
  int16_t id = -1;
  if (CanInit(name, &id) != KODR_SUCCESS) return 1;
  uint32_t r = KODR_IN_USE_BY_OTHER_PROCESS;
  Eventually([&] { return (r = CanBusConnect(id, channel)) != KODR_IN_USE_BY_OTHER_PROCESS; });
  if (r != KODR_SUCCESS) return 1;
  std::ofstream(flag) << "connected\n";
  HoldUntilKilled();
}

// Written whole under another name first, so the test never reads half a line.
void WriteResult(const char* result, uint32_t r, std::uint64_t ms = 0) {
  const std::string partial = std::string(result) + ".partial";
  std::ofstream(partial) << r << " " << ms << "\n";
  std::filesystem::rename(partial, result);
}

int Race(const char* name, uint16_t channel, const char* go, const char* result) {
  int16_t id = -1;
  if (CanInit(name, &id) != KODR_SUCCESS) return 1;
  if (!Eventually([&] { return std::filesystem::exists(go); })) return 1;
  WriteResult(result, CanBusConnect(id, channel));
  HoldUntilKilled();
}

int Open(const char* name, const char* result) {
  int16_t id = -1;
  const std::uint64_t start = kodr::platform::MonotonicMs();
  const uint32_t r = CanInit(name, &id);
  WriteResult(result, r, kodr::platform::MonotonicMs() - start);
  HoldUntilKilled();
}

uint16_t Channel(const char* text) {
  return static_cast<uint16_t>(std::strtoul(text, nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "transmit") == 0) return Transmit(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "hold") == 0) {
    return Hold(argv[2], Channel(argv[3]), argv[4]);
  }
  if (argc == 6 && std::strcmp(argv[1], "race") == 0) {
    return Race(argv[2], Channel(argv[3]), argv[4], argv[5]);
  }
  if (argc == 4 && std::strcmp(argv[1], "open") == 0) return Open(argv[2], argv[3]);
  return 2;
}
