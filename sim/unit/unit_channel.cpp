/*
 * Plays one channel of a simulated unit as a state machine driven from three sides. Block writes
 * execute commands that start, stop, configure or reset it, the bus hands in frames, and
 * connections transmit and collect records. Accepted frames and status records go into one queue,
 * which StreamAnswer drains once StartStream has run. Stops, resets and stream ends go through
 * Changed, which wakes waiting transmits and stream watchers to look at the state again. The state
 * is shared under mutex_, which is released around calls to the bus because the bus calls back
 * into the channel. PowerUp comes first; Interrupt releases waiting requests before PowerDown
 * leaves the bus.
 */
#include "sim/unit/unit_channel.h"

#include <algorithm>
#include <chrono>

#include "platform/system.h"
#include "protocol/bytes.h"
#include "protocol/rnx_frame.h"

namespace kodr::sim::unit {

namespace {

namespace um = protocol::unit;
using protocol::Get;
using protocol::Put;

// Both bounds are inclusive. A rule's position in the table is also its index in timing_ and its
// bit in timingWritten_, so the table and those two must stay in step.
struct TimingRule {
  std::uint32_t parameter;
  std::uint32_t min;
  std::uint32_t max;
  std::uint32_t powerUp;
};

// The controller's own limits; time segment 1 travels as two halves of 1 to 8 each.
constexpr std::array<TimingRule, 5> kTimingRules{{
    {um::kBitrate, 5000, 1000000, 125000},
    {um::kTseg1First, 1, 8, 6},
    {um::kTseg1Second, 1, 8, 5},
    {um::kTseg2, 1, 8, 4},
    {um::kSjw, 1, 4, 1},
}};
// One bit per rule: five rules give (1 << 5) - 1 = 31, the value of timingWritten_ once each
// parameter has been set.
constexpr std::uint32_t kAllTimingWritten = (1u << kTimingRules.size()) - 1;

constexpr std::uint32_t kErrorPassiveLimit = 128;
constexpr std::uint32_t kTransmitErrorStep = 8;
constexpr std::uint32_t kStatusErrorActive = 0;
constexpr std::uint32_t kStatusErrorPassive = 1;
constexpr std::uint32_t kStatusClassBusState = 0x08;
constexpr std::uint8_t kBusStateErrorPassive = 0x02;  // detail byte d2
constexpr auto kRetryPause = std::chrono::milliseconds(5);

// Released owner block as the unit powers up.
constexpr std::uint32_t kOwnerIdleWord = 60000;

void ReleaseOwnerBlock(std::span<std::uint8_t, um::OwnerBlock::kSize> block) {
  std::fill(block.begin(), block.end(), std::uint8_t{0});
  Put<um::OwnerBlock::Word2>(block, kOwnerIdleWord);
  Put<um::OwnerBlock::Word3>(block, kOwnerIdleWord);
}

std::optional<std::size_t> TimingIndex(std::uint32_t parameter) {
  for (std::size_t i = 0; i < kTimingRules.size(); ++i) {
    if (kTimingRules[i].parameter == parameter) return i;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> MalformedAnswer(Malformation how) {
  if (how == Malformation::kShort) return std::vector<std::uint8_t>(10, 0xEE);
  Record garbage;
  garbage.kind = 0xDEADBEEF;
  garbage.flags = 0xBE00;  // neither the overflow nor the extended bit
  garbage.time = 0xFFFFFFFF;
  garbage.lengthField = 0xFFFFFFFF;
  garbage.idWord = 0x1ABCDEF0;
  garbage.data.fill(0xA5);
  return EncodeStreamAnswer(std::span<const Record>(&garbage, 1));
}

}  // namespace

UnitChannel::UnitChannel(Bus* bus, std::uint32_t ownerGraceMs)
    : bus_(bus), ownerGraceMs_(ownerGraceMs) {}

UnitChannel::~UnitChannel() {
  PowerDown();
}

// Resets everything a previous run left in the blocks, stream and pending answer faults. The
// attached_ flag keeps a second call from joining the bus twice, and Attach runs after the lock is
// released because Online and OnFrame take mutex_ themselves.
void UnitChannel::PowerUp(std::chrono::steady_clock::time_point epoch) {
  {
    std::lock_guard lock(mutex_);
    ResetChannel();
    epoch_ = epoch;
    interrupted_ = false;
    commandBlock_.fill(0);
    ReleaseOwnerBlock(ownerBlock_);
    idleSinceMs_ = platform::MonotonicMs();
    malformation_.reset();
    oversize_ = 0;
    if (attached_ || bus_ == nullptr) return;
    attached_ = true;
  }
  bus_->Attach(this);
}

// The flag stays set until the next PowerUp, so later transmits also give kTransmitNotOnBus and
// later stream answers carry no queued records.
void UnitChannel::Interrupt() {
  std::lock_guard lock(mutex_);
  interrupted_ = true;
  Changed();
}

// Clearing started_ first makes OnFrame and Online turn the bus away before the channel is
// detached. The destructor calls this again after an explicit call; attached_ is false by then, so
// Detach runs once.
void UnitChannel::PowerDown() {
  started_ = false;
  {
    std::lock_guard lock(mutex_);
    if (!attached_) return;
    attached_ = false;
  }
  bus_->Detach(this);
}

void UnitChannel::ConnectionOpened() {
  std::lock_guard lock(mutex_);
  ++connections_;
}

// Only the close of the last connection starts the grace, so each close must pair with one
// ConnectionOpened or the count never returns to zero at the right moment.
void UnitChannel::ConnectionClosed() {
  std::lock_guard lock(mutex_);
  if (--connections_ == 0) idleSinceMs_ = platform::MonotonicMs();
}

// A released block has process id and tag 0 and so never counts as gone, which makes expiry happen
// once per claim. With a grace of 2000, a last close at 10000 leaves the owner in place until
// 11999 and gone from 12000. Needs mutex_ held.
bool UnitChannel::OwnerGone() const {
  const bool owned = Get<um::OwnerBlock::ProcessId>(ownerBlock_) != 0 ||
                     Get<um::OwnerBlock::Tag>(ownerBlock_) != 0;
  return owned && connections_ == 0 && platform::MonotonicMs() - idleSinceMs_ >= ownerGraceMs_;
}

// Only reports the expiry and changes nothing; the channel is actually freed by the next ReadBlock
// or WriteBlock.
bool UnitChannel::Online() const {
  if (!started_) return false;
  std::lock_guard lock(mutex_);
  return !OwnerGone();
}

// Timing, acceptance and error counters keep their values. Clearing started_ is what lets the next
// user set the timing, which SetParameter refuses while the channel is on the bus.
void UnitChannel::ExpireOwner() {
  if (!OwnerGone()) return;
  // As the owner's disconnect would: off the bus, stream ended, block released.
  started_ = false;
  EndStream();
  ReleaseOwnerBlock(ownerBlock_);
  Changed();
}

void UnitChannel::ReadBlock(Block block, std::size_t offset, std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex_);
  ExpireOwner();
  std::span<const std::uint8_t> source = ownerBlock_;
  if (block == Block::kOpen) source = openBlock_;
  if (block == Block::kCommand) source = commandBlock_;
  std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
}

// Open and owner blocks may be written in pieces, while a command block is executed and then
// overwritten with its outcome, which the peer reads back. The transport result tells only whether
// the write was taken; a refused command still gives kOk and shows its refusal in the block's
// status word.
std::uint16_t UnitChannel::WriteBlock(Block block, std::size_t offset,
                                      std::span<const std::uint8_t> data,
                                      std::uint32_t forcedStatus) {
  std::lock_guard lock(mutex_);
  // Whatever is asked of a channel whose owner's grace has run out finds it freed.
  ExpireOwner();
  const auto at = static_cast<std::ptrdiff_t>(offset);
  switch (block) {
    case Block::kOpen:
      std::copy(data.begin(), data.end(), openBlock_.begin() + at);
      monitor_ = Get<um::ChannelOpenBlock::MonitorMode>(openBlock_) != 0;
      return protocol::rnx::kOk;
    case Block::kOwner:
      std::copy(data.begin(), data.end(), ownerBlock_.begin() + at);
      // A claim made without connections gets its whole grace from now.
      if (connections_ == 0) idleSinceMs_ = platform::MonotonicMs();
      return protocol::rnx::kOk;
    case Block::kCommand:
      break;
  }
  // A command is one whole block; a piece of one would execute half a request.
  if (offset != 0 || data.size() != commandBlock_.size()) return protocol::rnx::kLength;
  const auto command = static_cast<std::uint32_t>(Get<um::CommandBlock::Command>(data));
  const auto parameter = static_cast<std::uint32_t>(Get<um::CommandBlock::Parameter>(data));
  const auto value = static_cast<std::uint32_t>(Get<um::CommandBlock::Value>(data));
  Executed done{parameter, value, forcedStatus};
  // A forced status goes first and leaves a pending refusal in place for a later command. The
  // refusal is used up only by the command it names; other commands execute normally meanwhile.
  if (forcedStatus == 0 && refusal_ && refusal_->command == command) {
    done.status = refusal_->status;
    refusal_.reset();
  } else if (forcedStatus == 0) {
    done = Execute(command, parameter, value);
  }
  // Answers replace the request's own words: reading the bitrate after power-up stores 125000 as
  // the value with status 0.
  Put<um::CommandBlock::Command>(commandBlock_, command);
  Put<um::CommandBlock::Parameter>(commandBlock_, done.parameter);
  Put<um::CommandBlock::Value>(commandBlock_, done.value);
  Put<um::CommandBlock::Status>(commandBlock_, done.status);
  return protocol::rnx::kOk;
}

bool UnitChannel::TimingCurrent() const {
  std::lock_guard lock(mutex_);
  return timingWritten_ == kAllTimingWritten;
}

// Parameter and acceptance commands return directly, since no waiting request depends on them.
// Those that break out change whether the channel runs or streams, so they fall through to
// Changed. Needs mutex_ held.
UnitChannel::Executed UnitChannel::Execute(std::uint32_t command, std::uint32_t parameter,
                                           std::uint32_t value) {
  switch (command) {
    case um::kGetParameter:
      return GetParameter(parameter);
    case um::kSetParameter:
      return SetParameter(parameter, value);
    case um::kSetAcceptance:
      acceptanceMask_ = parameter;
      acceptanceCode_ = value;
      return {parameter, value, kCommandAccepted};
    case um::kGetAcceptance:
      return {acceptanceMask_, acceptanceCode_, kCommandAccepted};
    case um::kStart:
      started_ = true;
      break;
    case um::kStop:
      started_ = false;
      break;
    case um::kRelease:
      EndStream();
      break;
    case um::kResetChannel:
      ResetChannel();
      break;
    default:
      return {parameter, value, kCommandUnknown};
  }
  Changed();
  return {parameter, value, kCommandAccepted};
}

UnitChannel::Executed UnitChannel::GetParameter(std::uint32_t parameter) const {
  if (const auto index = TimingIndex(parameter)) return {parameter, timing_[*index]};
  switch (parameter) {
    case um::kChannelStatus: {
      const bool passive =
          transmitErrors_ >= kErrorPassiveLimit || receiveErrors_ >= kErrorPassiveLimit;
      return {parameter, passive ? kStatusErrorPassive : kStatusErrorActive};
    }
    case um::kErrorCounters:
      // Transmit errors take the upper half and receive errors the lower: 128 and 0 read as
      // 0x00800000.
      return {parameter, (transmitErrors_ << 16) | receiveErrors_};
    default:
      return {parameter, 0, kCommandUnknownParameter};
  }
}

// The checks run in a fixed order, so an out-of-range value on a started channel reports
// kCommandBusOn, not kCommandOutOfRange. A refused set leaves both the timing and its written bit
// unchanged.
UnitChannel::Executed UnitChannel::SetParameter(std::uint32_t parameter, std::uint32_t value) {
  const auto index = TimingIndex(parameter);
  if (!index) return {parameter, value, kCommandUnknownParameter};
  if (started_) return {parameter, value, kCommandBusOn};
  const TimingRule& rule = kTimingRules[*index];
  if (value < rule.min || value > rule.max) return {parameter, value, kCommandOutOfRange};
  SetTiming(*index, value);
  return {parameter, value, kCommandAccepted};
}

void UnitChannel::SetTiming(std::size_t index, std::uint32_t value) {
  timing_[index] = value;
  timingWritten_ |= 1u << index;
  // The bitrate is copied into an atomic so that NominalBitrate can be read without mutex_.
  if (kTimingRules[index].parameter == um::kBitrate) bitrate_ = value;
}

void UnitChannel::ResetChannel() {
  for (std::size_t i = 0; i < kTimingRules.size(); ++i) SetTiming(i, kTimingRules[i].powerUp);
  // Must follow the loop, because SetTiming marks each parameter as written. Power-up values would
  // otherwise make TimingCurrent true before a peer has set anything.
  timingWritten_ = 0;
  acceptanceMask_ = 0;
  acceptanceCode_ = 0;
  started_ = false;
  monitor_ = false;
  EndStream();
  transmitErrors_ = 0;
  receiveErrors_ = 0;
  openBlock_.fill(0);
  Changed();
}

// The count rises even when no stream was running, so a request held since before this call no
// longer matches its epoch and is answered empty. A pending malformed or oversized answer
// survives.
void UnitChannel::EndStream() {
  streaming_ = false;
  ++streamEnds_;
  queue_.clear();
  reportOverflow_ = false;
}

std::uint32_t UnitChannel::TimeAt(std::chrono::steady_clock::time_point when) const {
  const auto elapsed = std::max(when - epoch_, std::chrono::steady_clock::duration::zero());
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::uint32_t UnitChannel::Now() const {
  return TimeAt(std::chrono::steady_clock::now());
}

// A full queue drops the new record and keeps the older ones. The loss is remembered as a flag, so
// many lost records lead to one overflow record. Records are queued before the stream starts too.
void UnitChannel::Enqueue(const Record& record) {
  if (queue_.size() >= SimUnit::kQueueLimit) {
    reportOverflow_ = true;
    return;
  }
  queue_.push_back(record);
}

// From 0 the limit is reached at the 16th failure in a row (16 * 8 = 128), and further failures
// return early without another status record. After one success the counter is 127, so the next
// failure is capped at 128 again and queues a new record.
void UnitChannel::RaiseTransmitErrors() {
  if (transmitErrors_ >= kErrorPassiveLimit) return;
  transmitErrors_ = std::min(transmitErrors_ + kTransmitErrorStep, kErrorPassiveLimit);
  if (transmitErrors_ == kErrorPassiveLimit) {
    std::array<std::uint8_t, 8> details{};
    details[2] = kBusStateErrorPassive;
    Enqueue(StatusRecord(kStatusClassBusState, details, Now()));
    Changed();
  }
}

// At least one attempt is made, even with remainingMs 0. If sending takes no time, 12 ms allow
// attempts at about 0, 5, 10 and 12 ms, the last pause being cut to the deadline. Without a bus
// each attempt counts as unacknowledged. The state is checked anew before each attempt, as it can
// change while the lock is released.
std::uint32_t UnitChannel::Transmit(const Frame& frame, std::uint32_t remainingMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(remainingMs);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (interrupted_ || !started_) return kTransmitNotOnBus;
      if (monitor_) return kTransmitListenOnly;
    }
    // Never hold the channel while on the bus: the bus calls other nodes back.
    const SendResult sent =
        bus_ != nullptr ? bus_->Send(this, frame) : SendResult::kNotAcknowledged;
    std::unique_lock lock(mutex_);
    if (sent == SendResult::kAcknowledged) {
      if (transmitErrors_ > 0) --transmitErrors_;
      return kTransmitSent;
    }
    if (sent == SendResult::kOffline) return kTransmitNotOnBus;
    RaiseTransmitErrors();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return kTransmitNotAcknowledged;
    // The wait releases mutex_, so commands and frames get through between attempts, and a stop or
    // interrupt ends the pause at once.
    if (changed_.wait_until(lock, std::min(now + kRetryPause, deadline),
                            [&] { return interrupted_ || !started_; })) {
      return kTransmitNotOnBus;
    }
  }
}

void UnitChannel::StartStream() {
  std::lock_guard lock(mutex_);
  streaming_ = true;
  Changed();
}

// Watchers run under mutex_, which is not recursive: one that called back into the channel would
// deadlock.
void UnitChannel::Changed() {
  changed_.notify_all();
  for (const auto& [token, wake] : watchers_) wake();
}

std::uint64_t UnitChannel::StreamEpoch() const {
  std::lock_guard lock(mutex_);
  return streamEnds_;
}

// Queued records and a reported overflow count only while streaming; an interrupt, an ended stream
// or a pending answer fault makes even a request without a running stream due.
bool UnitChannel::StreamAnswerDue(std::uint64_t epoch) const {
  std::lock_guard lock(mutex_);
  return interrupted_ || streamEnds_ != epoch || malformation_ || oversize_ != 0 ||
         (streaming_ && (reportOverflow_ || !queue_.empty()));
}

std::uint64_t UnitChannel::WatchStream(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  const std::uint64_t token = nextWatch_++;
  watchers_.emplace(token, std::move(wake));
  return token;
}

// Taking mutex_ means no wake is running on another thread when this returns, and none follows, so
// what the callback refers to may then be destroyed.
void UnitChannel::UnwatchStream(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  watchers_.erase(token);
}

// Answer faults come first and ignore stream state, epoch and asker. When both are pending, the
// malformed answer goes out first and the oversized one stays for the next request. Otherwise an
// answer with 0 records is a normal result, and records not handed out stay queued.
std::vector<std::uint8_t> UnitChannel::StreamAnswer(std::uint64_t epoch, bool askerWaits) {
  std::lock_guard lock(mutex_);
  if (malformation_) {
    const Malformation how = *malformation_;
    malformation_.reset();
    return MalformedAnswer(how);
  }
  std::vector<Record> records;
  if (oversize_ != 0) {
    for (std::uint32_t i = 0; i < oversize_; ++i) {
      Frame frame;
      // Identifiers stay within 11 bits and start over, so record 2048 has identifier 0 again. The
      // real queue is left alone and kMaxRecords does not apply here.
      frame.id = i & 0x7FF;
      records.push_back(FrameRecord(frame, Now()));
    }
    oversize_ = 0;
    return EncodeStreamAnswer(records);
  }
  // A request held when its stream ended came on a connection of that stream, which is
  // gone or about to go: the records of a stream started after it are not its to take.
  // Nor are they for an asker that has closed its connection, or sent more without
  // waiting: whatever it was read before that, it no longer waits for this answer.
  if (streaming_ && !interrupted_ && streamEnds_ == epoch && askerWaits) {
    if (reportOverflow_) {
      records.push_back(OverflowRecord(Now()));
      reportOverflow_ = false;
    }
    // An overflow record added above counts towards kMaxRecords, leaving room for one queued
    // record fewer.
    while (records.size() < protocol::stream::StreamAnswer::kMaxRecords && !queue_.empty()) {
      records.push_back(queue_.front());
      queue_.pop_front();
    }
  }
  return EncodeStreamAnswer(records);
}

void UnitChannel::ReportOverflow() {
  std::lock_guard lock(mutex_);
  reportOverflow_ = true;
  Changed();
}

// Skips the acceptance filter and works on a stopped channel, but a full queue still drops the
// record and reports an overflow.
void UnitChannel::QueueStatusRecord(std::uint32_t classes,
                                    const std::array<std::uint8_t, 8>& details) {
  std::lock_guard lock(mutex_);
  Enqueue(StatusRecord(classes, details, Now()));
  Changed();
}

void UnitChannel::MalformNextAnswer(Malformation how) {
  std::lock_guard lock(mutex_);
  malformation_ = how;
  Changed();
}

void UnitChannel::OversizeNextAnswer(std::uint32_t records) {
  std::lock_guard lock(mutex_);
  oversize_ = records;
  Changed();
}

// Holds one refusal at a time: a second call before the first has been used replaces it.
void UnitChannel::RefuseNextCommand(std::uint32_t command, std::uint32_t status) {
  std::lock_guard lock(mutex_);
  refusal_ = Refusal{command, status};
}

void UnitChannel::OnFrame(const Frame& frame) {
  // A classic CAN controller takes no CAN FD frames.
  if (!started_ || (frame.type & protocol::type::kCanFd) != 0) return;
  std::lock_guard lock(mutex_);
  // Checked again under the lock because a stop or reset may have run while this thread waited for
  // it; the frame would otherwise enter a queue just emptied.
  if (!started_) return;
  const std::uint32_t word = IdWord(frame);
  // Only bits set in the mask are compared, and mask 0 lets everything through. With mask 0x7F0
  // and code 0x120, word 0x125 passes and 0x135 does not.
  if ((word & acceptanceMask_) != (acceptanceCode_ & acceptanceMask_)) return;
  // Stamped with the moment the frame passed the bus, not the moment of queueing, so waiting for
  // the lock does not shift its time.
  Enqueue(FrameRecord(frame, TimeAt(frame.passed)));
  Changed();
}

}  // namespace kodr::sim::unit
