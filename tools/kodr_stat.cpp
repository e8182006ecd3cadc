// kodr-stat: once a second, the frames, bus load, error state and losses of channels of
// kodr devices, like canbusload.
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/bus_load.h"
#include "tools/channel_feed.h"
#include "tools/stop_request.h"
#include "tools/tool_main.h"

namespace {

using namespace kodr::tools;
using Clock = std::chrono::steady_clock;

// Shortest time between two reports. The load is worked out from the time measured between wakes,
// so a late wake doesn't distort it.
constexpr auto kInterval = std::chrono::seconds(1);

// One channel's tally, shared by the feed's callback, which adds frames, and the report loop,
// which takes them away. It is held by pointer because a mutex cannot move when the vector grows.
struct Counted {
  std::mutex mutex;
  LoadReport current;  // since the last report
  std::uint32_t nominalRate = 0;
  std::uint32_t dataRate = 0;
};

int Run(const StatOptions& options, const std::shared_ptr<StopRequest>& stop) {
  // Declared before the feed, whose callback refers to it, so that it is destroyed after the feed.
  std::vector<std::unique_ptr<Counted>> counted;
  ChannelFeed feed(
      options.channels,
      [&counted](std::size_t channel, const std::vector<Stamped>& batch) {
        Counted& c = *counted[channel];
        std::lock_guard lock(c.mutex);
        for (const Stamped& s : batch) c.current.Add(s.frame);
      },
      [&stop](const Refused& refusal) { stop->Request(refusal.what()); }, options.timing);
  // The callback indexes this vector by channel, so all slots must exist before Start.
  for (std::size_t i = 0; i < options.channels.size(); ++i) {
    counted.push_back(std::make_unique<Counted>());
  }
  feed.Start();
  for (std::size_t i = 0; i < feed.size(); ++i) {
    const auto [nominal, data] = feed.connection(i).BitRates();
    std::lock_guard lock(counted[i]->mutex);
    counted[i]->nominalRate = nominal;
    counted[i]->dataRate = data;
  }
  std::fprintf(stderr, "kodr-stat: counting on %zu channels\n", feed.size());
  auto last = Clock::now();
  for (std::uint64_t reports = 0; !options.count || reports < *options.count; ++reports) {
    // Time spent printing comes off the wait: after 30 ms of it, 970 ms are left. A stop ends the
    // loop at once, and the interval begun is not reported.
    if (stop->WaitFor(last + kInterval - Clock::now())) break;
    const auto now = Clock::now();
    const double micros = std::chrono::duration<double, std::micro>(now - last).count();
    last = now;
    for (std::size_t i = 0; i < feed.size(); ++i) {
      LoadReport report;
      {
        std::lock_guard lock(counted[i]->mutex);
        // Taking and clearing under one lock puts each frame in exactly one report. The status
        // query and the printing come after the lock is released, so they don't hold up the
        // callback.
        report = std::exchange(counted[i]->current, LoadReport{});
      }
      const Connection::Status status = feed.connection(i).CheckStatus();
      std::printf("%s\n",
                  FormatReport(feed.name(i), counted[i]->nominalRate, counted[i]->dataRate, report,
                               micros, status.state, status.transmitErrors, status.receiveErrors)
                      .c_str());
    }
    std::fflush(stdout);
  }
  const std::string failure = stop->Failure();
  if (failure.empty()) return 0;
  std::fprintf(stderr, "kodr-stat: %s\n", failure.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  return ToolMain<StatOptions>(
      "kodr-stat", kStatUsage, argc, argv, ParseStatOptions,
      [](const StatOptions& options) { return Run(options, StopRequest::OnTerminationSignal()); });
}
