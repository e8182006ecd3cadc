// kodr-stat: once a second, the frames, bus load, error state and losses of channels of
// kodr devices, like canbusload.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/signals.h"
#include "tools/bus_load.h"
#include "tools/channel_feed.h"

namespace {

using namespace kodr::tools;
using Clock = std::chrono::steady_clock;

constexpr auto kInterval = std::chrono::seconds(1);

// Shared with the thread that waits for termination signals, which is never joined.
struct StopState {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  std::string failure;

  void Request(std::string why = {}) {
    std::lock_guard lock(mutex);
    if (!stop) failure = std::move(why);
    stop = true;
    changed.notify_all();
  }
};

struct Counted {
  std::mutex mutex;
  LoadReport current;  // since the last report
  std::uint32_t nominalRate = 0;
  std::uint32_t dataRate = 0;
};

int Run(const StatOptions& options, const std::shared_ptr<StopState>& stop) {
  std::vector<std::unique_ptr<Counted>> counted;
  ChannelFeed feed(
      options.channels,
      [&counted](std::size_t channel, const std::vector<Stamped>& batch) {
        Counted& c = *counted[channel];
        std::lock_guard lock(c.mutex);
        for (const Stamped& s : batch) c.current.Add(s.frame);
      },
      [&stop](const Refused& refusal) { stop->Request(refusal.what()); });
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
    {
      std::unique_lock lock(stop->mutex);
      if (stop->changed.wait_until(lock, last + kInterval, [&] { return stop->stop; })) break;
    }
    const auto now = Clock::now();
    const double micros = std::chrono::duration<double, std::micro>(now - last).count();
    last = now;
    for (std::size_t i = 0; i < feed.size(); ++i) {
      LoadReport report;
      {
        std::lock_guard lock(counted[i]->mutex);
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
  std::lock_guard lock(stop->mutex);
  if (stop->failure.empty()) return 0;
  std::fprintf(stderr, "kodr-stat: %s\n", stop->failure.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  kodr::platform::HoldTerminationSignals();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto parsed = ParseStatOptions(args);
  if (const auto* e = std::get_if<ParseError>(&parsed)) {
    std::fprintf(stderr, "kodr-stat: %s\n%s", e->message.c_str(), kStatUsage);
    return 2;
  }
  const StatOptions& options = std::get<StatOptions>(parsed);
  if (options.help) {
    std::fputs(kStatUsage, stdout);
    return 0;
  }
  auto stop = std::make_shared<StopState>();
  std::thread([stop] {
    kodr::platform::WaitForTerminationSignal();
    stop->Request();
  }).detach();
  try {
    return Run(options, stop);
  } catch (const Refused& e) {
    std::fprintf(stderr, "kodr-stat: %s\n", e.what());
    return 1;
  }
}
