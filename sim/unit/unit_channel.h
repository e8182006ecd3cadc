// One channel of a simulated unit: its blocks in the address space, its command
// semantics, its record queue for the stream and its transmit path, and its place on a
// virtual bus.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "protocol/unit_map.h"
#include "sim/bus.h"
#include "sim/unit/records.h"
#include "sim/unit/sim_unit.h"

namespace kodr::sim::unit {

enum class Block { kOpen, kCommand, kOwner };

class UnitChannel final : public Node {
 public:
  // An owner whose connections to the channel have all stayed closed for
  // `ownerGraceMs` has gone for good: the channel is freed.
  UnitChannel(Bus* bus, std::uint32_t ownerGraceMs);
  ~UnitChannel() override;
  UnitChannel(const UnitChannel&) = delete;
  UnitChannel& operator=(const UnitChannel&) = delete;

  // Power-up state, joined to the bus; time values count from `epoch`.
  void PowerUp(std::chrono::steady_clock::time_point epoch);
  // Wakes every waiting request; they answer at once from now on.
  void Interrupt();
  // Leaves the bus; call once no thread can reach the channel any more.
  void PowerDown();

  // A stream or send connection of the channel opens or closes.
  void ConnectionOpened();
  void ConnectionClosed();

  // Address space. `offset` and the span lie inside the block (checked by the caller).
  // A channel whose owner has gone for good is freed before either.
  void ReadBlock(Block block, std::size_t offset, std::span<std::uint8_t> out);
  // A command block write executes the command unless `forcedStatus` is nonzero, which
  // is stored as the refusal instead. Gives a transport result.
  std::uint16_t WriteBlock(Block block, std::size_t offset, std::span<const std::uint8_t> data,
                           std::uint32_t forcedStatus);
  // All five timing parameters written since power-up or the last channel reset.
  bool TimingCurrent() const;

  // TCP protocol.
  std::uint32_t Transmit(const Frame& frame, std::uint32_t remainingMs);
  void StartStream();
  // A stream request belongs to the stream of its arrival: the count of ended streams.
  std::uint64_t StreamEpoch() const;
  // The request of stream `epoch` has an answer other than an empty one due now.
  bool StreamAnswerDue(std::uint64_t epoch) const;
  // The answer to a stream request of `epoch`; records only while `askerWaits`.
  std::vector<std::uint8_t> StreamAnswer(std::uint64_t epoch, bool askerWaits);
  // `wake` runs, with the channel held (so it must only hand work on), whenever an
  // answer may have become due, until UnwatchStream with the token it gives.
  std::uint64_t WatchStream(std::function<void()> wake);
  void UnwatchStream(std::uint64_t token);

  // Faults.
  void ReportOverflow();
  void QueueStatusRecord(std::uint32_t classes, const std::array<std::uint8_t, 8>& details);
  void MalformNextAnswer(Malformation how);
  void OversizeNextAnswer(std::uint32_t records);
  void RefuseNextCommand(std::uint32_t command, std::uint32_t status);

  // Node.
  // Off the bus once its owner has gone for good, whether or not anyone has asked since.
  bool Online() const override;
  bool Monitor() const override { return monitor_; }
  std::uint32_t NominalBitrate() const override { return bitrate_; }
  void OnFrame(const Frame& frame) override;

 private:
  struct Executed {
    std::uint32_t parameter = 0;
    std::uint32_t value = 0;
    std::uint32_t status = kCommandAccepted;
  };
  Executed Execute(std::uint32_t command, std::uint32_t parameter, std::uint32_t value);
  Executed GetParameter(std::uint32_t parameter) const;
  Executed SetParameter(std::uint32_t parameter, std::uint32_t value);
  void ResetChannel();
  void EndStream();  // mutex_ held
  // A claimed owner whose connections have all stayed closed for the grace. mutex_ held.
  bool OwnerGone() const;
  // Wakes the transmits waiting for the channel and the stream's watchers. mutex_ held.
  void Changed();
  // Frees the channel of an owner gone for good: off the bus, stream ended, owner block
  // released. mutex_ held.
  void ExpireOwner();
  void SetTiming(std::size_t index, std::uint32_t value);
  void Enqueue(const Record& record);  // mutex_ held
  // Time value of a record: whole milliseconds since the epoch.
  std::uint32_t TimeAt(std::chrono::steady_clock::time_point when) const;
  std::uint32_t Now() const;
  void RaiseTransmitErrors();  // mutex_ held

  Bus* const bus_;
  const std::uint32_t ownerGraceMs_;

  std::atomic<bool> started_{false};
  std::atomic<bool> monitor_{false};
  std::atomic<std::uint32_t> bitrate_{0};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool interrupted_ = false;
  bool attached_ = false;
  std::chrono::steady_clock::time_point epoch_{};
  std::array<std::uint32_t, 5> timing_{};
  std::uint32_t timingWritten_ = 0;  // one bit per timing parameter
  std::uint32_t acceptanceMask_ = 0;
  std::uint32_t acceptanceCode_ = 0;
  bool streaming_ = false;
  std::uint64_t streamEnds_ = 0;  // counts EndStream calls
  std::uint64_t nextWatch_ = 1;
  std::map<std::uint64_t, std::function<void()>> watchers_;
  std::uint32_t transmitErrors_ = 0;
  std::uint32_t receiveErrors_ = 0;
  std::array<std::uint8_t, protocol::unit::ChannelOpenBlock::kSize> openBlock_{};
  std::array<std::uint8_t, protocol::unit::CommandBlock::kSize> commandBlock_{};
  std::array<std::uint8_t, protocol::unit::OwnerBlock::kSize> ownerBlock_{};
  int connections_ = 0;
  // Since when the channel has had no connection, or its owner block was last written
  // while it had none.
  std::uint64_t idleSinceMs_ = 0;
  std::deque<Record> queue_;
  bool reportOverflow_ = false;
  std::optional<Malformation> malformation_;
  std::uint32_t oversize_ = 0;
  struct Refusal {
    std::uint32_t command = 0;
    std::uint32_t status = 0;
  };
  std::optional<Refusal> refusal_;
};

}  // namespace kodr::sim::unit
