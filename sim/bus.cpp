#include "sim/bus.h"

#include <algorithm>
#include <thread>

#include "protocol/frame_bits.h"

namespace kodr::sim {

namespace {

// A frame handed over this soon after the frame before it was let go was waiting behind
// it (its sender's next, or another sender's held up by it): it follows that frame
// without a gap. The bus is so paced by the frames' own end times, however late a sleep
// wakes up; a frame that finds its time already past goes out at once until the bus has
// caught up.
constexpr std::chrono::microseconds kBackToBack{1000};
// Instant frames take no time, yet their stamps must be distinct and in bus order.
constexpr std::chrono::microseconds kInstantSpacing{1};

}  // namespace

Bus::Bus(std::string name, TimingModel model) : name_(std::move(name)), model_(model) {}

void Bus::Attach(Node* node) {
  std::lock_guard lock(mutex_);
  if (std::find(nodes_.begin(), nodes_.end(), node) == nodes_.end()) nodes_.push_back(node);
}

void Bus::Detach(Node* node) {
  std::lock_guard lock(mutex_);
  std::erase(nodes_, node);
}

std::chrono::nanoseconds Bus::Duration(const Frame& frame, std::uint32_t nominalBitrate,
                                       std::uint32_t dataBitrate) {
  const protocol::WireBits bits = protocol::CountWireBits(
      frame.type, frame.id, frame.length,
      std::span(frame.data).first(std::min<std::size_t>(frame.length, frame.data.size())));
  return std::chrono::nanoseconds{
      static_cast<std::int64_t>(protocol::WireNanos(bits, nominalBitrate, dataBitrate))};
}

bool Bus::Hears(const Node* node, const Node* sender, std::uint32_t bitrate) {
  return node != sender && node->Online() && node->NominalBitrate() == bitrate;
}

Bus::Clock::time_point Bus::PassInstantly(Clock::time_point now) {
  lastPassed_ = std::max(now, lastPassed_ + kInstantSpacing);
  return lastPassed_;
}

std::size_t Bus::SendAcknowledged(Node* sender, std::span<Frame> frames) {
  if (model_ != TimingModel::kInstant || frames.empty()) return 0;
  std::lock_guard lock(mutex_);
  if (!sender->Online() || sender->Monitor()) return 0;
  const std::uint32_t bitrate = sender->NominalBitrate();
  if (std::none_of(nodes_.begin(), nodes_.end(),
                   [&](const Node* n) { return Hears(n, sender, bitrate) && !n->Monitor(); })) {
    return 0;
  }
  const auto now = Clock::now();
  for (Frame& f : frames) f.passed = PassInstantly(now);
  for (Node* node : nodes_) {
    if (Hears(node, sender, bitrate)) node->OnFrames(frames);
  }
  return frames.size();
}

SendResult Bus::Send(Node* sender, const Frame& frame) {
  std::lock_guard lock(mutex_);
  if (!sender->Online() || sender->Monitor()) return SendResult::kOffline;
  const std::uint32_t bitrate = sender->NominalBitrate();
  const auto now = Clock::now();
  Frame stamped = frame;
  if (model_ == TimingModel::kReal) {
    const auto start = now - letGo_ < kBackToBack ? lastPassed_ : std::max(now, lastPassed_);
    lastPassed_ = start + Duration(frame, bitrate, sender->DataBitrate());
    std::this_thread::sleep_until(lastPassed_);
    letGo_ = Clock::now();
  } else {
    PassInstantly(now);
  }
  stamped.passed = lastPassed_;
  bool acknowledged = false;
  for (Node* node : nodes_) {
    if (!Hears(node, sender, bitrate)) continue;
    node->OnFrame(stamped);
    if (!node->Monitor()) acknowledged = true;
  }
  return acknowledged ? SendResult::kAcknowledged : SendResult::kNotAcknowledged;
}

}  // namespace kodr::sim
