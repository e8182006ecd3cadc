/*
 * Builds the buses, boards and units of a configuration and takes them down again. Start takes the
 * run directory first, then StartDevices makes the buses, the boards and the units in that order,
 * because devices are given plain pointers to buses that buses_ owns. A failure at any step goes
 * through Stop, which also serves the normal end and the destructor. The free functions work out
 * paths from a board's configuration and the environment.
 */
#include "sim/simulator.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/system.h"
#include "protocol/driver_frame.h"

namespace kodr::sim {

Simulator::Simulator(Config config, std::string runDir)
    : config_(std::move(config)), runDir_(std::move(runDir)) {}

// Stop may already have run; it then finds empty containers and no lock, and does nothing.
Simulator::~Simulator() {
  Stop();
}

std::string BoardSocketPath(const BoardConfig& board, std::string_view runDir) {
  return board.socket.empty() ? platform::JoinPath(runDir, board.name + ".sock") : board.socket;
}

// Port 0 means that the board does not serve TCP.
std::string BoardDevicePath(const BoardConfig& board, std::string_view runDir) {
  if (board.tcpPort == 0) return BoardSocketPath(board, runDir);
  return protocol::driver::FormatTcpDevicePath({board.tcpAddress, board.tcpPort});
}

// A variable that is set but empty counts as unset. Without XDG_RUNTIME_DIR, USER=tester gives
// /tmp/kodr-sim-tester, and no USER gives /tmp/kodr-sim-default.
std::string DefaultRunDirectory() {
  if (const auto dir = platform::Environment("XDG_RUNTIME_DIR"); dir && !dir->empty()) {
    return platform::JoinPath(*dir, "kodr-sim");
  }
  const auto user = platform::Environment("USER");
  return "/tmp/kodr-sim-" + (user && !user->empty() ? *user : std::string("default"));
}

bool Simulator::Start(std::string* error) {
  std::string why;
  // The second step runs only if the first succeeded, so no device is made without the lock. Both
  // steps write to the local string, which lets callers pass a null error.
  const bool started = TakeRunDirectory(&why) && StartDevices(&why);
  if (!started) {
    Stop();
    if (error != nullptr) *error = why;
  }
  return started;
}

bool Simulator::TakeRunDirectory(std::string* error) {
  std::string why;
  // Board sockets in a directory that another user can write to could be swapped for
  // theirs, and every driver request of our library would go to them.
  if (!platform::MakePrivateDirectory(runDir_, &why)) {
    *error = "run directory " + why;
    return false;
  }
  // Taken before any socket is made: a second simulator on this directory stops here.
  auto lock = platform::FileLock::TryLock(platform::JoinPath(runDir_, kRunDirLockName), &why);
  if (!lock) {
    *error = "run directory " + runDir_ + " is in use (" + why + ")";
    return false;
  }
  // Kept in a member so that the lock lasts until Stop and not just to the end of this function.
  runDirLock_.emplace(std::move(*lock));
  return true;
}

bool Simulator::StartDevices(std::string* error) {
  // All paths are compared before any device is made. If CAN000 and CAN001 have the same path, the
  // message names CAN001 first, then CAN000, which had it already.
  std::map<std::string, std::string> sockets;  // path -> board
  for (const BoardConfig& b : config_.boards) {
    const auto [it, fresh] = sockets.emplace(BoardSocketPath(b, runDir_), b.name);
    if (!fresh) {
      *error = b.name + " and " + it->second + " share socket " + it->first;
      return false;
    }
  }
  // Must come before the devices, since ChannelBuses looks names up in buses_.
  for (const BusConfig& b : config_.buses) {
    buses_.emplace(b.name, std::make_unique<Bus>(b.name, b.timing));
  }
  for (const BoardConfig& b : config_.boards) {
    auto channelBuses = ChannelBuses(b.name, b.channels, b.channelBus, error);
    if (!channelBuses) return false;
    // Stored before its Start is called, so that the Stop after a failure reaches this board too.
    // Units are handled the same way.
    boards_.push_back(
        std::make_unique<board::Board>(b, BoardSocketPath(b, runDir_), std::move(*channelBuses)));
    if (!boards_.back()->Start(error)) return false;
  }
  for (const UnitConfig& u : config_.units) {
    auto channelBuses = ChannelBuses(u.name, u.channels, u.channelBus, error);
    if (!channelBuses) return false;
    units_.push_back(std::make_unique<SimUnit>(u, *channelBuses));
    if (!units_.back()->Start(error)) return false;
  }
  return true;
}

// A configuration built in code has not been through the parser's checks.
std::optional<std::vector<Bus*>> Simulator::ChannelBuses(const std::string& device, int channels,
                                                         const std::vector<std::string>& names,
                                                         std::string* error) const {
  // An unknown name leaves a null in the list, which the check below finds. The count must match
  // as well: two channels with the single name "main" are refused.
  std::vector<Bus*> channelBuses;
  channelBuses.reserve(names.size());
  for (const auto& name : names) channelBuses.push_back(bus(name));
  if (names.size() != static_cast<std::size_t>(channels) ||
      std::find(channelBuses.begin(), channelBuses.end(), nullptr) != channelBuses.end()) {
    *error = device + ": a channel without a known bus";
    return std::nullopt;
  }
  return channelBuses;
}

// Everything is stopped before anything is destroyed. The buses go after the devices that point to
// them, and the lock goes last, so another simulator cannot take the directory while this one
// still has boards in it.
void Simulator::Stop() {
  for (auto& u : units_) u->Stop();
  for (auto& b : boards_) b->Stop();
  units_.clear();
  boards_.clear();
  buses_.clear();
  runDirLock_.reset();
}

// The simulator keeps ownership; the pointer is good only until Stop. The same holds for unit and
// bus.
board::Board* Simulator::board(std::string_view name) const {
  for (const auto& b : boards_) {
    if (b->config().name == name) return b.get();
  }
  return nullptr;
}

SimUnit* Simulator::unit(std::string_view name) const {
  for (const auto& u : units_) {
    if (u->config().name == name) return u.get();
  }
  return nullptr;
}

Bus* Simulator::bus(std::string_view name) const {
  // The map's std::less<> lets it search by string_view without building a string.
  const auto it = buses_.find(name);
  return it == buses_.end() ? nullptr : it->second.get();
}

}  // namespace kodr::sim
