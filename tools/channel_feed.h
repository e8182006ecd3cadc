// Channels of kodr devices, each opened once, whose received frames go to a sink as soon
// as the library reports them (never by polling), with their time stamps on the host clock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "tools/device.h"
#include "tools/stamps.h"

namespace kodr::tools {

struct Stamped {
  Frame frame;
  WallMicros stamp;
};

class ChannelFeed {
 public:
  // Runs on the library's notification threads, one batch of one channel at a time per
  // channel; `channel` is the position in the list given to the constructor.
  using Sink = std::function<void(std::size_t channel, const std::vector<Stamped>& batch)>;
  // A channel that the library no longer serves; the feed goes on with the others.
  using Failure = std::function<void(const Refused& refusal)>;

  // `timing` is set on every channel before it connects.
  ChannelFeed(std::vector<ChannelArgument> channels, Sink sink, Failure failure,
              TimingRequest timing = {});
  // Callbacks are shut out and waited for before the channels and devices close.
  ~ChannelFeed();
  ChannelFeed(const ChannelFeed&) = delete;
  ChannelFeed& operator=(const ChannelFeed&) = delete;

  // Opens the devices, then takes the channels; throws Refused.
  void Start() {
    OpenDevices();
    TakeChannels();
  }
  // The two steps of Start, for a tool that must give back what it takes from the second
  // on. Throw Refused.
  void OpenDevices();
  // Starts the notifications and connects the channels.
  void TakeChannels();
  std::size_t size() const { return channels_.size(); }
  const Connection& connection(std::size_t channel) const {
    return *channels_[channel]->connection;
  }
  const std::string& name(std::size_t channel) const { return channels_[channel]->name; }
  // Asks every channel for its status: a device that went away shows here as a Failure
  // even when nothing is received.
  void CheckHealth();

 private:
  struct Channel {
    ChannelFeed* feed;
    std::size_t index;
    ChannelArgument argument;
    std::string name;
    std::unique_ptr<Connection> connection;
    Receiver receiver;
    TickClock clock;
    bool notifying = false;
    std::vector<Stamped> batch;  // reused, so that a batch costs no allocation
  };
  static void OnEvent(std::int16_t, std::uint16_t, std::uint16_t, void* user);
  void Receive(Channel& channel);

  Sink sink_;
  Failure failure_;
  TimingRequest timing_;
  std::mutex gateMutex_;
  std::condition_variable gateIdle_;
  bool open_ = false;
  bool closing_ = false;
  int active_ = 0;
  std::map<std::string, std::unique_ptr<Device>> devices_;
  std::vector<std::unique_ptr<Channel>> channels_;
};

// Microseconds since the epoch, now.
WallMicros WallNow();

// Appends to `out` what of `taken` passes `filters`, stamped on the host clock: a frame by
// its tick through `clock`, a loss that the library reported by itself with `now`.
void StampPassing(std::span<const Received> taken, const std::vector<Filter>& filters,
                  TickClock& clock, WallMicros now, std::vector<Stamped>& out);

}  // namespace kodr::tools
