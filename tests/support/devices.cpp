/*
 * Sets up a run in two halves. Hardware starts the simulator and points the library at it, then
 * Open yields the id that Connect takes to join a bus. Both report failure through Require, which
 * throws.
 */
#include "support/devices.h"

#include "kodr.h"
#include "support/sim_in_process.h"

namespace kodr::test {

namespace {

std::string Text(std::uint32_t code) {
  char text[KODR_TEXT_BUFFER];
  CanGetErrorString(code, text);
  return text;
}

}  // namespace

void Require(std::uint32_t result, const std::string& what) {
  if (result != KODR_SUCCESS) {
    throw Failure(what + ": " + std::to_string(result) + " " + Text(result));
  }
}

void Require(bool ok, const std::string& what) {
  if (!ok) throw Failure(what);
}

Hardware::Hardware(const std::string& configText) {
  const std::string runDir = dir_.Path("run");
  std::string error = StartSim(configText, runDir, simulator_);
  // The registry step is skipped once the simulator has failed, so the text thrown is that of the
  // first error.
  if (error.empty()) error = PointLibraryAt(configText, runDir, dir_.Path("registry.reg"));
  Require(error.empty(), error);
}

Hardware::~Hardware() {
  // Runs only after a constructor that did not throw, so simulator_ is set.
  simulator_->Stop();
}

sim::Bus& Hardware::bus(const std::string& name) const {
  sim::Bus* bus = simulator_->bus(name);
  Require(bus != nullptr, "no bus " + name);
  return *bus;
}

std::string Hardware::DevicePath(const std::string& board) const {
  for (const sim::BoardConfig& b : simulator_->config().boards) {
    if (b.name == board) return sim::BoardDevicePath(b, simulator_->runDir());
  }
  // Require throws here; the return below only satisfies the compiler.
  Require(false, "no board " + board);
  return {};
}

std::int16_t Open(const char* name) {
  std::int16_t id = -1;
  Require(CanInit(name, &id), std::string("CanInit ") + name);
  return id;
}

void Connect(std::int16_t id, std::uint16_t channel, bool unit) {
  // Each controller at 125 kbit/s with time quanta of its own clock.
  Require(unit ? CanSetCanTiming(id, channel, kBitrate, 11, 1, 4)
               : CanSetCanTiming(id, channel, kBitrate, 240, 80, 80),
          "CanSetCanTiming");
  Require(CanBusConnect(id, channel), "CanBusConnect");
}

}  // namespace kodr::test
