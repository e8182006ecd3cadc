// kodr-gen: sends generated frames on a channel of a kodr device, like cangen.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/signals.h"
#include "tools/device.h"
#include "tools/generator.h"

namespace {

using namespace kodr::tools;

// Shared with the thread that waits for termination signals, which is never joined.
struct Stop {
  std::mutex mutex;
  std::condition_variable changed;
  bool requested = false;

  // False once a stop was requested, at once or within `gap`.
  bool Wait(std::chrono::milliseconds gap) {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, gap, [&] { return requested; });
  }
};

// Refusals of a frame itself: the next frame may well go out.
bool RefusesTheFrame(std::uint32_t code) {
  return code == KODR_MESSAGE_TYPE_RANGE || code == KODR_DATA_LENGTH_RANGE ||
         code == KODR_CAN_ID_RANGE;
}

}  // namespace

int main(int argc, char** argv) {
  // A transmit runs to its end (at most its timeout): stopped half-way, it would leave a
  // unit's channel claimed.
  kodr::platform::HoldTerminationSignals();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto parsed = ParseGenOptions(args);
  if (const auto* e = std::get_if<ParseError>(&parsed)) {
    std::fprintf(stderr, "kodr-gen: %s\n%s", e->message.c_str(), kGenUsage);
    return 2;
  }
  const GenOptions& options = std::get<GenOptions>(parsed);
  if (options.help) {
    std::fputs(kGenUsage, stdout);
    return 0;
  }
  auto stop = std::make_shared<Stop>();
  std::thread([stop] {
    kodr::platform::WaitForTerminationSignal();
    std::lock_guard lock(stop->mutex);
    stop->requested = true;
    stop->changed.notify_all();
  }).detach();
  Generator generator(options, std::random_device{}());
  std::uint64_t refused = 0;
  try {
    const Device device(options.channel.device);
    const Connection connection(device, options.channel.channel);
    for (std::uint64_t sent = 0; !options.count || sent < *options.count; ++sent) {
      if (!stop->Wait(std::chrono::milliseconds(sent == 0 ? 0 : options.gapMs))) break;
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
  } catch (const Refused& e) {
    std::fprintf(stderr, "kodr-gen: %s\n", e.what());
    return 1;
  }
  return refused == 0 ? 0 : 1;
}
