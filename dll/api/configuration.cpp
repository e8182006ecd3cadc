// Channel configuration: CanSetTimeout, CanGetTimeout, CanResetDeviceTickCount,
// CanSetMonitorMode, CanSetCanTiming, CanGetCanTiming, CanSetCanFdTiming, CanGetCanFdTiming,
// CanSetChannelAcceptance, CanGetChannelAcceptance, CanBusConnect, CanBusDisconnect,
// CanGetChannelStatus; and the no-ops kept for older applications: CanGetSoftBufferSize,
// CanSetSoftBufferSize, CanTimInit, CanTimExit, CanTimReadCount. Argument checks, then
// the device's own operation.
#include "dll/export_guard.h"
#include "kodr.h"

using namespace kodr;

// The timeout goes to the device unchanged: no range is checked here, so whatever SetTimeout
// returns is the caller's answer, unless OnDevice finds no device to run the lambda on.
extern "C" uint32_t CanSetTimeout(int16_t id, uint32_t ms) noexcept {
  return OnDevice(id, [&](Device& d) { return d.SetTimeout(ms); });
}

extern "C" uint32_t CanGetTimeout(int16_t id, uint32_t* ms) noexcept {
  // The return type is spelled out because the lambda returns both a KODR_ constant and a
  // std::uint32_t; without it, the deduced types would have to match exactly.
  return OnDevice(id, [&](Device& d) -> std::uint32_t {
    if (ms == nullptr) return KODR_INVALID_BUFFER;
    // The device fills a local, so the caller's variable keeps its old value when the read fails.
    std::uint32_t value = 0;
    const std::uint32_t r = d.GetTimeout(value);
    if (r == KODR_SUCCESS) *ms = value;
    return r;
  });
}

extern "C" uint32_t CanResetDeviceTickCount(int16_t id) noexcept {
  return OnDevice(id, [](Device& d) { return d.ResetTickCount(); });
}

// Neither channel nor mode is checked here; both reach the device as given, and its result is the
// only verdict on them.
extern "C" uint32_t CanSetMonitorMode(int16_t id, uint16_t channel, uint16_t mode) noexcept {
  return OnDevice(id, [&](Device& d) { return d.SetMonitorMode(channel, mode); });
}

extern "C" uint32_t CanSetCanTiming(int16_t id, uint16_t channel, uint32_t bitrate, uint16_t tseg1,
                                    uint16_t sjw, uint16_t tseg2) noexcept {
  return OnDevice(id, [&](Device& d) {
    // The braces fill the timing by position, with sjw between the two segments. For example,
    // bitrate 500000, tseg1 13, sjw 1 and tseg2 2 become {500000, 13, 1, 2}. The last three share
    // one type, so swapping two of them would still compile.
    return d.SetCanTiming(channel, {bitrate, tseg1, sjw, tseg2});
  });
}

extern "C" uint32_t CanGetCanTiming(int16_t id, uint16_t channel, uint32_t* bitrate,
                                    uint16_t* tseg1, uint16_t* sjw, uint16_t* tseg2) noexcept {
  return OnDevice(id, [&](Device& d) -> std::uint32_t {
    // All four pointers are required, even if the caller wants just one value, and they are
    // checked before the device is asked.
    if (!bitrate || !tseg1 || !sjw || !tseg2) return KODR_INVALID_BUFFER;
    CanTiming t;
    const std::uint32_t r = d.GetCanTiming(channel, t);
    // Returning before the first assignment means the caller gets either all four values or none.
    if (r != KODR_SUCCESS) return r;
    *bitrate = t.bitrate;
    *tseg1 = t.tseg1;
    *sjw = t.sjw;
    *tseg2 = t.tseg2;
    return KODR_SUCCESS;
  });
}

extern "C" uint32_t CanSetCanFdTiming(int16_t id, uint16_t channel, uint32_t arbBitrate,
                                      uint16_t arbTseg1, uint16_t arbSjw, uint16_t arbTseg2,
                                      uint32_t dataBitrate, uint16_t dataTseg1, uint16_t dataSjw,
                                      uint16_t dataTseg2) noexcept {
  return OnDevice(id, [&](Device& d) {
    // The first inner group is the arbitration phase and the second the data phase, each in the
    // order bitrate, tseg1, sjw, tseg2. Both groups have the same types, so exchanging them would
    // compile unnoticed.
    return d.SetFdTiming(channel, {{arbBitrate, arbTseg1, arbSjw, arbTseg2},
                                   {dataBitrate, dataTseg1, dataSjw, dataTseg2}});
  });
}

extern "C" uint32_t CanGetCanFdTiming(int16_t id, uint16_t channel, uint32_t* arbBitrate,
                                      uint16_t* arbTseg1, uint16_t* arbSjw, uint16_t* arbTseg2,
                                      uint32_t* dataBitrate, uint16_t* dataTseg1, uint16_t* dataSjw,
                                      uint16_t* dataTseg2) noexcept {
  return OnDevice(id, [&](Device& d) -> std::uint32_t {
    // One null among the eight pointers refuses the whole call; the two phases cannot be read
    // separately.
    if (!arbBitrate || !arbTseg1 || !arbSjw || !arbTseg2 || !dataBitrate || !dataTseg1 ||
        !dataSjw || !dataTseg2) {
      return KODR_INVALID_BUFFER;
    }
    FdTiming t;
    const std::uint32_t r = d.GetFdTiming(channel, t);
    // On failure none of the eight outputs is touched, so a caller never sees one phase new and
    // the other old.
    if (r != KODR_SUCCESS) return r;
    *arbBitrate = t.arbitration.bitrate;
    *arbTseg1 = t.arbitration.tseg1;
    *arbSjw = t.arbitration.sjw;
    *arbTseg2 = t.arbitration.tseg2;
    *dataBitrate = t.data.bitrate;
    *dataTseg1 = t.data.tseg1;
    *dataSjw = t.data.sjw;
    *dataTseg2 = t.data.tseg2;
    return KODR_SUCCESS;
  });
}

extern "C" uint32_t CanSetChannelAcceptance(int16_t id, uint16_t channel, uint32_t typeMask,
                                            uint32_t idMask, uint32_t idCode) noexcept {
  return OnDevice(id, [&](Device& d) {
    // Three values of the same type are matched by position alone: typeMask, idMask, idCode. Keep
    // this order in step with the Acceptance fields that CanGetChannelAcceptance reads by name.
    return d.SetAcceptance(channel, {typeMask, idMask, idCode});
  });
}

extern "C" uint32_t CanGetChannelAcceptance(int16_t id, uint16_t channel, uint32_t* typeMask,
                                            uint32_t* idMask, uint32_t* idCode) noexcept {
  return OnDevice(id, [&](Device& d) -> std::uint32_t {
    if (!typeMask || !idMask || !idCode) return KODR_INVALID_BUFFER;
    Acceptance a;
    const std::uint32_t r = d.GetAcceptance(channel, a);
    if (r != KODR_SUCCESS) return r;
    *typeMask = a.typeMask;
    *idMask = a.idMask;
    *idCode = a.idCode;
    return KODR_SUCCESS;
  });
}

extern "C" uint32_t CanBusConnect(int16_t id, uint16_t channel) noexcept {
  return OnDevice(id, [&](Device& d) { return d.BusConnect(channel); });
}

extern "C" uint32_t CanBusDisconnect(int16_t id, uint16_t channel) noexcept {
  return OnDevice(id, [&](Device& d) { return d.BusDisconnect(channel); });
}

extern "C" uint32_t CanGetChannelStatus(int16_t id, uint16_t channel, int16_t* status,
                                        int16_t* txErrors, int16_t* rxErrors) noexcept {
  return OnDevice(id, [&](Device& d) -> std::uint32_t {
    // The error counters are not optional: a caller interested only in the status must still pass
    // all three pointers.
    if (!status || !txErrors || !rxErrors) return KODR_INVALID_BUFFER;
    ChannelState s;
    const std::uint32_t r = d.GetChannelStatus(channel, s);
    if (r != KODR_SUCCESS) return r;
    *status = s.status;
    *txErrors = s.txErrors;
    *rxErrors = s.rxErrors;
    return KODR_SUCCESS;
  });
}

// Kept for older applications.
extern "C" uint32_t CanGetSoftBufferSize(void) noexcept {
  // It takes no device ID and reaches no device, so it succeeds even when none is open.
  return KODR_SUCCESS;
}
// There is no size parameter, so success here does not mean that a buffer was changed.
extern "C" uint32_t CanSetSoftBufferSize(void) noexcept {
  return KODR_SUCCESS;
}
extern "C" uint32_t CanTimInit(void) noexcept {
  return KODR_SUCCESS;
}
extern "C" uint32_t CanTimExit(void) noexcept {
  return KODR_SUCCESS;
}
// The result is the success code, not a count.
extern "C" uint32_t CanTimReadCount(void) noexcept {
  return KODR_SUCCESS;
}
