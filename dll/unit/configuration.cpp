// The unit side of the channel configuration calls: time-out and monitor mode are only
// recorded, everything else is a command exchange with the channel.
#include "unit/configuration.h"

#include <mutex>

#include "kodr.h"
#include "protocol/unit_map.h"
#include "unit/checks.h"
#include "unit/command.h"
#include "unit/limits.h"
#include "unit/unit.h"

namespace kodr::unit {

namespace {

namespace map = protocol::unit;

constexpr std::uint32_t kRefused = KODR_DEVICE_ACCESS;

std::uint32_t SetParameter(std::uint16_t handle, std::uint16_t channel, std::uint32_t parameter,
                           std::uint32_t value) {
  return ExchangeCommand(handle, channel, map::kSetParameter, parameter, value, kRefused);
}

std::uint32_t GetParameter(std::uint16_t handle, std::uint16_t channel, std::uint32_t parameter,
                           std::uint32_t* value) {
  CommandAnswer answer;
  const std::uint32_t r =
      ExchangeCommand(handle, channel, map::kGetParameter, parameter, 0, kRefused, &answer);
  if (r == 0) *value = answer.value;
  return r;
}

std::uint16_t Low16(std::uint32_t v) {
  return static_cast<std::uint16_t>(v & 0xFFFF);
}
std::uint16_t High16(std::uint32_t v) {
  return static_cast<std::uint16_t>(v >> 16);
}

}  // namespace

std::uint32_t CheckTiming(const ModelLimits& model, const Timing& t) {
  if (!model.bitrate.Contains(t.bitrate)) return KODR_BITRATE_RANGE;
  if (!model.tseg1.Contains(t.tseg1)) return KODR_TSEG1_RANGE;
  if (!model.sjw.Contains(t.sjw)) return KODR_SJW_RANGE;
  if (!model.tseg2.Contains(t.tseg2)) return KODR_TSEG2_RANGE;
  if (t.sjw > t.tseg2) return KODR_SJW_RANGE;
  if (t.tseg2 > t.tseg1) return KODR_TSEG2_RANGE;
  return KODR_SUCCESS;
}

std::uint32_t WriteTiming(const UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                          const Timing& t) {
  if (const std::uint32_t r = RunChecks(unit, handle, channel, kPointers | kHandle | kChannel);
      r != 0) {
    return r;
  }
  const Tseg1Parts parts = SplitTseg1(t.tseg1);
  const std::uint32_t sequence[][2] = {
      {map::kBitrate, t.bitrate},
      {map::kTseg1First, parts.first},
      {map::kTseg1Second, parts.second},
      {map::kTseg2, t.tseg2},
      {map::kSjw, t.sjw},
  };
  for (const auto& [parameter, value] : sequence) {
    if (const std::uint32_t r = SetParameter(handle, channel, parameter, value); r != 0) return r;
  }
  return KODR_SUCCESS;
}

std::uint32_t ReadTiming(const UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                         Timing* timing) {
  if (const std::uint32_t r =
          RunChecks(unit, handle, channel, kPointers | kHandle | kChannel, timing != nullptr);
      r != 0) {
    return r;
  }
  std::uint32_t bitrate = 0, first = 0, second = 0, tseg2 = 0, sjw = 0;
  for (const auto& [parameter, value] :
       {std::pair{map::kBitrate, &bitrate}, std::pair{map::kTseg1First, &first},
        std::pair{map::kTseg1Second, &second}, std::pair{map::kTseg2, &tseg2},
        std::pair{map::kSjw, &sjw}}) {
    if (const std::uint32_t r = GetParameter(handle, channel, parameter, value); r != 0) return r;
  }
  *timing = {bitrate, JoinTseg1(Low16(first), Low16(second)), Low16(sjw), Low16(tseg2)};
  return KODR_SUCCESS;
}

std::uint32_t SetTimeout(UnitContext& unit, std::uint16_t handle, std::uint32_t ms) {
  if (const std::uint32_t r = RunChecks(unit, handle, 0, kHandle | kUnitDevice | kRestricted);
      r != 0) {
    return r;
  }
  if (!LimitsOf(unit, handle).model.timeoutMs.Contains(ms)) return KODR_TIMEOUT_RANGE;
  unit.timeoutMs = ms;
  return KODR_SUCCESS;
}

std::uint32_t GetTimeout(UnitContext& unit, std::uint16_t handle, std::uint32_t* ms) {
  if (const std::uint32_t r = RunChecks(unit, handle, 0, kHandle | kUnitDevice | kRestricted);
      r != 0) {
    return r;
  }
  *ms = unit.timeoutMs;
  return KODR_SUCCESS;
}

std::uint32_t SetMonitorMode(UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                             std::uint16_t mode) {
  if (const std::uint32_t r =
          RunChecks(unit, handle, channel, kPointers | kHandle | kUnitDevice | kChannel);
      r != 0) {
    return r;
  }
  if (mode > 1) return KODR_MONITOR_MODE_RANGE;
  if (const std::uint32_t r = RunChecks(unit, handle, channel, kRestricted); r != 0) return r;
  ChannelRecord& record = unit.channels[channel];
  std::lock_guard lock(record.stateMutex);
  if (record.connected != 0) return KODR_BUS_ON;
  record.monitorMode = mode;
  return KODR_SUCCESS;
}

std::uint32_t SetTiming(UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                        std::uint32_t bitrate, std::uint16_t tseg1, std::uint16_t sjw,
                        std::uint16_t tseg2) {
  if (const std::uint32_t r = RunChecks(unit, handle, channel, kAllChecks); r != 0) return r;
  const Timing timing{bitrate, tseg1, sjw, tseg2};
  if (const std::uint32_t r = CheckTiming(LimitsOf(unit, handle).model, timing); r != 0) return r;
  ChannelRecord& record = unit.channels[channel];
  std::lock_guard lock(record.stateMutex);
  if (record.connected != 0) return KODR_BUS_ON;
  if (const std::uint32_t r = WriteTiming(unit, handle, channel, timing); r != 0) return r;
  record.timing = timing;
  return KODR_SUCCESS;
}

std::uint32_t GetTiming(UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                        std::uint32_t* bitrate, std::uint16_t* tseg1, std::uint16_t* sjw,
                        std::uint16_t* tseg2) {
  if (const std::uint32_t r =
          RunChecks(unit, handle, channel, kHandle | kUnitDevice | kChannel | kRestricted);
      r != 0) {
    return r;
  }
  Timing timing;
  if (const std::uint32_t r = ReadTiming(unit, handle, channel, &timing); r != 0) return r;
  *bitrate = timing.bitrate;
  *tseg1 = timing.tseg1;
  *sjw = timing.sjw;
  *tseg2 = timing.tseg2;
  return KODR_SUCCESS;
}

std::uint32_t SetAcceptance(UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                            std::uint32_t typeMask, std::uint32_t idMask, std::uint32_t idCode) {
  if (const std::uint32_t r = RunChecks(unit, handle, channel, kAllChecks); r != 0) return r;
  if ((typeMask & ~LimitsOf(unit, handle).model.maskBits) != 0) return KODR_MESSAGE_TYPE_RANGE;
  ChannelRecord& record = unit.channels[channel];
  std::lock_guard lock(record.stateMutex);
  if (record.connected != 0) return KODR_BUS_ON;
  if (const std::uint32_t r =
          ExchangeCommand(handle, channel, map::kSetAcceptance, idMask, idCode, kRefused);
      r != 0) {
    return r;
  }
  record.typeMask = typeMask;
  record.acceptanceMask = idMask;
  record.acceptanceCode = idCode;
  return KODR_SUCCESS;
}

std::uint32_t GetAcceptance(UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                            std::uint32_t* typeMask, std::uint32_t* idMask, std::uint32_t* idCode) {
  if (const std::uint32_t r =
          RunChecks(unit, handle, channel, kAllChecks,
                    typeMask != nullptr && idMask != nullptr && idCode != nullptr);
      r != 0) {
    return r;
  }
  CommandAnswer answer;
  if (const std::uint32_t r =
          ExchangeCommand(handle, channel, map::kGetAcceptance, 0, 0, kRefused, &answer);
      r != 0) {
    return r;
  }
  *typeMask = unit.channels[channel].typeMask;
  *idMask = answer.parameter;
  *idCode = answer.value;
  return KODR_SUCCESS;
}

std::uint32_t GetChannelStatus(UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                               std::int16_t* status, std::int16_t* txErrors,
                               std::int16_t* rxErrors) {
  if (const std::uint32_t r =
          RunChecks(unit, handle, channel, kAllChecks,
                    status != nullptr && txErrors != nullptr && rxErrors != nullptr);
      r != 0) {
    return r;
  }
  std::uint32_t state = 0, counters = 0;
  if (const std::uint32_t r = GetParameter(handle, channel, map::kChannelStatus, &state); r != 0) {
    return r;
  }
  if (const std::uint32_t r = GetParameter(handle, channel, map::kErrorCounters, &counters);
      r != 0) {
    return r;
  }
  *status = static_cast<std::int16_t>(Low16(state));
  *txErrors = static_cast<std::int16_t>(High16(counters));
  *rxErrors = static_cast<std::int16_t>(Low16(counters));
  return KODR_SUCCESS;
}

}  // namespace kodr::unit
