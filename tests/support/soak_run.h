// Accounting under load: frames that carry their sender and a sequence number, a tally
// per receiving channel that sorts every frame that did not arrive into lost-and-reported
// or lost-silently, and the soak run that drives boards and units on shared buses at
// full rate. The soak benchmark prints the run; a short run is a test of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kodr::soak {

// A frame of the accounting: standard identifier kIdBase + source, 8 data bytes holding
// the sequence number, the source and a mark.
constexpr std::uint32_t kIdBase = 0x100;
constexpr std::uint32_t kMaxSources = 0x600;

// Fills message k of the caller's arrays with frame `sequence` of `source`.
void Stamp(std::uint32_t* types, std::uint32_t* ids, std::uint16_t* lengths, std::uint8_t* data,
           std::size_t k, std::uint32_t source, std::uint32_t sequence);

// The frames one receiving channel took, counted against what every source sent.
class Tally {
 public:
  explicit Tally(std::size_t sources);

  // What one CanReceive delivered and returned. A board marks a gap in its receive FIFO
  // on the next frame (error code 20220); the unit path returns 20220 (records lost) or
  // 22016 (its stream lost) after the frames it delivered before the loss.
  void Take(std::uint32_t result, std::uint32_t count, const std::uint32_t* types,
            const std::uint32_t* ids, const std::uint16_t* lengths, const std::uint8_t* data,
            const std::uint32_t* errors);
  // True when the last frame of every source in `sent` (zero: none expected) arrived.
  bool Complete(const std::vector<std::uint64_t>& sent) const;

  struct Counts {
    std::uint64_t expected = 0;      // frames the sources sent
    std::uint64_t received = 0;      // frames that arrived, in order, once each
    std::uint64_t reportedLost = 0;  // frames missing where an overflow was reported
    std::uint64_t unreported = 0;    // frames missing with no report: lost silently
    std::uint64_t outOfOrder = 0;    // frames that came again or late
    std::uint64_t foreign = 0;       // frames no source sent
    std::uint64_t status = 0;        // elements that are no frames (status reports)
    std::uint64_t overflowReports = 0;
    // Every frame sent arrived or was reported lost, and nothing else arrived.
    bool Balanced() const {
      return expected == received + reportedLost && unreported == 0 && outOfOrder == 0 &&
             foreign == 0;
    }
  };
  // The counts once no more frames come: `sent[s]` frames of source s were sent (zero
  // for the sources this channel cannot hear).
  Counts Close(const std::vector<std::uint64_t>& sent) const;

 private:
  struct Source {
    std::uint64_t next = 0;     // sequence number expected next
    std::uint64_t reports = 0;  // overflow reports seen when its last frame arrived
  };
  void Frame(std::uint32_t source, std::uint64_t sequence);
  std::vector<Source> sources_;
  std::uint64_t reports_ = 0;
  Counts counts_;
};

struct ChannelReport {
  std::string name;  // device/channel
  std::uint64_t sent = 0;
  Tally::Counts counts;
  std::vector<std::string> errors;  // calls that failed while the frames flowed
};

struct Report {
  double seconds = 0;  // of full-rate traffic
  std::vector<ChannelReport> channels;
  bool Balanced() const;
};

// Boards CAN000 and CAN001 and the unit NET000 (at the process's own loopback address),
// channel 0 of each on one bus and channel 1 on another, every channel sending and
// receiving at full rate for `seconds`, each receiver looking away for a quarter of every
// second so that queues overflow; then the senders stop, each sends one last frame (so
// that a board's gap mark surfaces), and the receivers drain. Call once per process.
Report RunSoak(double seconds);

}  // namespace kodr::soak
