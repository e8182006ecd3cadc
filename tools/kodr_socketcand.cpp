// kodr-socketcand: a socketcand server for channels of kodr devices.
#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/signals.h"
#include "tools/socketcand_server.h"

int main(int argc, char** argv) {
  using namespace kodr::tools;
  kodr::platform::HoldTerminationSignals();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto parsed = ParseSocketcandOptions(args);
  if (const auto* e = std::get_if<ParseError>(&parsed)) {
    std::fprintf(stderr, "kodr-socketcand: %s\n%s", e->message.c_str(), kSocketcandUsage);
    return 2;
  }
  const SocketcandOptions& options = std::get<SocketcandOptions>(parsed);
  if (options.help) {
    std::fputs(kSocketcandUsage, stdout);
    return 0;
  }
  auto listener = kodr::platform::Socket::ListenTcp(options.listen);
  const auto bound = listener ? listener->LocalEndpoint() : std::nullopt;
  if (!bound) {
    std::fprintf(stderr, "kodr-socketcand: cannot listen on %s\n",
                 EndpointText(options.listen).c_str());
    return 1;
  }
  // Shared with the thread that waits for termination signals, which is never joined.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread([stop] {
    kodr::platform::WaitForTerminationSignal();
    *stop = true;
  }).detach();
  try {
    SocketcandServer server(options, std::move(*listener));
    server.Start();
    std::string names;
    for (const ChannelArgument& channel : options.channels) {
      names += (names.empty() ? "" : ", ") + channel.Name();
    }
    std::fprintf(stderr, "kodr-socketcand: listening on %s for %s\n", EndpointText(*bound).c_str(),
                 names.c_str());
    const std::string failure = server.Run(*stop);
    if (failure.empty()) return 0;
    std::fprintf(stderr, "kodr-socketcand: %s\n", failure.c_str());
    return 1;
  } catch (const std::runtime_error& e) {  // a refusal, or no beacon socket
    std::fprintf(stderr, "kodr-socketcand: %s\n", e.what());
    return 1;
  }
}
