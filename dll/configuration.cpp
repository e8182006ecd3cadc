// Channel configuration: each call is one driver request on a board or a hand-over to
// the unit path. Nothing is cached but the board's transmit timeout.
#include "board_path.h"
#include "kodr.h"
#include "open_device.h"
#include "unit/unit.h"

using namespace kodr;
namespace driver = kodr::protocol::driver;

namespace {

// Limits for boards only, both inclusive. A unit's timeout is handed over without this check.
constexpr std::uint32_t kMinTimeout = 10;
constexpr std::uint32_t kMaxTimeout = 60000;

// Shared by the board side of monitor mode, bus connect and bus disconnect, which differ only in
// code and value. The result is the driver's, or KODR_DRIVER_NOT_CALLABLE when it cannot be asked.
std::uint32_t SetChannelFlag(const DeviceEntry& entry, driver::Code code, std::uint16_t channel,
                             std::uint16_t value) {
  BoardRequest<driver::ChannelFlag> request;
  request.Set<driver::ChannelFlag::Channel>(channel);
  request.Set<driver::ChannelFlag::Value>(value);
  return request.Send(entry, code);
}

}  // namespace

// Shows the order the configuration calls follow: look up the id, branch to the unit path if the
// device is a unit, otherwise serve the board here.
extern "C" uint32_t CanSetTimeout(int16_t id, uint32_t ms) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  if (d->IsUnit()) return unit::SetTimeout(d->Unit(), d->TransportHandle(), ms);
  // A value out of range is refused, not clamped, and the stored timeout stays as it was: 5
  // returns KODR_TIMEOUT_RANGE.
  if (ms < kMinTimeout || ms > kMaxTimeout) return KODR_TIMEOUT_RANGE;
  // Only the entry changes; no request is sent to the driver by this call.
  d->entry.transmitTimeout = ms;
  return KODR_SUCCESS;
}

// For a board this answers from the entry, so it works without asking the driver.
extern "C" uint32_t CanGetTimeout(int16_t id, uint32_t* ms) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  // Checked after the id but before the branch, so a null pointer gets the same answer for boards
  // and units, and an unknown id is reported first even when the pointer is null too.
  if (ms == nullptr) return KODR_INVALID_BUFFER;
  if (d->IsUnit()) return unit::GetTimeout(d->Unit(), d->TransportHandle(), ms);
  *ms = d->entry.transmitTimeout;
  return KODR_SUCCESS;
}

extern "C" uint32_t CanResetDeviceTickCount(int16_t id) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  // Units have no such request here, so the call is refused before any buffer is built.
  if (d->IsUnit()) return KODR_NOT_SUPPORTED;
  BoardRequest<driver::ResetTickCount> request;
  // The layout has no field to fill: the control code says it all, and the buffer goes out zeroed.
  return request.Send(d->entry, driver::Code::kResetTickCount);
}

extern "C" uint32_t CanSetMonitorMode(int16_t id, uint16_t channel, uint16_t mode) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  if (d->IsUnit()) return unit::SetMonitorMode(d->Unit(), d->TransportHandle(), channel, mode);
  // The mode is passed on as given, so whether a value is acceptable is for the driver to say
  // through its result.
  return SetChannelFlag(d->entry, driver::Code::kSetMonitorMode, channel, mode);
}

// Sets all four values in one request, so the driver never sees a new bitrate with old segments
// from this call.
extern "C" uint32_t CanSetCanTiming(int16_t id, uint16_t channel, uint32_t bitrate,
                                    uint16_t tseg1, uint16_t sjw, uint16_t tseg2) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  if (d->IsUnit()) {
    // Tseg1, sjw and tseg2 share a type and are passed by position, so their order must match the
    // unit function's parameters.
    return unit::SetTiming(d->Unit(), d->TransportHandle(), channel, bitrate, tseg1, sjw, tseg2);
  }
  using L = driver::CanTiming;
  BoardRequest<L> request;
  request.Set<L::Channel>(channel);
  request.Set<L::Bitrate>(bitrate);
  request.Set<L::Tseg1>(tseg1);
  request.Set<L::Sjw>(sjw);
  request.Set<L::Tseg2>(tseg2);
  return request.Send(d->entry, driver::Code::kSetCanTiming);
}

// All four outputs are required; a caller interested in the bitrate alone must still pass the
// others.
extern "C" uint32_t CanGetCanTiming(int16_t id, uint16_t channel, uint32_t* bitrate,
                                    uint16_t* tseg1, uint16_t* sjw, uint16_t* tseg2) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  if (!bitrate || !tseg1 || !sjw || !tseg2) return KODR_INVALID_BUFFER;
  if (d->IsUnit()) {
    return unit::GetTiming(d->Unit(), d->TransportHandle(), channel, bitrate, tseg1, sjw, tseg2);
  }
  using L = driver::CanTiming;
  BoardRequest<L> request;
  request.Set<L::Channel>(channel);
  // The outputs are written only past this point, so a failed request leaves the caller's
  // variables untouched.
  if (const std::uint32_t r = request.Send(d->entry, driver::Code::kGetCanTiming); r != 0) {
    return r;
  }
  *bitrate = static_cast<std::uint32_t>(request.Get<L::Bitrate>());
  *tseg1 = static_cast<std::uint16_t>(request.Get<L::Tseg1>());
  *sjw = static_cast<std::uint16_t>(request.Get<L::Sjw>());
  *tseg2 = static_cast<std::uint16_t>(request.Get<L::Tseg2>());
  return KODR_SUCCESS;
}

// Arbitration and data phase are set by one request, and the driver gives one result for both.
extern "C" uint32_t CanSetCanFdTiming(int16_t id, uint16_t channel, uint32_t arbBitrate,
                                      uint16_t arbTseg1, uint16_t arbSjw, uint16_t arbTseg2,
                                      uint32_t dataBitrate, uint16_t dataTseg1, uint16_t dataSjw,
                                      uint16_t dataTseg2) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  // FD timing is offered for boards only. For a unit the call ends here whatever the values are.
  if (d->IsUnit()) return KODR_NOT_SUPPORTED;
  using L = driver::CanFdTiming;
  BoardRequest<L> request;
  request.Set<L::Channel>(channel);
  request.Set<L::ArbBitrate>(arbBitrate);
  request.Set<L::ArbTseg1>(arbTseg1);
  request.Set<L::ArbSjw>(arbSjw);
  request.Set<L::ArbTseg2>(arbTseg2);
  request.Set<L::DataBitrate>(dataBitrate);
  request.Set<L::DataTseg1>(dataTseg1);
  request.Set<L::DataSjw>(dataSjw);
  request.Set<L::DataTseg2>(dataTseg2);
  return request.Send(d->entry, driver::Code::kSetCanFdTiming);
}

// The reading counterpart of CanSetCanFdTiming: the channel goes in, and eight values come back in
// the same buffer.
extern "C" uint32_t CanGetCanFdTiming(int16_t id, uint16_t channel, uint32_t* arbBitrate,
                                      uint16_t* arbTseg1, uint16_t* arbSjw, uint16_t* arbTseg2,
                                      uint32_t* dataBitrate, uint16_t* dataTseg1,
                                      uint16_t* dataSjw, uint16_t* dataTseg2) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  // The pointers are checked before the device kind, so a null pointer on a unit gives
  // KODR_INVALID_BUFFER and not KODR_NOT_SUPPORTED.
  if (!arbBitrate || !arbTseg1 || !arbSjw || !arbTseg2 || !dataBitrate || !dataTseg1 ||
      !dataSjw || !dataTseg2) {
    return KODR_INVALID_BUFFER;
  }
  if (d->IsUnit()) return KODR_NOT_SUPPORTED;
  using L = driver::CanFdTiming;
  BoardRequest<L> request;
  request.Set<L::Channel>(channel);
  // One answer carries both phases, so either all eight outputs are written or none.
  if (const std::uint32_t r = request.Send(d->entry, driver::Code::kGetCanFdTiming); r != 0) {
    return r;
  }
  *arbBitrate = static_cast<std::uint32_t>(request.Get<L::ArbBitrate>());
  *arbTseg1 = static_cast<std::uint16_t>(request.Get<L::ArbTseg1>());
  *arbSjw = static_cast<std::uint16_t>(request.Get<L::ArbSjw>());
  *arbTseg2 = static_cast<std::uint16_t>(request.Get<L::ArbTseg2>());
  *dataBitrate = static_cast<std::uint32_t>(request.Get<L::DataBitrate>());
  *dataTseg1 = static_cast<std::uint16_t>(request.Get<L::DataTseg1>());
  *dataSjw = static_cast<std::uint16_t>(request.Get<L::DataSjw>());
  *dataTseg2 = static_cast<std::uint16_t>(request.Get<L::DataTseg2>());
  return KODR_SUCCESS;
}

// The type mask, id mask and id code replace one another's old values together in a single
// request, with no check of how they combine.
extern "C" uint32_t CanSetChannelAcceptance(int16_t id, uint16_t channel, uint32_t typeMask,
                                            uint32_t idMask, uint32_t idCode) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  if (d->IsUnit()) {
    return unit::SetAcceptance(d->Unit(), d->TransportHandle(), channel, typeMask, idMask, idCode);
  }
  using L = driver::Acceptance;
  BoardRequest<L> request;
  request.Set<L::Channel>(channel);
  request.Set<L::TypeMask>(typeMask);
  request.Set<L::IdMask>(idMask);
  request.Set<L::IdCode>(idCode);
  return request.Send(d->entry, driver::Code::kSetAcceptance);
}

extern "C" uint32_t CanGetChannelAcceptance(int16_t id, uint16_t channel, uint32_t* typeMask,
                                            uint32_t* idMask, uint32_t* idCode) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  // Checked ahead of both paths, so neither the unit function nor the board code below receives a
  // null output.
  if (!typeMask || !idMask || !idCode) return KODR_INVALID_BUFFER;
  if (d->IsUnit()) {
    return unit::GetAcceptance(d->Unit(), d->TransportHandle(), channel, typeMask, idMask, idCode);
  }
  using L = driver::Acceptance;
  BoardRequest<L> request;
  request.Set<L::Channel>(channel);
  // A driver error is returned as it came, and the three outputs keep their old contents.
  if (const std::uint32_t r = request.Send(d->entry, driver::Code::kGetAcceptance); r != 0) {
    return r;
  }
  *typeMask = static_cast<std::uint32_t>(request.Get<L::TypeMask>());
  *idMask = static_cast<std::uint32_t>(request.Get<L::IdMask>());
  *idCode = static_cast<std::uint32_t>(request.Get<L::IdCode>());
  return KODR_SUCCESS;
}

extern "C" uint32_t CanBusConnect(int16_t id, uint16_t channel) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  if (d->IsUnit()) return unit::BusConnect(d->Unit(), d->TransportHandle(), channel);
  // Value 1 joins the bus; CanBusDisconnect sends the same code with 0.
  return SetChannelFlag(d->entry, driver::Code::kBusConnect, channel, 1);
}

extern "C" uint32_t CanBusDisconnect(int16_t id, uint16_t channel) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  if (d->IsUnit()) return unit::BusDisconnect(d->Unit(), d->TransportHandle(), channel);
  // There is no disconnect code of its own, so a change to how kBusConnect is sent affects both
  // directions.
  return SetChannelFlag(d->entry, driver::Code::kBusConnect, channel, 0);
}

extern "C" uint32_t CanGetChannelStatus(int16_t id, uint16_t channel, int16_t* status,
                                        int16_t* txErrors, int16_t* rxErrors) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  // Status and both error counts are needed together, even if the caller wants only one of them.
  if (!status || !txErrors || !rxErrors) return KODR_INVALID_BUFFER;
  if (d->IsUnit()) {
    return unit::GetChannelStatus(d->Unit(), d->TransportHandle(), channel, status, txErrors,
                                  rxErrors);
  }
  using L = driver::ChannelStatus;
  BoardRequest<L> request;
  request.Set<L::Channel>(channel);
  // The channel is not checked here, so a wrong one comes back as whatever result the driver
  // gives.
  if (const std::uint32_t r = request.Send(d->entry, driver::Code::kGetChannelStatus); r != 0) {
    return r;
  }
  *status = static_cast<std::int16_t>(request.Get<L::Status>());
  *txErrors = static_cast<std::int16_t>(request.Get<L::TxErrors>());
  *rxErrors = static_cast<std::int16_t>(request.Get<L::RxErrors>());
  return KODR_SUCCESS;
}

// Kept for older applications.
namespace {
// Touches no device and no state, so the calls built on it succeed even when nothing has been
// opened.
uint32_t NothingToDo() { return KODR_SUCCESS; }
}  // namespace

// The return value is the success status, not a buffer size.
extern "C" uint32_t CanGetSoftBufferSize(void) { return NothingToDo(); }
extern "C" uint32_t CanSetSoftBufferSize(void) { return NothingToDo(); }
extern "C" uint32_t CanTimInit(void) { return NothingToDo(); }
extern "C" uint32_t CanTimExit(void) { return NothingToDo(); }
// Here too the result is a status and carries no count.
extern "C" uint32_t CanTimReadCount(void) { return NothingToDo(); }
