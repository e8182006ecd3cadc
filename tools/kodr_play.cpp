// kodr-play: sends the frames of a candump log on channels of kodr devices at the gaps
// they were recorded with, like canplayer.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/device.h"
#include "tools/play_log.h"
#include "tools/stop_request.h"
#include "tools/tool_main.h"

namespace {

using namespace kodr::tools;
using Clock = std::chrono::steady_clock;

struct Line {
  std::size_t number;  // in the log, from 1
  LogRecord record;
  const Connection* connection;
};

// Refusals of a frame itself: the next frame may well go out.
bool RefusesTheFrame(std::uint32_t code) {
  return code == KODR_MESSAGE_TYPE_RANGE || code == KODR_DATA_LENGTH_RANGE ||
         code == KODR_CAN_ID_RANGE;
}

class Player {
 public:
  explicit Player(const PlayOptions& options) : options_(options) {}

  // The log's frames, each with the channel it goes out on; opens those channels.
  // Lines that cannot be read are reported and left out.
  bool Read(std::istream& in) {
    std::string text;
    bool clean = true;
    for (std::size_t number = 1; std::getline(in, text); ++number) {
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (text.empty()) continue;
      auto parsed = ParseLogLine(text);
      if (const auto* e = std::get_if<ParseError>(&parsed)) {
        std::fprintf(stderr, "kodr-play: line %zu: %s\n", number, e->message.c_str());
        clean = false;
        continue;
      }
      LogRecord& record = std::get<LogRecord>(parsed);
      const Connection* connection = ChannelFor(record.interface);
      if (connection == nullptr) continue;  // an interface that is not assigned
      lines_.push_back({number, std::move(record), connection});
    }
    return clean;
  }

  // Returns the number of frames that were not sent.
  std::uint64_t Play(StopRequest& stop) {
    std::uint64_t missed = 0;
    for (std::uint64_t loop = 0; !options_.loops || loop < *options_.loops; ++loop) {
      if (lines_.empty() || stop.Requested()) break;
      // Deadlines from one start: a late frame does not delay the ones after it.
      const auto start = Clock::now();
      std::chrono::microseconds offset{0};
      for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (i > 0) offset += Gap(lines_[i - 1].record.stamp, line.record.stamp);
        if (stop.WaitFor(start + offset - Clock::now())) return missed;
        if (!Send(line)) ++missed;
      }
    }
    return missed;
  }

 private:
  std::chrono::microseconds Gap(WallMicros before, WallMicros after) const {
    if (options_.ignoreStamps) return std::chrono::milliseconds(options_.gapMs);
    const std::chrono::microseconds gap{after > before ? after - before : 0};
    if (options_.skipSeconds && gap > std::chrono::seconds(*options_.skipSeconds)) {
      return std::chrono::microseconds{0};
    }
    return gap;
  }

  bool Send(const Line& line) {
    const LogRecord& record = line.record;
    if (record.errorFrame) {
      std::fprintf(stderr, "kodr-play: line %zu: an error frame is not sent\n", line.number);
      return false;
    }
    try {
      line.connection->Transmit(record.frame);
    } catch (const Refused& e) {
      if (!RefusesTheFrame(e.code())) throw;
      std::fprintf(stderr, "kodr-play: line %zu: %s\n", line.number, e.what());
      return false;
    }
    if (options_.verbose) {
      std::printf("%s %s\n", line.connection->where().c_str(), FormatCompact(record.frame).c_str());
      std::fflush(stdout);
    }
    return true;
  }

  const Connection* ChannelFor(const std::string& interface) {
    ChannelArgument channel;
    if (options_.assignments.empty()) {
      const auto named = ParseChannelArgument(interface);
      if (const auto* e = std::get_if<ParseError>(&named)) {
        throw Refused("kodr-play", interface, KODR_UNKNOWN_DEVICE_NAME,
                      {e->message + "; assign it a channel: DEVICE:CH=" + interface});
      }
      channel = std::get<ChannelArgument>(named);
    } else {
      const auto assigned = options_.assignments.find(interface);
      if (assigned == options_.assignments.end()) return nullptr;
      channel = assigned->second;
    }
    auto& connection = connections_[channel.Name()];
    if (!connection) {
      auto& device = devices_[channel.device];
      if (!device) device = std::make_unique<Device>(channel.device);
      connection = std::make_unique<Connection>(*device, channel.channel, options_.timing);
    }
    return connection.get();
  }

  const PlayOptions& options_;
  std::vector<Line> lines_;
  // Connections before devices: they close first.
  std::map<std::string, std::unique_ptr<Device>> devices_;
  std::map<std::string, std::unique_ptr<Connection>> connections_;
};

}  // namespace

int main(int argc, char** argv) {
  return ToolMain<PlayOptions>(
      "kodr-play", kPlayUsage, argc, argv, ParsePlayOptions, [](const PlayOptions& options) {
        std::ifstream file;
        if (!options.input.empty()) {
          file.open(options.input);
          if (!file) {
            std::fprintf(stderr, "kodr-play: cannot read '%s'\n", options.input.c_str());
            return 1;
          }
        }
        // A transmit runs to its end (at most its timeout): stopped half-way, it would leave a
        // unit's channel claimed.
        const auto stop = StopRequest::OnTerminationSignal();
        Player player(options);
        const bool clean = player.Read(options.input.empty() ? std::cin : file);
        const std::uint64_t missed = player.Play(*stop);
        return clean && missed == 0 ? 0 : 1;
      });
}
