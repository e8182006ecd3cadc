// kodr-demo: lists the registered devices, then sends frames between the channels of
// the devices named on the command line and prints what arrives.
//
//   kodr-demo                 list devices and every result text
//   kodr-demo CAN000 [NET000] send between the two channels of each device, then
//                             between the first channels of the two devices
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kodr.h"

namespace {

std::string Text(uint32_t code) {
  char text[KODR_TEXT_BUFFER];
  CanGetErrorString(code, text);
  return text;
}

bool Check(const char* what, uint32_t code) {
  std::printf("  %-34s ret = %u : %s\n", what, code, Text(code).c_str());
  return code == KODR_SUCCESS;
}

void ListDevices() {
  std::printf("Registered devices:\n");
  char name[100];
  char board[256];
  int shown = 0;
  for (int32_t p = 0;; ++p) {
    const uint32_t r = CanQueryDeviceName(p, name, board);
    if (r == KODR_IN_USE_BY_OTHER_PROCESS) continue;
    if (r != KODR_SUCCESS) break;
    std::printf("  %d: %-12s %s\n", p, name, board);
    ++shown;
  }
  if (shown == 0) std::printf("  (none)\n");
}

void ListResultTexts() {
  std::printf("Result codes:\n");
#define KODR_DEMO_TEXT(code, name, en, ja) std::printf("  %5u %s\n", code, Text(code).c_str());
  KODR_RESULT_MAP(KODR_DEMO_TEXT)
#undef KODR_DEMO_TEXT
}

struct Channel {
  int16_t id;
  uint16_t channel;
  std::string label;
};

bool Configure(int16_t id, uint16_t channel) {
  // Units speak classic CAN only and refuse CAN FD timing; both run at 125 kbit/s with
  // the time quanta of their own controllers.
  const uint32_t fd = CanSetCanFdTiming(id, channel, 125000, 240, 80, 80, 1000000, 30, 10, 10);
  const bool unit = fd == KODR_NOT_SUPPORTED;
  if (!unit && !Check("CanSetCanFdTiming", fd)) return false;
  const uint32_t r = unit ? CanSetCanTiming(id, channel, 125000, 11, 1, 4)
                          : CanSetCanTiming(id, channel, 125000, 240, 80, 80);
  return Check("CanSetCanTiming 125000 bps", r) &&
         Check("CanBusConnect", CanBusConnect(id, channel));
}

// Takes what a channel has received so far (the other channels of the bus hear every
// frame too), so that each exchange shows only its own frames.
void Drain(const Channel& channel) {
  static uint8_t data[KODR_MAX_RECEIVE * KODR_DATA_SLOT];
  uint32_t types[KODR_MAX_RECEIVE], ids[KODR_MAX_RECEIVE], errors[KODR_MAX_RECEIVE];
  uint16_t lengths[KODR_MAX_RECEIVE];
  uint64_t ticks[KODR_MAX_RECEIVE];
  for (;;) {
    uint32_t n = KODR_MAX_RECEIVE;
    if (CanReceive(channel.id, channel.channel, &n, types, ids, lengths, data, errors, ticks) !=
            KODR_SUCCESS ||
        n == 0) {
      return;
    }
  }
}

void Send(const Channel& from, const Channel& to, uint32_t count, uint32_t firstId) {
  Drain(to);
  std::printf("%s -> %s: %u frames\n", from.label.c_str(), to.label.c_str(), count);
  std::vector<uint32_t> types(count, KODR_MSG_CAN), ids(count);
  std::vector<uint16_t> lengths(count, 8);
  std::vector<uint8_t> data(std::size_t{count} * KODR_DATA_SLOT);
  for (uint32_t k = 0; k < count; ++k) {
    ids[k] = firstId + k;
    for (uint32_t b = 0; b < 8; ++b) data[k * KODR_DATA_SLOT + b] = static_cast<uint8_t>(k + b);
  }
  if (!Check("CanTransmit", CanTransmit(from.id, from.channel, count, types.data(), ids.data(),
                                        lengths.data(), data.data()))) {
    return;
  }
  uint32_t received = 0;
  for (int attempt = 0; attempt < 100 && received < count; ++attempt) {
    uint32_t n = KODR_MAX_RECEIVE;
    uint32_t rt[KODR_MAX_RECEIVE], ri[KODR_MAX_RECEIVE], re[KODR_MAX_RECEIVE];
    uint16_t rl[KODR_MAX_RECEIVE];
    static uint8_t rd[KODR_MAX_RECEIVE * KODR_DATA_SLOT];
    uint64_t tick[KODR_MAX_RECEIVE];
    const uint32_t r = CanReceive(to.id, to.channel, &n, rt, ri, rl, rd, re, tick);
    if (r != KODR_SUCCESS) {
      Check("CanReceive", r);
      return;
    }
    for (uint32_t k = 0; k < n; ++k, ++received) {
      std::printf("  rx %s id %03X len %u data", to.label.c_str(), ri[k], rl[k]);
      for (uint16_t b = 0; b < rl[k] && b < 8; ++b)
        std::printf(" %02X", rd[k * KODR_DATA_SLOT + b]);
      std::printf("  tick %" PRIu64 "\n", tick[k]);
    }
    if (received < count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("  %u of %u frames received\n", received, count);
}

}  // namespace

int main(int argc, char** argv) {
  ListDevices();
  if (argc < 2) {
    ListResultTexts();
    return 0;
  }
  std::vector<Channel> first;
  std::vector<int16_t> opened;
  for (int a = 1; a < argc; ++a) {
    int16_t id = -1;
    std::printf("%s:\n", argv[a]);
    if (!Check("CanInit", CanInit(argv[a], &id))) continue;
    opened.push_back(id);
    uint16_t channels = 0, second = 0;
    if (CanGetMaxChannels(id, &channels, &second) != KODR_SUCCESS) channels = 2;
    if (!Configure(id, 0)) continue;
    const Channel ch0{id, 0, std::string(argv[a]) + ":0"};
    first.push_back(ch0);
    if (channels > 1 && Configure(id, 1)) {
      Send(ch0, Channel{id, 1, std::string(argv[a]) + ":1"}, 5, 0x100);
    }
  }
  if (first.size() == 2) {
    Send(first[0], first[1], 3, 0x200);
    Send(first[1], first[0], 3, 0x300);
  }
  for (int16_t id : opened) Check("CanExit", CanExit(id));
  return 0;
}
