// kodr-link: shows a channel of a kodr device and sets its bit rates and monitor mode,
// after ip -details link show and ip link set.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "protocol/bit_timing.h"
#include "tools/device.h"
#include "tools/link_options.h"
#include "tools/tool_main.h"

namespace {

using namespace kodr::tools;

// Formats one bit timing phase as two lines. The prefix goes before each name, so "d" gives
// dbitrate, dsample-point and so on for the data phase. The three timing values share one type and
// come in the order tseg1, sjw, tseg2; a swapped pair would compile and print wrong numbers.
std::string PhaseText(const char* prefix, const kodr::protocol::PhaseLimits& limits,
                      std::uint32_t bitrate, std::uint16_t tseg1, std::uint16_t sjw,
                      std::uint16_t tseg2) {
  char text[160];
  std::snprintf(text, sizeof text,
                "    %sbitrate %u %ssample-point %.3f\n    %stseg1 %u %ssjw %u %stseg2 %u\n",
                prefix, bitrate, prefix, limits.SamplePoint(tseg1, tseg2), prefix, tseg1, prefix,
                sjw, prefix, tseg2);
  return text;
}

// What the channel is now, in the order ip -details link show gives it.
std::string Show(const Device& device, std::uint16_t channel, const std::string& where) {
  std::string text =
      where + ": " +
      (device.board() ? "board channel, CAN FD" : "network unit channel, classic CAN") + "\n";
  std::uint32_t bitrate = 0;
  std::uint16_t t[3] = {};
  // A board channel has a nominal and a data phase, each shown with its own limits; a network unit
  // channel has the nominal one alone.
  if (device.board()) {
    std::uint32_t data = 0;
    std::uint16_t d[3] = {};
    Check("CanGetCanFdTiming", where,
          CanGetCanFdTiming(device.id(), channel, &bitrate, &t[0], &t[1], &t[2], &data, &d[0],
                            &d[1], &d[2]));
    text += PhaseText("", kodr::protocol::kBoardNominal, bitrate, t[0], t[1], t[2]);
    text += PhaseText("d", kodr::protocol::kBoardData, data, d[0], d[1], d[2]);
  } else {
    Check("CanGetCanTiming", where,
          CanGetCanTiming(device.id(), channel, &bitrate, &t[0], &t[1], &t[2]));
    text += PhaseText("", kodr::protocol::kUnitNominal, bitrate, t[0], t[1], t[2]);
  }
  std::int16_t state = 0;
  std::int16_t tx = 0;
  std::int16_t rx = 0;
  Check("CanGetChannelStatus", where, CanGetChannelStatus(device.id(), channel, &state, &tx, &rx));
  static const char* const kStates[] = {"ERROR-ACTIVE", "ERROR-PASSIVE", "BUS-OFF"};
  // The state is signed and comes from the library, so both ends are checked before it indexes the
  // three names; 3 or -1 prints UNKNOWN.
  const char* name = state >= 0 && state <= 2 ? kStates[state] : "UNKNOWN";
  text += "    state " + std::string(name) + " (berr-counter tx " + std::to_string(tx) + " rx " +
          std::to_string(rx) + ")\n";
  // The library sets monitor mode but has no call that reads it back.
  text += "    listen-only: not readable through the library\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  return ToolMain<LinkOptions>(
      "kodr-link", kLinkUsage, argc, argv, ParseLinkOptions, [](const LinkOptions& options) {
        const std::uint16_t channel = options.channel.channel;
        const std::string where = options.channel.Name();
        const Device device(options.channel.device);
        // Passes the error code to Check directly, so a channel number that is too high is
        // reported like a refused library call, before any setting is touched.
        if (channel >= device.channels()) Check("kodr-link", where, KODR_CHANNEL_RANGE);
        // Tests whether the option was given, not its value: without it the mode is left alone,
        // and an explicit off still makes the call, with 0.
        if (options.listenOnly) {
          Check("CanSetMonitorMode", where,
                CanSetMonitorMode(device.id(), channel, *options.listenOnly ? 1 : 0));
        }
        ApplyTiming(device, channel, options.timing);
        // Read back after the changes, so the text gives the timing the library now reports. It
        // goes to stdout, while the notes below go to stderr and stay out of piped output.
        std::fputs(Show(device, channel, where).c_str(), stdout);
        // The notes say how long the settings last, which differs by device kind. A network unit
        // given only new bit rates gets no note.
        if (options.Changes() && device.board()) {
          std::fprintf(stderr,
                       "kodr-link: %s keeps these settings only while a program has it open; give "
                       "the program that uses it --bitrate and --data-bitrate\n",
                       device.name().c_str());
        } else if (options.listenOnly) {
          std::fprintf(stderr,
                       "kodr-link: a network unit takes listen-only from the program that connects "
                       "the channel: it ends with kodr-link\n");
        }
        return 0;
      });
}
