// The simulated hardware of a run and the library's devices on it, as the fault tests,
// the soak and the benchmarks all use them: a simulator of the run's own with its
// registry, and devices opened and put on its buses. A call that fails throws a Failure
// naming it.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "sim/bus.h"
#include "sim/simulator.h"
#include "support/temp_dir.h"

namespace kodr::test {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws a Failure naming the call and the library's text unless `result` is 0.
void Require(std::uint32_t result, const std::string& what);
void Require(bool ok, const std::string& what);

// Board channels and unit channels all run at this rate, so the bus joins them.
constexpr std::uint32_t kBitrate = 125000;

// A simulator of the run's own, its registry in a temporary directory and the library
// pointed at it. Create it before the first library call.
class Hardware {
 public:
  explicit Hardware(const std::string& configText);
  ~Hardware();
  Hardware(const Hardware&) = delete;
  Hardware& operator=(const Hardware&) = delete;

  sim::Bus& bus(const std::string& name = "main") const;
  // The driver endpoint of a board, as the registry names it.
  std::string DevicePath(const std::string& board) const;
  // A path inside the run's temporary directory.
  std::string Path(const std::string& name) const { return dir_.Path(name); }

 private:
  TempDir dir_;
  std::unique_ptr<sim::Simulator> simulator_;
};

// Opens a device and puts a channel on the bus at kBitrate.
std::int16_t Open(const char* name);
void Connect(std::int16_t id, std::uint16_t channel, bool unit);

}  // namespace kodr::test
