// kodr-dump: prints what channels of kodr devices receive, in candump's formats. Frames
// are taken when the library reports that a channel has received some, never by polling.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/capture_file.h"
#include "tools/command_line.h"
#include "tools/device.h"
#include "tools/dump_output.h"
#include "tools/options.h"
#include "tools/termination.h"

namespace {

using namespace kodr::tools;
using Clock = std::chrono::steady_clock;

// With nothing received for this long, the channels are asked for their status, so a
// device that went away ends the dump with its error instead of a silent wait.
constexpr auto kHealthInterval = std::chrono::seconds(1);

WallMicros WallNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(since).count();
}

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

class Dump;

// A channel being dumped; the library hands it back to the notification callback.
struct Watched {
  Dump* dump;
  ChannelArgument argument;
  DumpSource source;
  std::unique_ptr<Connection> connection;
  Receiver receiver;
  bool notifying = false;
};

void OnEvent(std::int16_t, std::uint16_t, std::uint16_t, void* user);

// The library names a device's notification event after the thread that first enables it,
// and boards that share an event lose each other's wake-ups: each enable runs on a thread of
// its own.
std::uint32_t EnableNotification(std::int16_t id, std::uint16_t channel, void* user) {
  std::uint32_t result = 0;
  std::thread([&] {
    result = CanNotifyEvent(id, channel, KODR_EVENT_RECEIVED, OnEvent, user);
  }).join();
  return result;
}

class Dump {
 public:
  Dump(const DumpOptions& options, std::shared_ptr<StopState> stop, std::FILE* out,
       CaptureFile* capture)
      : options_(options), stop_(std::move(stop)), output_(options, out, capture) {}

  // Callbacks are shut out and waited for before anything they use goes away.
  ~Dump() {
    {
      std::unique_lock lock(gateMutex_);
      closing_ = true;
      gateIdle_.wait(lock, [&] { return active_ == 0; });
    }
    for (auto& w : watched_) {
      if (w->notifying) {
        CanStopNotifyEvent(devices_.at(w->argument.device)->id(), w->argument.channel,
                           KODR_EVENT_RECEIVED);
      }
      w->connection.reset();
    }
    devices_.clear();  // ends the notification threads
  }

  void Start() {
    for (const ChannelArgument& argument : options_.channels) {
      auto& device = devices_[argument.device];
      if (!device) device = std::make_unique<Device>(argument.device);
      const std::uint64_t ticks = device->ticksPerMicrosecond();
      DumpSource source{watched_.size(), argument.Name(), argument.filters, TickClock(ticks)};
      watched_.push_back(
          std::make_unique<Watched>(this, argument, std::move(source), nullptr, Receiver{}));
    }
    // Channels are taken next; a request from now on ends the dump in order.
    StopOnTerminationSignal([stop = stop_] { stop->Request(); });
    std::string names;
    for (auto& w : watched_) {
      const Device& device = *devices_.at(w->argument.device);
      Check("CanNotifyEvent", w->source.name,
            EnableNotification(device.id(), w->argument.channel, w.get()));
      w->notifying = true;
      w->connection = std::make_unique<Connection>(device, w->argument.channel, options_.timing);
      names += (names.empty() ? "" : ", ") + w->source.name;
    }
    {
      std::lock_guard lock(gateMutex_);
      open_ = true;
    }
    std::fprintf(stderr, "kodr-dump: listening on %s\n", names.c_str());
  }

  // Until a signal, the frame count, the silence limit or a failure ends the dump.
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
        CheckHealth();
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

  void Receive(Watched& w) {
    {
      std::lock_guard lock(gateMutex_);
      if (!open_ || closing_) return;  // what is not taken now is reported again
      ++active_;
    }
    try {
      Print(w, w.receiver.TakeAll(*w.connection));
    } catch (const Refused& e) {
      stop_->Request(e.what());
    }
    std::lock_guard lock(gateMutex_);
    --active_;
    gateIdle_.notify_all();
  }

 private:
  void CheckHealth() {
    try {
      for (const auto& w : watched_) w->connection->CheckStatus();
    } catch (const Refused& e) {
      stop_->Request(e.what());
    }
  }

  void Print(Watched& w, const std::vector<Received>& batch) {
    if (batch.empty()) return;
    {
      std::lock_guard lock(stop_->mutex);
      stop_->lastFrame = Clock::now();
    }
    std::lock_guard lock(outputMutex_);
    switch (output_.Write(w.source, batch, WallNow())) {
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

  // Callbacks run only between the end of Start and the start of the destructor.
  std::mutex gateMutex_;
  std::condition_variable gateIdle_;
  bool open_ = false;
  bool closing_ = false;
  int active_ = 0;

  std::mutex outputMutex_;
  DumpOutput output_;

  std::map<std::string, std::unique_ptr<Device>> devices_;
  std::vector<std::unique_ptr<Watched>> watched_;
};

void OnEvent(std::int16_t, std::uint16_t, std::uint16_t, void* user) {
  auto* watched = static_cast<Watched*>(user);
  watched->dump->Receive(*watched);
}

// The log file of -l or -f, closed at the end.
struct LogFile {
  std::FILE* file = nullptr;
  ~LogFile() {
    if (file != nullptr) std::fclose(file);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto parsed = ParseDumpOptions(args);
  int status = 0;
  const DumpOptions* found = OptionsOrExit("kodr-dump", kDumpUsage, parsed, status);
  if (found == nullptr) return status;
  const DumpOptions& options = *found;
  EndOnTerminationSignal();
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
  try {
    Dump dump(options, stop, log.file != nullptr ? log.file : stdout, capture.get());
    dump.Start();
    return dump.Wait();
  } catch (const Refused& e) {
    std::fprintf(stderr, "kodr-dump: %s\n", e.what());
    return 1;
  }
}
