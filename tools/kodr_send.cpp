// kodr-send: sends one frame on a channel of a kodr device, written in cansend's syntax.
#include <cstdio>
#include <string_view>
#include <vector>

#include "cli/standard_options.h"
#include "platform/signals.h"
#include "tools/device.h"
#include "tools/options.h"

int main(int argc, char** argv) {
  using namespace kodr::tools;
  if (auto answered = kodr::cli::AnswerVersion(argc, argv, "kodr-send")) return *answered;
  // A transmit runs to its end (at most its timeout): stopped half-way, it would leave a
  // unit's channel claimed.
  kodr::platform::HoldTerminationSignals();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto parsed = ParseSendOptions(args);
  if (const auto* e = std::get_if<ParseError>(&parsed)) {
    std::fprintf(stderr, "kodr-send: %s\n%s", e->message.c_str(), kSendUsage);
    return 2;
  }
  const SendOptions& options = std::get<SendOptions>(parsed);
  if (options.help) {
    std::fputs(kSendUsage, stdout);
    return 0;
  }
  try {
    const Device device(options.channel.device);
    const Connection connection(device, options.channel.channel);
    connection.Transmit(options.frame);
  } catch (const Refused& e) {
    std::fprintf(stderr, "kodr-send: %s\n", e.what());
    return 1;
  }
  return 0;
}
