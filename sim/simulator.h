// The simulated hardware as one object: the buses, the boards with their driver
// endpoints and the network units of a configuration. Tests run it in-process; the
// kodr-sim program wraps it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "sim/board/board.h"
#include "sim/bus.h"
#include "sim/config.h"
#include "sim/unit/sim_unit.h"

namespace kodr::sim {

class Simulator {
 public:
  // Board endpoints without a configured socket path go below `runDir`.
  Simulator(Config config, std::string runDir);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Makes the run directory (private to this user) and locks it, then brings every bus,
  // board and unit up. False with a message when something cannot start, also when the
  // run directory is not private or another simulator holds it; nothing is left running
  // then, and another simulator's sockets are not touched.
  bool Start(std::string* error);
  // Stops every board and unit (their threads joined, their sockets closed and removed)
  // and lets go of the run directory.
  void Stop();

  const Config& config() const { return config_; }
  const std::string& runDir() const { return runDir_; }

  // By configured name, for fault injection; null when there is none (or not started).
  board::Board* board(std::string_view name) const;
  SimUnit* unit(std::string_view name) const;
  Bus* bus(std::string_view name) const;

 private:
  // Each of Start's steps; false and why in `error` when it fails.
  bool TakeRunDirectory(std::string* error);
  bool StartDevices(std::string* error);
  // The buses of a device's channels, when each names a known bus.
  std::optional<std::vector<Bus*>> ChannelBuses(const std::string& device, int channels,
                                                const std::vector<std::string>& names,
                                                std::string* error) const;

  Config config_;
  std::string runDir_;
  std::optional<platform::FileLock> runDirLock_;
  std::map<std::string, std::unique_ptr<Bus>, std::less<>> buses_;
  std::vector<std::unique_ptr<board::Board>> boards_;
  std::vector<std::unique_ptr<SimUnit>> units_;
};

// The endpoint path of a board: its configured socket, else <runDir>/<NAME>.sock.
std::string BoardSocketPath(const BoardConfig& board, std::string_view runDir);
// The device path the registry names: the TCP form when the board serves TCP, else its
// socket path.
std::string BoardDevicePath(const BoardConfig& board, std::string_view runDir);

// The lock file in a run directory that a running simulator holds.
inline constexpr std::string_view kRunDirLockName = "kodr-sim.lock";

// $XDG_RUNTIME_DIR/kodr-sim, else a directory of the user's own below /tmp.
std::string DefaultRunDirectory();

}  // namespace kodr::sim
