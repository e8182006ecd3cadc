// A unit as the library sees it through a faulty network: a TCP proxy on an address of
// its own that forwards every port of a unit to the real (simulated) one, and on command
// cuts an answer short, floods a connection with bytes, or resets every connection.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace kodr::test {

class FaultProxy {
 public:
  // Listens on `front` for each port and forwards to the same port of `back`.
  FaultProxy(const std::array<std::uint8_t, 4>& front, const std::array<std::uint8_t, 4>& back,
             const std::vector<std::uint16_t>& ports);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  bool listening() const { return listening_; }

  // What reaches the library from the unit on connections to `port`: everything, only
  // the next `bytes` bytes and then nothing (the rest is dropped: half an answer), or an
  // endless stream of `fill` bytes instead of the unit's.
  void Pass(std::uint16_t port);
  void Cut(std::uint16_t port, std::size_t bytes);
  void Flood(std::uint16_t port, std::uint8_t fill);
  // Closes every connection at once, as a unit that resets them does.
  void ResetAll();

  // Bytes the unit sent on connections to `port` that a cut dropped, and bytes of flood
  // sent to the library instead of the unit's: a test waits for these to see the fault
  // take effect.
  struct Traffic {
    std::uint64_t dropped = 0;
    std::uint64_t flooded = 0;
  };
  Traffic TrafficOf(std::uint16_t port);

 private:
  struct Mode {
    enum Kind { kPass, kCut, kFlood } kind = kPass;
    std::size_t left = 0;  // bytes still forwarded under kCut
    std::uint8_t fill = 0;
  };
  struct Link {
    platform::Socket library;
    platform::Socket unit;
    std::uint16_t port = 0;
    std::atomic<int> running{2};
    std::thread up;    // library to unit, always whole
    std::thread down;  // unit to library, as the port's mode says
    void End() {
      library.Shutdown();
      unit.Shutdown();
      --running;
    }
  };

  void Accept(platform::Socket& listener, std::uint16_t port);
  void Up(Link& link);
  void Down(Link& link);
  Mode ModeOf(std::uint16_t port);
  // How many of `n` bytes from the unit go on to the library under the port's mode.
  std::size_t Admit(std::uint16_t port, std::size_t n);

  const std::array<std::uint8_t, 4> back_;
  std::atomic<bool> stop_{false};
  bool listening_ = true;
  std::vector<platform::Socket> listeners_;
  std::vector<std::thread> acceptors_;
  std::mutex mutex_;
  std::map<std::uint16_t, Mode> modes_;
  std::map<std::uint16_t, Traffic> traffic_;
  std::list<std::unique_ptr<Link>> links_;
};

}  // namespace kodr::test
