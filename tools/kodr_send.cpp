// kodr-send: sends one frame on a channel of a kodr device, written in cansend's syntax.
#include <atomic>
#include <cstdio>
#include <span>
#include <string_view>

#include "tools/device.h"
#include "tools/options.h"
#include "tools/tool_main.h"

int main(int argc, char** argv) {
  using namespace kodr::tools;
  return ToolMain<SendOptions>(
      "kodr-send", kSendUsage, argc, argv, ParseSendOptions, [](const SendOptions& options) {
        const Device device(options.channel.device);
        if (options.timeoutMs) {
          Check("CanSetTimeout", device.name(), CanSetTimeout(device.id(), *options.timeoutMs));
        }
        // From the connect on, a stop waits for the call under way (a transmit runs at most
        // its timeout): ended half-way, the tool would leave a unit's channel claimed.
        static std::atomic<bool> stopped{false};
        StopOnTerminationSignal([] { stopped = true; });
        const auto interrupted = [] {
          if (stopped) std::fputs("kodr-send: stopped before sending\n", stderr);
          return stopped.load();
        };
        if (interrupted()) return 1;
        const Connection connection(device, options.channel.channel, options.timing);
        if (interrupted()) return 1;
        connection.Transmit(options.frame);
        return 0;
      });
}
