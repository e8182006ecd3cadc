/*
 * Moves received frames from the library's notification threads to the sink. OnEvent recovers the
 * channel from its user pointer, and Receive drains the channel's receiver, filters and stamps the
 * frames and hands over what is left. OpenDevices has to run before TakeChannels, which looks the
 * devices up in the map. The gate (open_, closing_ and active_ under gateMutex_) keeps callbacks
 * out before the connections exist and once destruction begins.
 */
#include "tools/channel_feed.h"

#include <chrono>
#include <thread>

namespace kodr::tools {

WallMicros WallNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(since).count();
}

void StampPassing(std::span<const Received> taken, const std::vector<Filter>& filters,
                  TickClock& clock, WallMicros now, std::vector<Stamped>& out) {
  for (const Received& r : taken) {
    if (!Passes(filters, r.frame)) continue;
    out.push_back({r.frame, r.tick ? clock.Wall(*r.tick, now) : now});
  }
}

namespace {

// The library names a device's notification event after the thread that first enables it,
// and boards that share an event lose each other's wake-ups: each enable runs on a thread of
// its own.
std::uint32_t EnableNotification(std::int16_t id, std::uint16_t channel, KodrCallback callback,
                                 void* user) {
  std::uint32_t result = 0;
  std::thread([&] {
    result = CanNotifyEvent(id, channel, KODR_EVENT_RECEIVED, callback, user);
  }).join();
  return result;
}

}  // namespace

ChannelFeed::ChannelFeed(std::vector<ChannelArgument> channels, Sink sink, Failure failure,
                         TimingRequest timing)
    : sink_(std::move(sink)), failure_(std::move(failure)), timing_(timing) {
  for (ChannelArgument& argument : channels) {
    const std::string name = argument.Name();
    // Held by pointer because the channel's address becomes the callback's user pointer. The
    // clock's rate of 1 stands only until OpenDevices knows the device's tick rate.
    channels_.push_back(std::make_unique<Channel>(Channel{this,
                                                          channels_.size(),
                                                          std::move(argument),
                                                          name,
                                                          nullptr,
                                                          Receiver{},
                                                          TickClock(1),
                                                          false,
                                                          {}}));
  }
}

ChannelFeed::~ChannelFeed() {
  {
    std::unique_lock lock(gateMutex_);
    closing_ = true;
    gateIdle_.wait(lock, [&] { return active_ == 0; });
  }
  // The gate is unlocked by now, so a late callback can still enter, see closing_ and return.
  for (auto& c : channels_) {
    if (c->notifying) {
      CanStopNotifyEvent(devices_.at(c->argument.device)->id(), c->argument.channel,
                         KODR_EVENT_RECEIVED);
    }
    c->connection.reset();
  }
  devices_.clear();  // ends the notification threads
}

void ChannelFeed::OpenDevices() {
  for (auto& c : channels_) {
    // Channels of one device share its entry: CAN000:1 and CAN000:2 open CAN000 once, but each
    // gets its own clock.
    auto& device = devices_[c->argument.device];
    if (!device) device = std::make_unique<Device>(c->argument.device);
    c->clock = TickClock(device->ticksPerMicrosecond());
  }
}

void ChannelFeed::TakeChannels() {
  for (auto& c : channels_) {
    const Device& device = *devices_.at(c->argument.device);
    Check("CanNotifyEvent", c->name,
          EnableNotification(device.id(), c->argument.channel, &ChannelFeed::OnEvent, c.get()));
    // Set only after the enable succeeded, so that after a throw the destructor stops just the
    // notifications that were started.
    c->notifying = true;
    c->connection = std::make_unique<Connection>(device, c->argument.channel, timing_);
  }
  // Opened once every connection is made; a callback that sees open_ under the mutex can rely on
  // its connection.
  std::lock_guard lock(gateMutex_);
  open_ = true;
}

void ChannelFeed::CheckHealth() {
  for (const auto& c : channels_) {
    try {
      c->connection->CheckStatus();
    } catch (const Refused& e) {
      failure_(e);
    }
  }
}

void ChannelFeed::OnEvent(std::int16_t, std::uint16_t, std::uint16_t, void* user) {
  auto* channel = static_cast<Channel*>(user);
  channel->feed->Receive(*channel);
}

void ChannelFeed::Receive(Channel& channel) {
  {
    std::lock_guard lock(gateMutex_);
    if (!open_ || closing_) return;  // what is not taken now is reported again
    ++active_;
  }
  try {
    // Runs without the mutex, so channels do not block each other; a sink that destroyed the feed
    // would wait forever for its own active_ count.
    const std::vector<Received> taken = channel.receiver.TakeAll(*channel.connection);
    channel.batch.clear();
    StampPassing(taken, channel.argument.filters, channel.clock, WallNow(), channel.batch);
    if (!channel.batch.empty()) sink_(channel.index, channel.batch);
  } catch (const Refused& e) {
    failure_(e);
  }
  std::lock_guard lock(gateMutex_);
  --active_;
  // Notified with the mutex held, so the destructor cannot go on and destroy the condition
  // variable during this call.
  gateIdle_.notify_all();
}

}  // namespace kodr::tools
