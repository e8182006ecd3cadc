// The unit side of CanBusConnect, CanBusDisconnect and CanResetDevice: claiming a
// channel, its two TCP connections, receive ring, mutexes and stream thread, the stream
// start, and giving all of it back.
#include "dll/unit/bus_connection.h"

#include <algorithm>
#include <new>
#include <optional>

#include "dll/device_locks.h"
#include "dll/unit/channel_sockets.h"
#include "dll/unit/checks.h"
#include "dll/unit/command.h"
#include "dll/unit/configuration.h"
#include "dll/unit/deadline.h"
#include "dll/unit/named_mutexes.h"
#include "dll/unit/stream_thread.h"
#include "dll/unit/transport.h"
#include "dll/unit/unit_device.h"
#include "kodr.h"
#include "platform/named_mutex.h"
#include "platform/system.h"
#include "protocol/unit_map.h"

namespace kodr::unit {

namespace {

namespace map = protocol::unit;
namespace stream = protocol::stream;

constexpr std::int64_t kStreamStartMs = 7000;
constexpr int kFailedReceives = 4;
// A stream start answer announcing more than this is not read out; the drain before the
// next request on the socket discards what arrives of it.
constexpr std::uint64_t kMaxDiscard = 65536;
// How long a connect, disconnect or reset waits while another process changes the unit's
// owner blocks: far beyond the few bounded exchanges such a change makes, so only a
// process stopped while it holds the lock makes anyone run into it.
constexpr std::uint32_t kOwnerLockMs = 15000;
constexpr std::uint32_t kReopenOwnerLockMs = 100;

platform::NamedMutex& OwnerLock(const UnitContext& unit) {
  return UnitOwnerLock(unit.head.address, unit.head.port);
}

bool Ours(const Owner& owner, const ChannelRecord& record) {
  return owner.processId == platform::ProcessId() && owner.tag == record.sockets.receiveAddress;
}

// The address this host's connections to the unit come from, which an owner on this
// host has written as its tag. A datagram socket learns it from the routing table
// without sending anything.
std::optional<std::uint32_t> LocalAddressToward(const UnitContext& unit) {
  auto socket = platform::Socket::Udp();
  if (!socket || !socket->ConnectWithTimeout({unit.head.address, stream::ReceivePort(0)}, 0)) {
    return std::nullopt;
  }
  const auto local = socket->LocalEndpoint();
  if (!local) return std::nullopt;
  return local->HostOrderAddress();
}

// A claim from this host that nobody else would release: this process's own, which a
// give-back that failed half-way may have left whatever the channel's record says, or
// one a process left behind when it died. The tag tells the host, the process id the
// process; an id given since to a new process makes the claim look alive, so it is left
// to the unit to free.
bool UnreleasedHere(const Owner& owner, std::optional<std::uint32_t> here) {
  return here && owner.tag == *here &&
         (owner.processId == platform::ProcessId() || platform::ProcessEnded(owner.processId));
}

template <typename Lock>
void OpenMissing(SharedSlot<Lock>& slot, ChannelMutex which, std::uint16_t channel,
                 std::uint16_t handle) {
  if (!slot) slot.Store(OpenNamedMutex<Lock>(ChannelMutexName(which, channel, handle)));
}

std::uint32_t WriteChannelOpen(std::uint16_t handle, std::uint16_t channel, std::uint32_t bitrate,
                               std::uint16_t monitorMode) {
  using B = map::ChannelOpenBlock;
  std::array<std::uint8_t, B::kSize> b{};
  protocol::Put<B::Kind>(b, B::kKind);
  protocol::Put<B::Channel>(b, channel | B::kChannelFlags);
  protocol::Put<B::Bitrate>(b, bitrate);
  protocol::Put<B::MonitorMode>(b, monitorMode);
  protocol::Put<B::Depth>(b, B::kDepth);
  return TransportCode(transport::Write(handle, map::ChannelOpenAddress(channel), b));
}

// The channel's connections and its opening on the unit. A unit that has no timing of
// its own for the channel gets `forgotten` if given, else the one it reports. A failure
// leaves the socket pair for the caller to close.
std::uint32_t OpenOnUnit(UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                         const CanTiming* forgotten) {
  ChannelRecord& record = unit.channels[channel];
  if (!OpenSocketPair(record.sockets, channel, unit.head.address)) return KODR_TRANSPORT_ACCESS;
  CanTiming timing;
  if (const std::uint32_t r = ReadTiming(unit, handle, channel, timing); r != 0) return r;
  std::array<std::uint8_t, 1> state{};
  if (const std::uint32_t r =
          TransportCode(transport::Read(handle, map::kTimingStateAddress, state));
      r != 0) {
    return r;
  }
  if ((state[0] & map::TimingStateBit(channel)) == 0) {
    if (forgotten != nullptr) timing = *forgotten;
    if (const std::uint32_t r = WriteTiming(unit, handle, channel, timing); r != 0) return r;
  }
  if (const std::uint32_t r = WriteChannelOpen(handle, channel, timing.bitrate, record.monitorMode);
      r != 0) {
    return r;
  }
  return WriteCommand(handle, channel, map::kStart);
}

// Steps of the channel connect after the owner check; a failure leaves the socket
// pair for the caller to close.
std::uint32_t PrepareChannel(UnitContext& unit, std::uint16_t handle, std::uint16_t channel) {
  ChannelRecord& record = unit.channels[channel];
  if (const std::uint32_t r = OpenOnUnit(unit, handle, channel, nullptr); r != 0) return r;
  try {
    record.ring.Store(std::make_shared<ReceiveRing>());
  } catch (const std::bad_alloc&) {
    record.ring.Store(nullptr);
    return KODR_DEVICE_MEMORY;
  }
  try {
    if (!record.stream) {
      OpenMissing(record.ringMutex, ChannelMutex::kRingBuffer, channel, handle);
      OpenMissing(record.readMutex, ChannelMutex::kReadMessage, channel, handle);
      // The thread keeps the unit alive while it runs, so the pointer stays good.
      record.stream =
          StreamThread::Start(std::shared_ptr<ChannelRecord>(unit.shared_from_this(), &record),
                              [unit = &unit, handle, channel] {
                                return ReopenChannel(*unit, handle, channel) == KODR_SUCCESS;
                              });
      if (!record.stream) return KODR_THREAD_CREATE;
    }
    OpenMissing(record.writeMutex, ChannelMutex::kWriteMessage, channel, handle);
  } catch (const std::bad_alloc&) {
    return KODR_THREAD_CREATE;
  }
  const Owner owner{platform::ProcessId(), record.sockets.receiveAddress};
  if (const std::uint32_t r = ClaimOwner(handle, channel, owner); r != 0) return r;
  record.connected = 1;
  return KODR_SUCCESS;
}

std::uint32_t ConnectChannel(UnitContext& unit, std::uint16_t handle, std::uint16_t channel) {
  if (unit.channels[channel].connected != 0) return KODR_BUS_ON;
  // From reading the owner block to writing our claim into it no other process may
  // claim the channel, or both would think they own it.
  const platform::NamedMutexTimedLock owners(OwnerLock(unit), kOwnerLockMs);
  if (!owners.owns()) return LockFailure(owners);
  Owner owner;
  if (const std::uint32_t r = ReadOwner(handle, channel, &owner); r != 0) return r;
  if (owner.processId != 0 || owner.tag != 0) return KODR_IN_USE_BY_OTHER_PROCESS;
  ChannelRecord& record = unit.channels[channel];
  const std::uint32_t r = PrepareChannel(unit, handle, channel);
  if (r != 0) ReleaseChannel(record);
  return r;
}

std::uint32_t StartStream(UnitContext& unit, std::uint16_t handle, std::uint16_t channel) {
  ChannelRecord& record = unit.channels[channel];
  CommandAnswer acceptance;
  if (const std::uint32_t r = ExchangeCommand(handle, channel, map::kGetAcceptance, 0, 0,
                                              KODR_DEVICE_ACCESS, &acceptance);
      r != 0) {
    return r;
  }
  record.acceptanceMask = acceptance.parameter;
  record.acceptanceCode = acceptance.value;
  const auto request = StreamStartRequest(acceptance.parameter, acceptance.value);
  return ExchangeOnSendSocket(record.writeMutex, record.sockets, request,
                              [](platform::Socket& send) { return AwaitStreamStartAnswer(send); });
}

// Takes the channel off the bus, ends its stream and clears its owner block. The claim
// goes even when the unit refuses the rest: the caller gives the channel up all the
// same, and a claim of a live process would hold it until the unit's grace ran out.
std::uint32_t LetGoOfChannel(std::uint16_t handle, std::uint16_t channel) {
  std::uint32_t r = ExchangeCommand(handle, channel, map::kStop, 0, 0, KODR_TRANSPORT_ACCESS);
  if (r == 0) r = ExchangeCommand(handle, channel, map::kRelease, 0, 0, KODR_TRANSPORT_ACCESS);
  const std::uint32_t released = ReleaseOwner(handle, channel);
  return r != 0 ? r : released;
}

void ApplyDefaultTiming(ChannelRecord& record, const ModelLimits& model) {
  record.timing = {model.bitrate.fallback, model.tseg1.fallback, model.sjw.fallback,
                   model.tseg2.fallback};
}

}  // namespace

std::uint32_t ReopenChannel(UnitContext& unit, std::uint16_t handle, std::uint16_t channel) {
  ChannelRecord& record = unit.channels[channel];
  // A connect, disconnect, reset or close under way decides about the channel itself,
  // and may be waiting for this very thread to end.
  std::unique_lock lock(record.stateMutex, std::try_to_lock);
  if (!lock.owns_lock() || unit.closed || record.connected == 0) return KODR_BUS_NOT_CONNECTED;
  // Another process changing the owner blocks is not waited for long: the thread tries
  // again soon, and its stop must not wait behind that lock.
  const platform::NamedMutexTimedLock owners(OwnerLock(unit), kReopenOwnerLockMs);
  if (!owners.owns()) return LockFailure(owners);
  // A unit that restarted has forgotten everything of the channel: its opening, filter,
  // owner and stream are all given again, with the channel's own settings.
  Owner owner;
  if (const std::uint32_t r = ReadOwner(handle, channel, &owner); r != 0) return r;
  if ((owner.processId != 0 || owner.tag != 0) && !Ours(owner, record)) {
    return KODR_IN_USE_BY_OTHER_PROCESS;
  }
  CloseSocketPair(record.sockets);
  std::uint32_t r = OpenOnUnit(unit, handle, channel, &record.timing);
  if (r == KODR_SUCCESS) {
    r = ExchangeCommand(handle, channel, map::kSetAcceptance, record.acceptanceMask,
                        record.acceptanceCode, KODR_DEVICE_ACCESS);
  }
  if (r == KODR_SUCCESS) {
    r = ClaimOwner(handle, channel, {platform::ProcessId(), record.sockets.receiveAddress});
  }
  if (r == KODR_SUCCESS) r = StartStream(unit, handle, channel);
  if (r != KODR_SUCCESS) CloseSocketPair(record.sockets);
  return r;
}

std::uint32_t AwaitStreamStartAnswer(platform::Socket& socket) {
  using A = stream::StreamStartAnswer;
  std::array<std::uint8_t, A::kSize> answer{};
  std::array<std::uint8_t, 1460> discard{};
  std::uint64_t expected = A::kSize;
  std::uint64_t total = 0;
  int failedReceives = 0;
  // The whole answer, however it is split, within the time a silent unit is given.
  const Deadline deadline(kStreamStartMs);
  while (total < expected) {
    if (deadline.Passed()) return KODR_TRANSPORT_TIMEOUT;
    if (socket.WaitReadable(deadline.Left()) != platform::Readiness::kReady) continue;
    std::span<std::uint8_t> into =
        total < A::kSize ? std::span<std::uint8_t>(answer).subspan(static_cast<std::size_t>(total))
                         : std::span<std::uint8_t>(discard);
    into = into.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), expected - total)));
    const long n = socket.Receive(into);
    if (n == 0) return KODR_TRANSPORT_TIMEOUT;  // the unit closed the connection
    if (n < 0) {
      // A socket that keeps failing must not hold the caller for ever.
      if (++failedReceives == kFailedReceives) return KODR_TRANSPORT_TIMEOUT;
      continue;
    }
    const bool headNew = total < A::kHeadSize;
    total += static_cast<std::uint64_t>(n);
    if (headNew && total >= A::kHeadSize) {
      expected = A::kHeadSize + protocol::Get<A::RestLength>(answer);
      if (expected > A::kSize + kMaxDiscard) return KODR_FRAME_FORMAT_RANGE;
    }
  }
  // Only an answer of the known size says whether the stream was accepted.
  if (expected != A::kSize || protocol::Get<A::Status>(answer) != 0) {
    return KODR_FRAME_FORMAT_RANGE;
  }
  return KODR_SUCCESS;
}

std::array<std::uint8_t, stream::StreamStartRequest::kSize> StreamStartRequest(
    std::uint32_t idMask, std::uint32_t idCode) {
  using R = stream::StreamStartRequest;
  std::array<std::uint8_t, R::kSize> r{};
  protocol::Put<stream::Header::One>(r, 1);
  protocol::Put<stream::Header::Code>(r, stream::kStreamStart);
  protocol::Put<stream::Header::Size>(r, R::kSizeWord);
  protocol::Put<R::Word16>(r, 1);
  protocol::Put<R::Word20>(r, 5);
  protocol::Put<R::Word36>(r, 4);
  protocol::StoreBe32(r.data() + R::kMaskOffset, idMask);
  protocol::Put<R::Word48>(r, 5);
  protocol::Put<R::Word64>(r, 4);
  protocol::StoreBe32(r.data() + R::kCodeOffset, idCode);
  return r;
}

void EndStreaming(ChannelRecord& record) {
  if (record.stream) {
    record.stream->Stop();
    record.stream.reset();
  }
  {
    const auto mutex = record.ringMutex.Load();
    std::unique_lock lock = mutex ? std::unique_lock(*mutex) : std::unique_lock<std::mutex>();
    record.ring.Store(nullptr);
  }
  record.ringMutex.Store(nullptr);
  record.readMutex.Store(nullptr);
  record.writeMutex.Store(nullptr);
}

void ResetChannelRecord(ChannelRecord& record, const ModelLimits& model, bool defaults) {
  EndStreaming(record);
  record.connected = 0;
  record.typeMask = 0;
  record.acceptanceMask = 0;
  record.acceptanceCode = 0;
  if (defaults) {
    ApplyDefaultTiming(record, model);
    record.monitorMode = 0;
  }
}

void ReleaseChannel(ChannelRecord& record) {
  EndStreaming(record);
  CloseSocketPair(record.sockets);
  record.connected = 0;
}

std::uint32_t UnitDevice::BusConnect(std::uint16_t channel) {
  if (const std::uint32_t r = RunChecks(unit_, handle_, channel, kAllChecks); r != 0) return r;
  ChannelRecord& record = unit_.channels[channel];
  std::lock_guard lock(record.stateMutex);
  if (unit_.closed) return KODR_INVALID_ID;
  if (const std::uint32_t r = ConnectChannel(unit_, handle_, channel); r != 0) return r;
  const std::uint32_t r = StartStream(unit_, handle_, channel);
  // A connect that fails half-way gives back what it took (owner block, sockets, thread),
  // so that the next one starts afresh and nothing reaches the unit meanwhile.
  if (r != 0) {
    DisconnectLocked(unit_, handle_, channel);
    ReleaseChannel(record);
  }
  return r;
}

std::uint32_t UnitDevice::BusDisconnect(std::uint16_t channel) {
  if (const std::uint32_t r = RunChecks(unit_, handle_, channel, kHandle | kUnitDevice | kChannel);
      r != 0) {
    return r;
  }
  std::lock_guard lock(unit_.channels[channel].stateMutex);
  return DisconnectLocked(unit_, handle_, channel);
}

std::uint32_t DisconnectLocked(UnitContext& unit, std::uint16_t handle, std::uint16_t channel) {
  ChannelRecord& record = unit.channels[channel];
  if (record.connected == 0) return KODR_SUCCESS;
  const platform::NamedMutexTimedLock owners(OwnerLock(unit), kOwnerLockMs);
  if (!owners.owns()) return LockFailure(owners);
  EndStreaming(record);
  Owner owner;
  if (const std::uint32_t r = ReadOwner(handle, channel, &owner); r != 0) return r;
  // A unit that lost the channel's connections frees the channel after a while, and it
  // may be someone else's by now: stopping it or clearing its owner is not ours to do.
  if (Ours(owner, record)) {
    if (const std::uint32_t r = LetGoOfChannel(handle, channel); r != 0) return r;
  }
  CloseSocketPair(record.sockets);
  ApplyDefaultTiming(record, LimitsOf(unit, handle).model);
  record.connected = 0;
  return KODR_SUCCESS;
}

std::uint32_t UnitDevice::Reset() {
  if (const std::uint32_t r = RunChecks(unit_, handle_, 0, kHandle | kRestricted); r != 0) return r;
  const std::uint16_t channels = ChannelCount(unit_, handle_);
  // Every channel at once, always in channel order, so no connect or disconnect runs
  // beside the reset.
  std::array<std::unique_lock<std::mutex>, kChannelRecords> locks;
  for (std::uint16_t c = 0; c < channels; ++c) {
    locks[c] = std::unique_lock(unit_.channels[c].stateMutex);
  }
  if (unit_.closed) return KODR_INVALID_ID;
  const platform::NamedMutexTimedLock owners(OwnerLock(unit_), kOwnerLockMs);
  if (!owners.owns()) return LockFailure(owners);
  const std::optional<std::uint32_t> here = LocalAddressToward(unit_);
  for (std::uint16_t c = 0; c < channels; ++c) {
    Owner owner;
    if (const std::uint32_t r = ReadOwner(handle_, c, &owner); r != 0) return r;
    const bool owned = owner.processId != 0 && owner.tag != 0;
    if (owned && !Ours(owner, unit_.channels[c]) && !UnreleasedHere(owner, here)) {
      return KODR_IN_USE_BY_OTHER_PROCESS;
    }
  }
  const ModelLimits& model = LimitsOf(unit_, handle_).model;
  for (std::uint16_t c = 0; c < channels; ++c) {
    ChannelRecord& record = unit_.channels[c];
    EndStreaming(record);
    if (const std::uint32_t r = ReleaseOwner(handle_, c); r != 0) return r;
    if (const std::uint32_t r =
            ExchangeCommand(handle_, c, map::kResetChannel, 0, 0, KODR_TRANSPORT_ACCESS);
        r != 0) {
      return r;
    }
    if (record.connected != 0) CloseSocketPair(record.sockets);
    ResetChannelRecord(record, model, true);
    unit_.timeoutMs = model.timeoutMs.fallback;
  }
  return KODR_SUCCESS;
}

}  // namespace kodr::unit
