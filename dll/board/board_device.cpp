/*
 * Drives a CAN board through its kernel driver: an operation fills a fixed-layout buffer, sends it
 * under a control code and reads the answer out of the same buffer. Open has to succeed first, as
 * it makes the driver handle and the session that the other calls rely on, and Close ends both.
 * The transmit timeout stays in the device's entry, where SetTimeout writes it and Transmit reads
 * it. A notification thread keeps one overlapped wait at the driver, asks which channels have
 * something to report and calls back for each; counters raised by Receive tell it whether a
 * callback read its channel.
 */
#include "dll/board/board_device.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "dll/api/query.h"
#include "dll/board/board_request.h"
#include "dll/device_table.h"
#include "dll/library_state.h"
#include "dll/version_check.h"
#include "platform/system.h"

namespace kodr::board {

namespace {

namespace driver = protocol::driver;

// Both bounds are accepted values: 10 and 60000 pass, 9 and 60001 give KODR_TIMEOUT_RANGE.
constexpr std::uint32_t kMinTimeout = 10;
constexpr std::uint32_t kMaxTimeout = 60000;
// NarrowName adds a terminator after this many characters, so its output buffer must hold at least
// 50 bytes.
constexpr std::size_t kBoardNameChars = 49;

// UTF-16 board names are ASCII in practice; other code units become '?'.
void NarrowName(const std::array<std::uint8_t, driver::BoardName::kSize>& bytes, char* out) {
  std::size_t n = 0;
  for (; n < kBoardNameChars; ++n) {
    // Each code unit is judged alone, so a character stored as a surrogate pair comes out as two
    // question marks.
    const std::uint16_t unit = protocol::Le16(bytes, driver::BoardName::Name::At(n));
    if (unit == 0) break;
    out[n] = unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  // The loop ends with n at 49 at most, so a name without a zero unit is cut there and still
  // terminated.
  out[n] = '\0';
}

// The 32-bit kind is returned after the switch, so a width outside the enumeration is treated as
// kDouble. PortMask falls through the same way, and the two must stay in step or the mask would
// not fit the access.
driver::PortAccessKind AccessKind(PortWidth width, bool in) {
  switch (width) {
    case PortWidth::kByte:
      return in ? driver::PortAccessKind::kInB : driver::PortAccessKind::kOutB;
    case PortWidth::kWord:
      return in ? driver::PortAccessKind::kInW : driver::PortAccessKind::kOutW;
    case PortWidth::kDouble:
      break;
  }
  return in ? driver::PortAccessKind::kInD : driver::PortAccessKind::kOutD;
}

// Limits a port value to the bits its width carries: 0x1234 masked for kByte leaves 0x34, for
// kWord it stays 0x1234.
std::uint32_t PortMask(PortWidth width) {
  switch (width) {
    case PortWidth::kByte:
      return 0xFF;
    case PortWidth::kWord:
      return 0xFFFF;
    case PortWidth::kDouble:
      break;
  }
  return 0xFFFFFFFF;
}

// One bit timing into or out of a request, by the request's fields for it.
template <typename Bitrate, typename Tseg1, typename Sjw, typename Tseg2, typename Request>
void PutTiming(Request& request, const CanTiming& t) {
  // The field types are given by the caller, so the same code serves classic timing and both
  // halves of FD timing, whose fields sit at different places in their layouts.
  request.template Set<Bitrate>(t.bitrate);
  request.template Set<Tseg1>(t.tseg1);
  request.template Set<Sjw>(t.sjw);
  request.template Set<Tseg2>(t.tseg2);
}

template <typename Bitrate, typename Tseg1, typename Sjw, typename Tseg2, typename Request>
CanTiming GetTiming(const Request& request) {
  // The values fill CanTiming by position, so they must keep its member order. Sjw and tseg2 have
  // the same type, and swapping them would compile without complaint.
  return {static_cast<std::uint32_t>(request.template Get<Bitrate>()),
          static_cast<std::uint16_t>(request.template Get<Tseg1>()),
          static_cast<std::uint16_t>(request.template Get<Sjw>()),
          static_cast<std::uint16_t>(request.template Get<Tseg2>())};
}

// A callback that leaves its channel unread would have the level-triggered driver wake
// the thread again at once; pauses that grow up to this bound keep that from taking a
// core while a callback that reads what it is told about is never slowed.
constexpr int kMaxBackoffMs = 10;

}  // namespace

std::uint32_t BoardDevice::Open(std::size_t index, const DeviceRecord& record, EntryState& entry,
                                std::shared_ptr<Device>& device) {
  // The version check runs before the driver is touched, so a mismatch is reported with no handle
  // to give back.
  if (const std::uint32_t r = CheckVersions("kodr", State().systemDirectory); r != 0) return r;
  // The rewrite works in place and the record is const, so it is done on a copy and the device
  // table keeps its own form of the path.
  std::array<char, kPathSize> path = record.devicePath;
  RewriteObjectManagerPath(path);
  auto opened = platform::DriverDevice::Open(path.data());
  if (!opened) return KODR_FILE_CREATE;
  auto board = std::make_shared<BoardDevice>(
      index, record, entry, std::make_shared<platform::DriverDevice>(std::move(*opened)));
  // The handle alone is not enough: the driver must also accept a session for this process. On
  // refusal the handle is closed here and the driver's own result is passed on.
  if (const std::uint32_t r = board->Session(driver::Code::kOpen); r != 0) {
    board->driver_->Close();
    return r;
  }
  // The caller's pointer is set only now, so after a failure it still holds what it held before.
  device = std::move(board);
  return KODR_SUCCESS;
}

BoardDevice::BoardDevice(std::size_t index, const DeviceRecord& record, EntryState& entry,
                         std::shared_ptr<platform::DriverDevice> driver)
    : Device(index, record, entry), driver_(std::move(driver)) {}

// Open, close and reset share one layout that carries just the process id; the control code alone
// tells them apart.
std::uint32_t BoardDevice::Session(driver::Code code) {
  BoardRequest<driver::Session> request;
  request.Set<driver::Session::ProcessId>(State().processId);
  return request.Send(*driver_, code);
}

// Serves the requests made of a channel and one 16-bit value, which are monitor mode and bus
// connection.
std::uint32_t BoardDevice::ChannelFlag(driver::Code code, std::uint16_t channel,
                                       std::uint16_t value) {
  BoardRequest<driver::ChannelFlag> request;
  request.Set<driver::ChannelFlag::Channel>(channel);
  request.Set<driver::ChannelFlag::Value>(value);
  return request.Send(*driver_, code);
}

std::uint32_t BoardDevice::Close() {
  // The session has to end while the handle is still open, because the request travels over it.
  const std::uint32_t r = Session(driver::Code::kClose);
  // The handle is closed even when the request failed, so a refusing driver cannot keep it open.
  // If both steps fail, the request's result is the one reported.
  const bool closed = driver_->Close();
  if (r != KODR_SUCCESS) return r;
  return closed ? KODR_SUCCESS : KODR_FILE_CLOSE;
}

std::uint32_t BoardDevice::Reset() {
  return Session(driver::Code::kReset);
}

std::uint32_t BoardDevice::SetTimeout(std::uint32_t ms) {
  if (ms < kMinTimeout || ms > kMaxTimeout) return KODR_TIMEOUT_RANGE;
  // No request is sent: the value takes effect with the next Transmit that reads it, and one
  // already under way keeps its old timeout.
  entry().transmitTimeout = ms;
  return KODR_SUCCESS;
}

std::uint32_t BoardDevice::GetTimeout(std::uint32_t& ms) {
  ms = entry().transmitTimeout;
  return KODR_SUCCESS;
}

std::uint32_t BoardDevice::ResetTickCount() {
  BoardRequest<driver::ResetTickCount> request;
  return request.Send(*driver_, driver::Code::kResetTickCount);
}

std::uint32_t BoardDevice::SetMonitorMode(std::uint16_t channel, std::uint16_t mode) {
  return ChannelFlag(driver::Code::kSetMonitorMode, channel, mode);
}

std::uint32_t BoardDevice::SetCanTiming(std::uint16_t channel, const CanTiming& t) {
  using L = driver::CanTiming;
  BoardRequest<L> request;
  request.Set<L::Channel>(channel);
  // The template arguments must follow PutTiming's order of bitrate, tseg1, sjw and tseg2, since
  // each names the field that the matching member goes to.
  PutTiming<L::Bitrate, L::Tseg1, L::Sjw, L::Tseg2>(request, t);
  return request.Send(*driver_, driver::Code::kSetCanTiming);
}

std::uint32_t BoardDevice::GetCanTiming(std::uint16_t channel, CanTiming& t) {
  using L = driver::CanTiming;
  BoardRequest<L> request;
  request.Set<L::Channel>(channel);
  // The driver answers into the request's own buffer, so the fields may be read only after this
  // succeeds. On failure t is left as it was.
  if (const std::uint32_t r = request.Send(*driver_, driver::Code::kGetCanTiming); r != 0) {
    return r;
  }
  t = GetTiming<L::Bitrate, L::Tseg1, L::Sjw, L::Tseg2>(request);
  return KODR_SUCCESS;
}

std::uint32_t BoardDevice::SetFdTiming(std::uint16_t channel, const FdTiming& t) {
  using L = driver::CanFdTiming;
  BoardRequest<L> request;
  request.Set<L::Channel>(channel);
  // Arbitration and data timing travel in one request, so the driver gets the pair together and
  // answers with a single result.
  PutTiming<L::ArbBitrate, L::ArbTseg1, L::ArbSjw, L::ArbTseg2>(request, t.arbitration);
  PutTiming<L::DataBitrate, L::DataTseg1, L::DataSjw, L::DataTseg2>(request, t.data);
  return request.Send(*driver_, driver::Code::kSetCanFdTiming);
}

std::uint32_t BoardDevice::GetFdTiming(std::uint16_t channel, FdTiming& t) {
  using L = driver::CanFdTiming;
  BoardRequest<L> request;
  request.Set<L::Channel>(channel);
  if (const std::uint32_t r = request.Send(*driver_, driver::Code::kGetCanFdTiming); r != 0) {
    return r;
  }
  // Both halves come from the same answer and are written only after success, so a failed call
  // never leaves t half updated.
  t.arbitration = GetTiming<L::ArbBitrate, L::ArbTseg1, L::ArbSjw, L::ArbTseg2>(request);
  t.data = GetTiming<L::DataBitrate, L::DataTseg1, L::DataSjw, L::DataTseg2>(request);
  return KODR_SUCCESS;
}

std::uint32_t BoardDevice::SetAcceptance(std::uint16_t channel, const Acceptance& a) {
  using L = driver::Acceptance;
  BoardRequest<L> request;
  request.Set<L::Channel>(channel);
  // Masks and code are passed on as given; judging them is left to the driver, whose result is
  // returned.
  request.Set<L::TypeMask>(a.typeMask);
  request.Set<L::IdMask>(a.idMask);
  request.Set<L::IdCode>(a.idCode);
  return request.Send(*driver_, driver::Code::kSetAcceptance);
}

std::uint32_t BoardDevice::GetAcceptance(std::uint16_t channel, Acceptance& a) {
  using L = driver::Acceptance;
  BoardRequest<L> request;
  request.Set<L::Channel>(channel);
  if (const std::uint32_t r = request.Send(*driver_, driver::Code::kGetAcceptance); r != 0) {
    return r;
  }
  a.typeMask = static_cast<std::uint32_t>(request.Get<L::TypeMask>());
  a.idMask = static_cast<std::uint32_t>(request.Get<L::IdMask>());
  a.idCode = static_cast<std::uint32_t>(request.Get<L::IdCode>());
  return KODR_SUCCESS;
}

std::uint32_t BoardDevice::BusConnect(std::uint16_t channel) {
  // Connecting and disconnecting use the same control code, with value 1 for on and 0 for off.
  return ChannelFlag(driver::Code::kBusConnect, channel, 1);
}

std::uint32_t BoardDevice::BusDisconnect(std::uint16_t channel) {
  return ChannelFlag(driver::Code::kBusConnect, channel, 0);
}

std::uint32_t BoardDevice::GetChannelStatus(std::uint16_t channel, ChannelState& s) {
  using L = driver::ChannelStatus;
  BoardRequest<L> request;
  request.Set<L::Channel>(channel);
  if (const std::uint32_t r = request.Send(*driver_, driver::Code::kGetChannelStatus); r != 0) {
    return r;
  }
  // The casts bring back the sign of the 16-bit values: a field holding 0xFFFF is reported as -1.
  s.status = static_cast<std::int16_t>(request.Get<L::Status>());
  s.txErrors = static_cast<std::int16_t>(request.Get<L::TxErrors>());
  s.rxErrors = static_cast<std::int16_t>(request.Get<L::RxErrors>());
  return KODR_SUCCESS;
}

// Packs the batch into one request, then sends it under the lock. Packing happens before the lock
// is taken, so other senders wait only for the request itself. The batch's count must not exceed
// the slots of the layout, as the offsets below are computed from it directly.
std::uint32_t BoardDevice::Transmit(std::uint16_t channel, const OutgoingBatch& batch) {
  using L = driver::Transmit;
  // Read once, so the timeout told to the driver and the bound on our own wait agree even if
  // SetTimeout runs meanwhile.
  const std::uint32_t timeoutMs = entry().transmitTimeout;
  // The buffer starts uninitialised to save clearing it twice. Every byte must therefore be
  // written below, or stale stack contents would go to the driver.
  BoardRequest<L> request{Unfilled{}};
  auto& bytes = request.bytes();
  const auto zero = [&bytes](std::size_t from, std::size_t to) {
    std::memset(bytes.data() + from, 0, to - from);
  };
  const std::uint32_t n = batch.count;
  // Clears everything before the first array, reserved bytes included. It must come before the
  // three Set calls, which would otherwise be wiped out.
  zero(0, L::Types::offset);
  request.Set<L::TimeoutMs>(timeoutMs);
  request.Set<L::Channel>(channel);
  request.Set<L::Count>(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    protocol::PutLe32(bytes, L::Types::At(k), batch.types[k]);
    protocol::PutLe32(bytes, L::Ids::At(k), batch.ids[k]);
    // Read once: the caller's arrays may change beneath us, never the slot's bounds.
    const auto length = std::min<std::uint16_t>(batch.lengths[k], KODR_DATA_SLOT);
    protocol::PutLe16(bytes, L::Lengths::At(k), length);
    // The caller's data also lies in slots of KODR_DATA_SLOT bytes, so frame k starts at k times
    // that size whatever the lengths are. Widening k first keeps the product out of 32-bit
    // arithmetic.
    std::memcpy(bytes.data() + L::Data::At(k), batch.data + std::size_t{k} * KODR_DATA_SLOT,
                length);
    // Clears the rest of the slot: a frame of length 8 has its first 8 bytes copied and everything
    // from byte 8 to the next slot zeroed.
    zero(L::Data::At(k) + length, L::Data::At(k + 1));
  }
  // The unused tail of each array is cleared as well. With n at 0 this covers the arrays whole,
  // and the last call reaches the end of the buffer.
  zero(L::Types::At(n), L::Types::end);
  zero(L::Ids::At(n), L::Ids::end);
  zero(L::Lengths::At(n), L::Lengths::end);
  zero(L::Data::At(n), L::kSize);
  // The driver serves requests side by side: two transmits of the process must not put
  // their frames on the bus in turns. No other process can hold the board meanwhile (its
  // driver refuses a second process's open), so the lock is the process's own.
  std::lock_guard lock(transmitMutex_);
  // The driver holds a transmit until its timeout at most.
  return request.Send(*driver_, driver::Code::kTransmit, platform::DriverBoundAfter(timeoutMs));
}

// On entry count is the room in the caller's arrays, on success the number of frames written to
// them. After a failure it is unchanged.
std::uint32_t BoardDevice::Receive(std::uint16_t channel, std::uint32_t& count,
                                   const IncomingArrays& out) {
  using L = driver::Receive;
  BoardRequest<L> request;
  request.Set<L::Channel>(channel);
  request.Set<L::Count>(count);
  // Counted before the request goes out, so even a failed attempt marks the channel as read for
  // NotifyPending. Channels beyond the notified ones have no counter and must not index the array.
  if (channel < kNotifyChannels) ++receives_[channel];
  if (const std::uint32_t r = request.Send(*driver_, driver::Code::kReceive); r != 0) return r;
  const auto& bytes = request.bytes();
  // A driver that returns more than was asked, or a length above a slot, must not make
  // us write past the caller's arrays.
  const auto delivered =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(request.Get<L::Count>(), count));
  // If 10 frames were asked for and the driver claims 12, delivered is 10 and the last two are not
  // looked at.
  for (std::uint32_t k = 0; k < delivered; ++k) {
    const auto length = static_cast<std::uint16_t>(
        std::min<std::uint32_t>(protocol::Le16(bytes, L::Lengths::At(k)), KODR_DATA_SLOT));
    out.types[k] = protocol::Le32(bytes, L::Types::At(k));
    out.ids[k] = protocol::Le32(bytes, L::Ids::At(k));
    out.lengths[k] = length;
    out.errors[k] = protocol::Le32(bytes, L::Errors::At(k));
    out.ticks[k] = protocol::Le64(bytes, L::Ticks::At(k));
    // Only the frame's own bytes are copied; the rest of the caller's slot keeps its earlier
    // contents.
    std::memcpy(out.data + std::size_t{k} * KODR_DATA_SLOT, bytes.data() + L::Data::At(k), length);
  }
  // Set last, since the clamp above needs the caller's original value.
  count = delivered;
  return KODR_SUCCESS;
}

std::uint32_t BoardDevice::SwitchNotify(std::uint16_t channel, bool enable) {
  BoardRequest<driver::Notify> request;
  // The request names the process as well as the channel whose notification is switched.
  request.Set<driver::Notify::ProcessId>(State().processId);
  request.Set<driver::Notify::Channel>(channel);
  request.Set<driver::Notify::Enable>(enable ? 1 : 0);
  return request.Send(*driver_, driver::Code::kNotify);
}

std::uint32_t BoardDevice::EnableNotify(std::uint16_t channel, KodrCallback) {
  // The driver is asked before the range check, so its own refusal takes precedence over
  // KODR_CHANNEL_RANGE.
  if (const std::uint32_t r = SwitchNotify(channel, true); r != 0) return r;
  // Callbacks serve channels 0 to 3 only; a channel beyond them is switched off again
  // rather than accepted and never reported.
  if (channel >= kNotifyChannels) {
    // The result is ignored because the caller gets the range error either way.
    SwitchNotify(channel, false);
    return KODR_CHANNEL_RANGE;
  }
  return KODR_SUCCESS;
}

std::uint32_t BoardDevice::DisableNotify(std::uint16_t channel) {
  return SwitchNotify(channel, false);
}

std::optional<std::uint32_t> BoardDevice::PendingChannels() {
  BoardRequest<driver::EventStatus> request;
  const std::uint32_t r = request.Send(*driver_, driver::Code::kEventStatus);
  // A failed call and a driver that answers with an error are kept apart: the first ends the
  // notification thread, the second counts as no channels pending and the thread goes on waiting.
  if (!request.called()) return std::nullopt;
  return r == 0 ? static_cast<std::uint32_t>(request.Get<driver::EventStatus::Channels>()) : 0u;
}

std::uint32_t BoardDevice::NotifyPending(std::uint32_t channels, const NotifyThread& thread) {
  std::uint32_t unread = 0;
  // Stop is checked before each channel, so a stop raised during one callback keeps the following
  // ones from being called.
  for (std::uint16_t c = 0; c < kNotifyChannels && !thread.stop; ++c) {
    // Bit c stands for channel c: a mask of 5 calls back channels 0 and 2.
    if (((channels >> c) & 1u) == 0) continue;
    const std::uint32_t before = receives_[c];
    Notify(c);
    // Only a change matters, not the amount, so wrap-around of the counter does no harm. A Receive
    // from another thread during the callback counts too.
    if (receives_[c] == before) unread |= 1u << c;
  }
  return unread;
}

void BoardDevice::RunNotification(const NotifyThread& thread) {
  const std::array<std::uint8_t, driver::WaitEvent::kSize> wait{};
  platform::Event& event = *thread.event;
  // Clears an earlier signal before the first wait request is armed with this event.
  event.Reset();
  std::uint32_t unread = 0;  // channels whose callback last left them unread
  int backoffMs = 0;
  while (!thread.stop) {
    // One wait at a time per device: a wake while it is still pending came from the
    // shared event of another device (or a stop), and asks for nothing new.
    if (!driver_->OverlappedPending() &&
        !driver_->ControlOverlapped(static_cast<std::uint32_t>(driver::Code::kWaitEvent), wait,
                                    thread.event)) {
      break;
    }
    if (!event.Wait(-1) || thread.stop) break;
    // Reset before the driver is asked, so a signal that arrives while channels are being handled
    // stays set and ends the next wait at once.
    event.Reset();
    // The loop goes back to waiting without a second request, because the check at its top finds
    // the first still pending.
    if (driver_->OverlappedPending()) continue;
    const auto channels = PendingChannels();
    if (!channels) break;
    // A channel still reported after a callback that read it got new frames meanwhile:
    // that is no reason to pause.
    backoffMs = (*channels & unread) != 0 ? std::min(std::max(1, backoffMs * 2), kMaxBackoffMs) : 0;
    // Successive unread rounds pause 1, 2, 4, 8 and then 10 ms. Sleeping one millisecond at a time
    // lets a stop cut the pause short.
    for (int ms = 0; ms < backoffMs && !thread.stop; ++ms) platform::SleepMs(1);
    unread = NotifyPending(*channels, thread);
  }
}

// The thread always waits for its own request to the driver: ending that request wakes
// it alone, however many other devices share the event.
void BoardDevice::WakeNotification(const NotifyThread&) {
  // The stop flag must be set beforehand: a loop that wakes without it takes the ended request for
  // an event and arms a new one.
  driver_->CancelOverlapped();
}

std::uint32_t BoardDevice::PortIn(PortWidth width, std::uint16_t selector, std::uint32_t offset,
                                  std::uint32_t& value) {
  using L = driver::PortAccess;
  BoardRequest<L> request;
  request.Set<L::Kind>(static_cast<std::uint16_t>(AccessKind(width, true)));
  request.Set<L::Selector>(selector);
  request.Set<L::Offset>(offset);
  if (const std::uint32_t r = request.Send(*driver_, driver::Code::kPortAccess); r != 0) return r;
  // The mask drops bits above the width, so the caller sees zeros there whatever the driver left
  // in the field.
  value = static_cast<std::uint32_t>(request.Get<L::Value>()) & PortMask(width);
  return KODR_SUCCESS;
}

std::uint32_t BoardDevice::PortOut(PortWidth width, std::uint16_t selector, std::uint32_t offset,
                                   std::uint32_t value) {
  using L = driver::PortAccess;
  BoardRequest<L> request;
  request.Set<L::Kind>(static_cast<std::uint16_t>(AccessKind(width, false)));
  request.Set<L::Selector>(selector);
  request.Set<L::Offset>(offset);
  // Bits above the width are removed before sending, so a byte write of 0x1FF sends 0xFF.
  request.Set<L::Value>(value & PortMask(width));
  return request.Send(*driver_, driver::Code::kPortAccess);
}

std::uint32_t BoardDevice::GetMaxChannels(std::uint16_t& first, std::uint16_t& second) {
  // The driver wants the board's name, which only the position query tells.
  char board[kPathSize];
  if (!FindBoardName(record().deviceName.data(), board)) return KODR_DEVICE_INFO_NOT_FOUND;
  using L = driver::ChannelCounts;
  BoardRequest<L> request;
  request.Set<L::Selector>(1);
  // Stops one unit short of the field, and the request starts zeroed, so even a cut name is
  // followed by a zero unit. The cast to unsigned char keeps a byte such as 0xE9 from being
  // sign-extended to 0xFFE9.
  for (std::size_t n = 0; n + 1 < driver::kBoardNameUnits && board[n] != '\0'; ++n) {
    protocol::PutLe16(request.bytes(), L::Name::At(n), static_cast<unsigned char>(board[n]));
  }
  if (const std::uint32_t r = request.Send(*driver_, driver::Code::kChannelCounts); r != 0) {
    return r;
  }
  first = static_cast<std::uint16_t>(request.Get<L::First>());
  second = static_cast<std::uint16_t>(request.Get<L::Second>());
  return KODR_SUCCESS;
}

std::uint32_t BoardDevice::GetDeviceInfo(std::uint16_t type, std::int32_t* v1, std::int32_t* v2,
                                         std::int32_t* v3) {
  using L = driver::DeviceInfo;
  BoardRequest<L> request;
  request.Set<L::Type>(type);
  // The values go both ways. A null pointer leaves its field at zero and its answer unread, while
  // the request is still sent.
  if (v1) request.Set<L::Value1>(static_cast<std::uint32_t>(*v1));
  if (v2) request.Set<L::Value2>(static_cast<std::uint32_t>(*v2));
  // Going through the 32-bit unsigned type keeps -1 at 0xFFFFFFFF; converted straight to Set's
  // 64-bit parameter it would fill the upper half too.
  if (v3) request.Set<L::Value3>(static_cast<std::uint32_t>(*v3));
  if (const std::uint32_t r = request.Send(*driver_, driver::Code::kDeviceInfo); r != 0) return r;
  if (v1) *v1 = static_cast<std::int32_t>(request.Get<L::Value1>());
  if (v2) *v2 = static_cast<std::int32_t>(request.Get<L::Value2>());
  if (v3) *v3 = static_cast<std::int32_t>(request.Get<L::Value3>());
  return KODR_SUCCESS;
}

std::uint32_t BoardDevice::BoardName(char* board, bool& called) {
  BoardRequest<driver::BoardName> request;
  const std::uint32_t r = request.Send(*driver_, driver::Code::kBoardName);
  called = request.called();
  // The name is written only on success, so after a failure the caller must not read board unless
  // it filled it beforehand.
  if (r == KODR_SUCCESS) NarrowName(request.bytes(), board);
  return r;
}

}  // namespace kodr::board
