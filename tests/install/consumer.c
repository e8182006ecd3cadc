/* A program from outside the kodr tree, built against an installed kodr: opens the board
 * CAN000 and the network unit NET000 of kodr-sim, sends a frame each way between their
 * first channels and checks that it arrives. Exit status 0 when both arrived. */
#include <kodr.h>
#include <stdio.h>
#include <string.h>
#include <threads.h>
#include <time.h>

static int Check(const char* what, uint32_t result) {
  char text[KODR_TEXT_BUFFER];
  if (result == KODR_SUCCESS) return 1;
  CanGetErrorString(result, text);
  fprintf(stderr, "consumer: %s: %s (%u)\n", what, text, (unsigned)result);
  return 0;
}

/* 125 kbit/s with the time quanta of the board's and of the unit's controller. */
static int Open(const char* name, uint16_t tseg1, uint16_t sjw, uint16_t tseg2, int16_t* id) {
  return Check(name, CanInit(name, id)) &&
         Check("CanSetCanTiming", CanSetCanTiming(*id, 0, 125000, tseg1, sjw, tseg2)) &&
         Check("CanBusConnect", CanBusConnect(*id, 0));
}

/* Sends identifier `frame` with two data bytes from one channel 0 to the other and waits
 * up to 30 s for it. */
static int Exchange(int16_t from, int16_t to, uint32_t frame) {
  static uint8_t data[KODR_MAX_RECEIVE * KODR_DATA_SLOT];
  uint32_t types[KODR_MAX_RECEIVE], ids[KODR_MAX_RECEIVE], errors[KODR_MAX_RECEIVE];
  uint16_t lengths[KODR_MAX_RECEIVE];
  uint64_t ticks[KODR_MAX_RECEIVE];
  const uint32_t type = KODR_MSG_CAN;
  const uint16_t length = 2;
  struct timespec now, deadline;
  memset(data, 0, sizeof data);
  data[0] = 0xDE;
  data[1] = 0xAD;
  if (!Check("CanTransmit", CanTransmit(from, 0, 1, &type, &frame, &length, data))) return 0;
  timespec_get(&deadline, TIME_UTC);
  deadline.tv_sec += 30;
  do {
    uint32_t count = KODR_MAX_RECEIVE;
    uint32_t k;
    if (!Check("CanReceive", CanReceive(to, 0, &count, types, ids, lengths, data, errors, ticks))) {
      return 0;
    }
    for (k = 0; k < count; ++k) {
      const uint8_t* bytes = data + k * KODR_DATA_SLOT;
      if (ids[k] == frame && lengths[k] == 2 && bytes[0] == 0xDE && bytes[1] == 0xAD) return 1;
    }
    thrd_sleep(&(struct timespec){.tv_nsec = 10000000}, NULL);
    timespec_get(&now, TIME_UTC);
  } while (now.tv_sec < deadline.tv_sec);
  fprintf(stderr, "consumer: frame %03X did not arrive\n", (unsigned)frame);
  return 0;
}

int main(void) {
  int16_t board = -1;
  int16_t unit = -1;
  const int ok = Open("CAN000", 240, 80, 80, &board) && Open("NET000", 11, 1, 4, &unit) &&
                 Exchange(board, unit, 0x123) && Exchange(unit, board, 0x321);
  if (board >= 0) CanExit(board);
  if (unit >= 0) CanExit(unit);
  if (ok) printf("consumer: frames crossed both ways\n");
  return ok ? 0 : 1;
}
