// kodr-dump: prints what channels of kodr devices receive, in candump's formats. Frames
// are taken when the library reports that a channel has received some, never by polling.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/capture_file.h"
#include "tools/channel_feed.h"
#include "tools/dump_output.h"
#include "tools/options.h"
#include "tools/tool_main.h"

namespace {

using namespace kodr::tools;
using Clock = std::chrono::steady_clock;

// With nothing received for this long, the channels are asked for their status, so a
// device that went away ends the dump with its error instead of a silent wait.
constexpr auto kHealthInterval = std::chrono::seconds(1);

// What ends the dump. Shared with the thread that takes termination requests, which is
// never joined and may outlive everything else.
struct StopState {
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  std::string failure;
  Clock::time_point lastFrame = Clock::now();

  void Request(std::string why = {}) {
    std::lock_guard lock(mutex);
    if (!stop) failure = std::move(why);
    stop = true;
    changed.notify_all();
  }
};

// Channels of the feed written as they receive, until a signal, the frame count, the
// silence limit or a failure ends the dump.
class Dump {
 public:
  Dump(const DumpOptions& options, std::shared_ptr<StopState> stop, std::FILE* out,
       CaptureFile* capture)
      : options_(options),
        stop_(std::move(stop)),
        output_(options, out, capture),
        feed_(
            options.channels,
            [this](std::size_t channel, const std::vector<Stamped>& batch) {
              Print(channel, batch);
            },
            [stop = stop_](const Refused& refusal) { stop->Request(refusal.what()); },
            options.timing) {
    for (std::size_t i = 0; i < feed_.size(); ++i) sources_.push_back({i, feed_.name(i)});
  }

  void Start() {
    feed_.OpenDevices();
    // Channels are taken next; a request from now on ends the dump in order.
    StopOnTerminationSignal([stop = stop_] { stop->Request(); });
    feed_.TakeChannels();
    std::string names;
    for (const DumpSource& source : sources_) {
      names += (names.empty() ? "" : ", ") + source.name;
    }
    std::fprintf(stderr, "kodr-dump: listening on %s\n", names.c_str());
  }

  int Wait() {
    std::unique_lock lock(stop_->mutex);
    auto lastCheck = Clock::now();
    while (!stop_->stop) {
      const auto now = Clock::now();
      const auto quiet = std::max(stop_->lastFrame, lastCheck);
      if (options_.silenceMs &&
          now >= stop_->lastFrame + std::chrono::milliseconds(*options_.silenceMs)) {
        break;
      }
      if (now >= quiet + kHealthInterval) {
        lock.unlock();
        feed_.CheckHealth();
        lock.lock();
        lastCheck = Clock::now();
        continue;
      }
      auto wake = quiet + kHealthInterval;
      if (options_.silenceMs) {
        wake = std::min(wake, stop_->lastFrame + std::chrono::milliseconds(*options_.silenceMs));
      }
      stop_->changed.wait_until(lock, wake);
    }
    if (stop_->failure.empty()) return 0;
    std::fprintf(stderr, "kodr-dump: %s\n", stop_->failure.c_str());
    return 1;
  }

 private:
  void Print(std::size_t channel, const std::vector<Stamped>& batch) {
    {
      std::lock_guard lock(stop_->mutex);
      stop_->lastFrame = Clock::now();
    }
    std::lock_guard lock(outputMutex_);
    switch (output_.Write(sources_[channel], batch)) {
      case DumpOutput::Outcome::kMore:
        return;
      case DumpOutput::Outcome::kCountReached:
        stop_->Request();
        return;
      case DumpOutput::Outcome::kOutputFailed:
        stop_->Request("cannot write the output");
        return;
      case DumpOutput::Outcome::kCaptureFailed:
        stop_->Request("cannot write the capture file");
        return;
    }
  }

  const DumpOptions& options_;
  std::shared_ptr<StopState> stop_;
  std::mutex outputMutex_;
  DumpOutput output_;
  std::vector<DumpSource> sources_;
  // Last, so that its callbacks have ended before anything they use goes away.
  ChannelFeed feed_;
};

// The log file of -l or -f, closed at the end.
struct LogFile {
  std::FILE* file = nullptr;
  ~LogFile() {
    if (file != nullptr) std::fclose(file);
  }
};

}  // namespace

int main(int argc, char** argv) {
  return ToolMain<DumpOptions>(
      "kodr-dump", kDumpUsage, argc, argv, ParseDumpOptions, [](const DumpOptions& options) {
        LogFile log;
        if (options.logFile) {
          const std::string name =
              options.logFileName.empty() ? LogFileName(WallNow()) : options.logFileName;
          log.file = std::fopen(name.c_str(), "w");
          if (log.file == nullptr) {
            std::fprintf(stderr, "kodr-dump: cannot write the log file '%s'\n", name.c_str());
            return 1;
          }
          std::fprintf(stderr, "kodr-dump: logging to '%s'\n", name.c_str());
        }
        std::unique_ptr<CaptureFile> capture;
        if (!options.captureFile.empty()) {
          std::vector<std::string> names;
          for (const ChannelArgument& argument : options.channels) names.push_back(argument.Name());
          capture = CaptureFile::Create(options.captureFile, names);
          if (!capture) {
            std::fprintf(stderr, "kodr-dump: cannot write the capture file '%s'\n",
                         options.captureFile.c_str());
            return 1;
          }
        }
        auto stop = std::make_shared<StopState>();
        Dump dump(options, stop, log.file != nullptr ? log.file : stdout, capture.get());
        dump.Start();
        return dump.Wait();
      });
}
