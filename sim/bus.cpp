#include "sim/bus.h"

#include <algorithm>
#include <thread>

namespace kodr::sim {

namespace {

// Worst case: one stuff bit after every four bits of a stuffed region.
constexpr std::uint32_t WithStuffing(std::uint32_t bits) {
  return bits + (bits - 1) / 4;
}

// Acknowledge slot and delimiter, end of frame and intermission: never stuffed.
constexpr std::uint32_t kTrailerBits = 2 + 7 + 3;

constexpr std::chrono::microseconds kBackToBack{1000};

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

WireBits Bus::CountBits(const Frame& frame) {
  const bool extended = (frame.type & protocol::type::kExtended) != 0;
  const std::uint32_t length = std::min<std::uint32_t>(frame.length, 64);
  if ((frame.type & protocol::type::kCanFd) == 0) {
    // Start of frame to the end of the CRC is stuffed; then the CRC delimiter.
    const std::uint32_t dataBits =
        (frame.type & protocol::type::kRemote) != 0 ? 0 : 8 * std::min(length, 8u);
    const std::uint32_t stuffed = (extended ? 54u : 34u) + dataBits;
    return {WithStuffing(stuffed) + 1 + kTrailerBits, 0};
  }
  // Arbitration: start of frame to the bit rate switch bit.
  const std::uint32_t arbitration = WithStuffing(extended ? 36u : 17u);
  // Data phase: error state, length code and data (dynamically stuffed), then the stuff
  // count and CRC with a fixed stuff bit every four bits, then the CRC delimiter.
  const std::uint32_t field = WithStuffing(1 + 4 + 8 * length);
  const std::uint32_t crc = 4 + (length <= 16 ? 17u : 21u);
  const std::uint32_t dataPhase = field + crc + (crc + 3) / 4 + 1;
  if ((frame.type & protocol::type::kBitRateSwitch) != 0)
    return {arbitration + kTrailerBits, dataPhase};
  return {arbitration + dataPhase + kTrailerBits, 0};
}

std::chrono::nanoseconds Bus::Duration(const Frame& frame, std::uint32_t nominalBitrate,
                                       std::uint32_t dataBitrate) {
  if (nominalBitrate == 0) return std::chrono::nanoseconds{0};
  const WireBits bits = CountBits(frame);
  const std::uint32_t dataRate = dataBitrate != 0 ? dataBitrate : nominalBitrate;
  const std::uint64_t ns = std::uint64_t{bits.nominal} * 1000000000ull / nominalBitrate +
                           std::uint64_t{bits.data} * 1000000000ull / dataRate;
  return std::chrono::nanoseconds{static_cast<std::int64_t>(ns)};
}

SendResult Bus::Send(Node* sender, const Frame& frame) {
  std::lock_guard lock(mutex_);
  if (!sender->Online() || sender->Monitor()) return SendResult::kOffline;
  const std::uint32_t bitrate = sender->NominalBitrate();
  if (model_ == TimingModel::kReal) {
    // A frame that follows the previous one closely starts at that one's end, so the
    // overshoot of each sleep does not add up over a burst.
    const auto now = std::chrono::steady_clock::now();
    const auto start = now - busyUntil_ < kBackToBack ? busyUntil_ : now;
    busyUntil_ = start + Duration(frame, bitrate, sender->DataBitrate());
    std::this_thread::sleep_until(busyUntil_);
  }
  bool acknowledged = false;
  for (Node* node : nodes_) {
    if (node == sender || !node->Online() || node->NominalBitrate() != bitrate) continue;
    node->OnFrame(frame);
    if (!node->Monitor()) acknowledged = true;
  }
  return acknowledged ? SendResult::kAcknowledged : SendResult::kNotAcknowledged;
}

}  // namespace kodr::sim
