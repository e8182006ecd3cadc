// kodr-gen: sends generated frames on a channel of a kodr device, like cangen.
#include <chrono>
#include <cstdio>
#include <exception>
#include <random>
#include <span>
#include <string_view>

#include "tools/device.h"
#include "tools/generator.h"
#include "tools/stop_request.h"
#include "tools/tool_main.h"

namespace {

using namespace kodr::tools;

// Refusals of a frame itself: the next frame may well go out.
bool RefusesTheFrame(std::uint32_t code) {
  return code == KODR_MESSAGE_TYPE_RANGE || code == KODR_DATA_LENGTH_RANGE ||
         code == KODR_CAN_ID_RANGE;
}

}  // namespace

int main(int argc, char** argv) {
  return ToolMain<GenOptions>(
      "kodr-gen", kGenUsage, argc, argv, ParseGenOptions, [](const GenOptions& options) {
        std::uint64_t refused = 0;
        // A transmit runs to its end (at most its timeout): stopped half-way, it would leave a
        // unit's channel claimed.
        const auto stop = StopRequest::OnTerminationSignal();
        Generator generator(options, std::random_device{}());
        const Device device(options.channel.device);
        if (options.timeoutMs) {
          Check("CanSetTimeout", device.name(), CanSetTimeout(device.id(), *options.timeoutMs));
        }
        const Connection connection(device, options.channel.channel, options.timing);
        for (std::uint64_t sent = 0; !options.count || sent < *options.count; ++sent) {
          if (stop->WaitFor(std::chrono::milliseconds(sent == 0 ? 0 : options.gapMs))) break;
          const Frame frame = generator.Next();
          try {
            connection.Transmit(frame);
          } catch (const Refused& e) {
            if (!RefusesTheFrame(e.code())) throw;
            std::fprintf(stderr, "kodr-gen: %s: %s\n", FormatCompact(frame).c_str(), e.what());
            ++refused;
            continue;
          }
          if (options.verbose) {
            std::printf("%s\n", FormatCompact(frame).c_str());
            std::fflush(stdout);
          }
        }
        return refused == 0 ? 0 : 1;
      });
}
