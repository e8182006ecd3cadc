// kodr devices and channels through the library's public interface, for the command-line
// tools. Every refusal becomes a Refused error that names the call, the channel and the
// library's own text for the result code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kodr.h"
#include "tools/channel_timing.h"
#include "tools/frame_text.h"

namespace kodr::tools {

class Refused : public std::runtime_error {
 public:
  // `causes`: what the tool found out beyond the code, a line each.
  Refused(std::string_view call, std::string_view where, std::uint32_t code,
          const std::vector<std::string>& causes = {});
  std::uint32_t code() const { return code_; }

 private:
  std::uint32_t code_;
};

// Throws Refused unless `code` is 0.
void Check(std::string_view call, std::string_view where, std::uint32_t code);

// One CanInit of a device, closed with CanExit. A refused CanInit says why it can, from
// the registry file, the device's driver or address and the transport library.
class Device {
 public:
  explicit Device(std::string name);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& name() const { return name_; }
  std::int16_t id() const { return id_; }
  std::uint16_t channels() const { return channels_; }
  // Boards have a CAN FD controller and count microseconds; units count nanoseconds.
  bool board() const { return board_; }
  std::uint64_t ticksPerMicrosecond() const { return board_ ? 1 : 1000; }

 private:
  std::string name_;
  std::int16_t id_ = -1;
  std::uint16_t channels_ = 0;
  bool board_ = false;
};

// A channel of an open device on the bus for the lifetime of the object, with the timing
// `timing` asks for set before it connects.
class Connection {
 public:
  Connection(const Device& device, std::uint16_t channel, const TimingRequest& timing = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const Device& device() const { return device_; }
  std::uint16_t channel() const { return channel_; }
  const std::string& where() const { return where_; }

  // A transmit that no node acknowledged in time says so, with the channel's bit rate.
  void Transmit(const Frame& frame) const;
  struct Status {
    std::int16_t state = 0;  // 0 error active, 1 error passive, 2 bus off
    std::int16_t transmitErrors = 0;
    std::int16_t receiveErrors = 0;
  };
  // Throws Refused when the device no longer answers for the channel.
  Status CheckStatus() const;
  // The bit rate, and for a CAN FD controller the data bit rate (0 otherwise).
  std::pair<std::uint32_t, std::uint32_t> BitRates() const;

 private:
  const Device& device_;
  std::uint16_t channel_;
  std::string where_;  // "CAN000:1"
};

struct Received {
  Frame frame;
  std::optional<std::uint64_t> tick;  // none for a loss the library reports by itself
};

// Receive arrays for one channel, used by one thread at a time.
class Receiver {
 public:
  // Everything the channel holds now; device error codes become error frames, placed
  // before the frame that carried them.
  std::vector<Received> TakeAll(const Connection& connection);

 private:
  void Convert(std::uint32_t count, std::vector<Received>& out) const;

  std::array<std::uint32_t, KODR_MAX_RECEIVE> types_{};
  std::array<std::uint32_t, KODR_MAX_RECEIVE> ids_{};
  std::array<std::uint16_t, KODR_MAX_RECEIVE> lengths_{};
  std::array<std::uint8_t, std::size_t{KODR_MAX_RECEIVE} * KODR_DATA_SLOT> data_{};
  std::array<std::uint32_t, KODR_MAX_RECEIVE> errors_{};
  std::array<std::uint64_t, KODR_MAX_RECEIVE> ticks_{};
};

}  // namespace kodr::tools
