// Virtual CAN buses: every channel of a simulated board or unit that is connected to
// the bus is a node. A frame sent by one node reaches every other connected node of
// the same bus whose nominal bit rate matches, in send order.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/frame.h"

namespace kodr::sim {

enum class TimingModel { kInstant, kReal };

// A channel as the bus sees it. Implemented by the board and unit channels.
class Node {
 public:
  virtual ~Node() = default;
  // Connected to the bus (bus on) right now.
  virtual bool Online() const = 0;
  // Listen-only: receives, never acknowledges, never transmits.
  virtual bool Monitor() const = 0;
  virtual std::uint32_t NominalBitrate() const = 0;
  // Bit rate of the CAN FD data phase; 0 when the node has none, and then a frame with
  // bit rate switch takes the nominal rate throughout.
  virtual std::uint32_t DataBitrate() const { return 0; }
  // A frame from another node; the receiver stamps it with its own tick count.
  // Called on the sender's thread while the bus is held: only queue the frame here.
  virtual void OnFrame(const Frame& frame) = 0;
};

enum class SendResult { kAcknowledged, kNotAcknowledged, kOffline };

// Bits of a frame on the wire, stuff bits included (worst case estimate), split by the
// rate they go at: a CAN FD frame with bit rate switch sends its data phase (from the
// error state bit to the CRC delimiter) at the data bit rate.
struct WireBits {
  std::uint32_t nominal = 0;
  std::uint32_t data = 0;
};

class Bus {
 public:
  Bus(std::string name, TimingModel model);
  const std::string& name() const { return name_; }
  TimingModel model() const { return model_; }

  void Attach(Node* node);
  void Detach(Node* node);  // after it returns the bus never calls the node again

  // Puts one frame on the bus from `sender`. kAcknowledged when at least one other
  // online, non-monitor node with the same nominal bit rate took it; kOffline (nothing
  // sent) when the sender is offline or a monitor. With the real timing model the call
  // takes the frame's duration on the wire.
  SendResult Send(Node* sender, const Frame& frame);

  static WireBits CountBits(const Frame& frame);
  // Bits of the frame on the wire, stuff bits included (worst case estimate).
  static std::uint32_t FrameBits(const Frame& frame) {
    const WireBits bits = CountBits(frame);
    return bits.nominal + bits.data;
  }
  // Time on the wire at the given rates (data 0: nominal throughout).
  static std::chrono::nanoseconds Duration(const Frame& frame, std::uint32_t nominalBitrate,
                                           std::uint32_t dataBitrate);

 private:
  std::string name_;
  TimingModel model_;
  std::mutex mutex_;  // serialises sends (one frame at a time on a bus) and membership
  std::vector<Node*> nodes_;
  std::chrono::steady_clock::time_point busyUntil_{};  // end of the last frame (real model)
};

}  // namespace kodr::sim
