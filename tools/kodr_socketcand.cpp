// kodr-socketcand: a socketcand server for channels of kodr devices.
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tools/device.h"
#include "tools/socketcand_server.h"
#include "tools/stop_request.h"
#include "tools/tool_main.h"

int main(int argc, char** argv) {
  using namespace kodr::tools;
  return ToolMain<SocketcandOptions>(
      "kodr-socketcand", kSocketcandUsage, argc, argv, ParseSocketcandOptions,
      [](const SocketcandOptions& options) {
        auto listener = kodr::platform::Socket::ListenTcp(options.listen);
        const auto bound = listener ? listener->LocalEndpoint() : std::nullopt;
        if (!bound) {
          std::fprintf(stderr, "kodr-socketcand: cannot listen on %s\n",
                       options.listen.Text().c_str());
          return 1;
        }
        const auto stop = StopRequest::OnTerminationSignal();
        // Open while the server runs: a board keeps its channels' timing only as long as a
        // program has it open, and the server's own opens of these devices share them.
        std::map<std::string, std::unique_ptr<Device>> timed;
        for (const ChannelArgument& channel : options.channels) {
          if (options.timing.Empty()) break;
          auto& device = timed[channel.device];
          if (!device) device = std::make_unique<Device>(channel.device);
          ApplyTiming(*device, channel.channel, options.timing);
        }
        SocketcandServer server(options, std::move(*listener));
        server.Start();
        std::string names;
        for (const ChannelArgument& channel : options.channels) {
          names += (names.empty() ? "" : ", ") + channel.Name();
        }
        std::fprintf(stderr, "kodr-socketcand: listening on %s for %s\n", bound->Text().c_str(),
                     names.c_str());
        const std::string failure = server.Run(*stop);
        if (failure.empty()) return 0;
        std::fprintf(stderr, "kodr-socketcand: %s\n", failure.c_str());
        return 1;
      });
}
