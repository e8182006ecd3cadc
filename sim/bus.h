// Virtual CAN buses: every channel of a simulated board or unit that is connected to
// the bus is a node. A frame sent by one node reaches every other connected node of
// the same bus whose nominal bit rate matches, in send order.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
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
  // A frame from another node; the receiver stamps it with its own count of the time
  // in `frame.passed`. Called on the sender's thread while the bus is held: only queue
  // the frame here.
  virtual void OnFrame(const Frame& frame) = 0;
  // Several frames from one sender, one after the other, as OnFrame would take each.
  virtual void OnFrames(std::span<const Frame> frames) {
    for (const Frame& f : frames) OnFrame(f);
  }
};

enum class SendResult { kAcknowledged, kNotAcknowledged, kOffline };

class Bus {
 public:
  Bus(std::string name, TimingModel model);
  const std::string& name() const { return name_; }
  TimingModel model() const { return model_; }

  void Attach(Node* node);
  void Detach(Node* node);  // after it returns the bus never calls the node again

  // Puts one frame on the bus from `sender` and stamps it with the time its last bit
  // passed. kAcknowledged when at least one other online, non-monitor node with the
  // same nominal bit rate took it; kOffline (nothing sent) when the sender is offline or
  // a monitor. With the real timing model the frame starts once the bus is free and
  // the call returns when it has passed; with the instant model it passes at once, 1 µs
  // after the frame before it at the earliest, so stamps stay distinct and in bus order.
  SendResult Send(Node* sender, const Frame& frame);
  // With the instant model, when some node would acknowledge them: puts all the frames
  // on the bus in one go, stamped as Send would stamp them one after the other, and
  // returns their number. Otherwise sends nothing and returns 0; Send then takes them
  // one at a time (with the real model a batch must not keep other senders off the
  // bus for its whole length). Spares a batch the bus's and its receivers' locks and a
  // clock reading per frame.
  std::size_t SendAcknowledged(Node* sender, std::span<Frame> frames);

  // Time on the wire at the given rates (data 0: nominal throughout).
  static std::chrono::nanoseconds Duration(const Frame& frame, std::uint32_t nominalBitrate,
                                           std::uint32_t dataBitrate);

 private:
  using Clock = std::chrono::steady_clock;
  // A node other than the sender, online at the sender's nominal rate: it takes the frame.
  static bool Hears(const Node* node, const Node* sender, std::uint32_t bitrate);
  // The next instant-model frame's end, 1 µs after the last at the earliest; under mutex_.
  Clock::time_point PassInstantly(Clock::time_point now);

  std::string name_;
  TimingModel model_;
  std::mutex mutex_;  // serialises sends (one frame at a time on a bus) and membership
  std::vector<Node*> nodes_;
  Clock::time_point lastPassed_{};  // end of the last frame
  Clock::time_point letGo_{};       // when its sender got it back (real)
};

}  // namespace kodr::sim
