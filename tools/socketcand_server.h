// kodr-socketcand's server: kodr channels, each opened once, served to any number of
// socketcand clients over TCP. Every frame a channel receives goes to each of its clients
// in raw mode, and to those in the broadcast manager's mode that subscribed to it; a frame
// a client sends is transmitted and goes to the channel's other clients, as SocketCAN
// loops it back to other sockets. Each client has a reader, a writer and a timer thread
// and a bounded backlog: a client that reads too slowly loses frames (they are counted and
// logged) and holds up no one else. A client that opens no bus in time is closed, and
// gives way to a new one when all places are taken.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"
#include "tools/channel_feed.h"
#include "tools/socketcand_options.h"
#include "tools/stop_request.h"

namespace kodr::tools {

class SocketcandServer {
 public:
  SocketcandServer(const SocketcandOptions& options, platform::Socket listener);
  // Closes every client and waits for its threads.
  ~SocketcandServer();
  SocketcandServer(const SocketcandServer&) = delete;
  SocketcandServer& operator=(const SocketcandServer&) = delete;

  // Opens the channels; throws Refused.
  void Start();
  // Serves until a stop is requested or a channel fails; returns the failure, empty for a
  // stop.
  std::string Run(StopRequest& stop);

 private:
  class Client;
  struct Outgoing;
  void Accept();
  void Sweep();
  void SendBeacon();
  void Reap(bool all);
  void Deliver(std::size_t channel, const std::vector<Stamped>& batch, const Client* from);
  std::optional<std::size_t> FindBus(std::string_view name) const;

  const SocketcandOptions& options_;
  platform::Socket listener_;
  ChannelFeed feed_;
  std::mutex failureMutex_;
  std::string failure_;
  std::atomic<bool> failed_{false};
  std::mutex clientsMutex_;
  std::list<std::unique_ptr<Client>> clients_;
  unsigned nextNumber_ = 1;
  std::optional<platform::Socket> beacon_;
  std::string beaconText_;
};

}  // namespace kodr::tools
