// A unit's channel configuration: time-out and monitor mode are only recorded, everything
// else is a command exchange with the channel.
#include "dll/unit/configuration.h"

#include <mutex>

#include "dll/unit/checks.h"
#include "dll/unit/command.h"
#include "dll/unit/limits.h"
#include "dll/unit/unit_device.h"
#include "kodr.h"
#include "protocol/unit_map.h"

namespace kodr::unit {

namespace {

namespace map = protocol::unit;

// Passed as the status failure of the exchanges below, so callers can tell a refusal by the unit
// from a transport failure, which comes back as 22000 + v.
constexpr std::uint32_t kRefused = KODR_DEVICE_ACCESS;

std::uint32_t SetParameter(std::uint16_t handle, std::uint16_t channel, std::uint32_t parameter,
                           std::uint32_t value) {
  return ExchangeCommand(handle, channel, map::kSetParameter, parameter, value, kRefused);
}

// `value` is written only on success; the callers' starting values survive a failure.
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

// The model's ranges come first, then the relations sjw <= tseg2 <= tseg1, so a value outside its
// range is reported before a bad combination. With all values in range, sjw 4 and tseg2 3 give
// KODR_SJW_RANGE, while sjw 2, tseg2 8 and tseg1 6 give KODR_TSEG2_RANGE.
std::uint32_t CheckTiming(const ModelLimits& model, const CanTiming& t) {
  if (!model.bitrate.Contains(t.bitrate)) return KODR_BITRATE_RANGE;
  if (!model.tseg1.Contains(t.tseg1)) return KODR_TSEG1_RANGE;
  if (!model.sjw.Contains(t.sjw)) return KODR_SJW_RANGE;
  if (!model.tseg2.Contains(t.tseg2)) return KODR_TSEG2_RANGE;
  if (t.sjw > t.tseg2) return KODR_SJW_RANGE;
  if (t.tseg2 > t.tseg1) return KODR_TSEG2_RANGE;
  return KODR_SUCCESS;
}

// Neither checks the values against the model nor touches the channel record: SetCanTiming runs
// CheckTiming before it and records the timing after it.
std::uint32_t WriteTiming(const UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                          const CanTiming& t) {
  if (const std::uint32_t r = RunChecks(unit, handle, channel, kHandle | kChannel); r != 0) {
    return r;
  }
  // The unit takes tseg1 as two parameters; ReadTiming puts them together again with JoinTseg1, so
  // the two functions must keep the same split.
  const Tseg1Parts parts = SplitTseg1(t.tseg1);
  const std::uint32_t sequence[][2] = {
      {map::kBitrate, t.bitrate},
      {map::kTseg1First, parts.first},
      {map::kTseg1Second, parts.second},
      {map::kTseg2, t.tseg2},
      {map::kSjw, t.sjw},
  };
  // One exchange per parameter, ending at the first failure. Values sent before it are not taken
  // back: a refusal at kTseg2 comes after the bitrate and both tseg1 parts were accepted.
  for (const auto& [parameter, value] : sequence) {
    if (const std::uint32_t r = SetParameter(handle, channel, parameter, value); r != 0) return r;
  }
  return KODR_SUCCESS;
}

std::uint32_t ReadTiming(const UnitContext& unit, std::uint16_t handle, std::uint16_t channel,
                         CanTiming& timing) {
  if (const std::uint32_t r = RunChecks(unit, handle, channel, kHandle | kChannel); r != 0) {
    return r;
  }
  // Collected in locals first, so `timing` changes only when all five reads succeeded.
  std::uint32_t bitrate = 0, first = 0, second = 0, tseg2 = 0, sjw = 0;
  for (const auto& [parameter, value] :
       {std::pair{map::kBitrate, &bitrate}, std::pair{map::kTseg1First, &first},
        std::pair{map::kTseg1Second, &second}, std::pair{map::kTseg2, &tseg2},
        std::pair{map::kSjw, &sjw}}) {
    if (const std::uint32_t r = GetParameter(handle, channel, parameter, value); r != 0) return r;
  }
  // Filled by position, with sjw ahead of tseg2, the reverse of the order they were read in. The
  // bitrate keeps its 32 bits; the others are cut to their low 16.
  timing = {bitrate, JoinTseg1(Low16(first), Low16(second)), Low16(sjw), Low16(tseg2)};
  return KODR_SUCCESS;
}

// The time-out belongs to the whole unit, so the channel argument 0 is only a filler: kChannel is
// not among the checks.
std::uint32_t UnitDevice::SetTimeout(std::uint32_t ms) {
  if (const std::uint32_t r = RunChecks(unit_, handle_, 0, kHandle | kUnitDevice | kRestricted);
      r != 0) {
    return r;
  }
  if (!LimitsOf(unit_, handle_).model.timeoutMs.Contains(ms)) return KODR_TIMEOUT_RANGE;
  unit_.timeoutMs = ms;
  return KODR_SUCCESS;
}

std::uint32_t UnitDevice::GetTimeout(std::uint32_t& ms) {
  if (const std::uint32_t r = RunChecks(unit_, handle_, 0, kHandle | kUnitDevice | kRestricted);
      r != 0) {
    return r;
  }
  ms = unit_.timeoutMs;
  return KODR_SUCCESS;
}

std::uint32_t UnitDevice::SetMonitorMode(std::uint16_t channel, std::uint16_t mode) {
  if (const std::uint32_t r = RunChecks(unit_, handle_, channel, kHandle | kUnitDevice | kChannel);
      r != 0) {
    return r;
  }
  // The mode is judged between the two rounds of checks, so a mode of 2 on a restricted unit gives
  // KODR_MONITOR_MODE_RANGE and not KODR_NOT_SUPPORTED.
  if (mode > 1) return KODR_MONITOR_MODE_RANGE;
  if (const std::uint32_t r = RunChecks(unit_, handle_, channel, kRestricted); r != 0) return r;
  // The kChannel check above bounds the index: ChannelCount never exceeds kChannelRecords.
  ChannelRecord& record = unit_.channels[channel];
  // Held from the test of `connected` to the store, so a disconnect or reset, which works under
  // the same mutex, cannot come between them.
  std::lock_guard lock(record.stateMutex);
  if (record.connected != 0) return KODR_BUS_ON;
  record.monitorMode = mode;
  return KODR_SUCCESS;
}

std::uint32_t UnitDevice::SetCanTiming(std::uint16_t channel, const CanTiming& timing) {
  if (const std::uint32_t r = RunChecks(unit_, handle_, channel, kAllChecks); r != 0) return r;
  if (const std::uint32_t r = CheckTiming(LimitsOf(unit_, handle_).model, timing); r != 0) {
    return r;
  }
  ChannelRecord& record = unit_.channels[channel];
  std::lock_guard lock(record.stateMutex);
  if (record.connected != 0) return KODR_BUS_ON;
  // The mutex stays held through all the exchanges, and the record takes the new timing only once
  // the unit has accepted every part of it.
  if (const std::uint32_t r = WriteTiming(unit_, handle_, channel, timing); r != 0) return r;
  record.timing = timing;
  return KODR_SUCCESS;
}

std::uint32_t UnitDevice::GetCanTiming(std::uint16_t channel, CanTiming& timing) {
  if (const std::uint32_t r =
          RunChecks(unit_, handle_, channel, kHandle | kUnitDevice | kChannel | kRestricted);
      r != 0) {
    return r;
  }
  // The answer comes from the unit itself, not from the timing kept in the channel record.
  return ReadTiming(unit_, handle_, channel, timing);
}

std::uint32_t UnitDevice::SetAcceptance(std::uint16_t channel, const Acceptance& acceptance) {
  if (const std::uint32_t r = RunChecks(unit_, handle_, channel, kAllChecks); r != 0) return r;
  // Refuses any type bit the model lacks: with maskBits 0x3, a typeMask of 0x5 leaves 0x4 and
  // fails, while 0x1 passes.
  if ((acceptance.typeMask & ~LimitsOf(unit_, handle_).model.maskBits) != 0) {
    return KODR_MESSAGE_TYPE_RANGE;
  }
  ChannelRecord& record = unit_.channels[channel];
  std::lock_guard lock(record.stateMutex);
  if (record.connected != 0) return KODR_BUS_ON;
  // The id mask travels in the parameter word and the id code in the value word. The type mask is
  // not sent; it lives only in the channel record.
  if (const std::uint32_t r = ExchangeCommand(handle_, channel, map::kSetAcceptance,
                                              acceptance.idMask, acceptance.idCode, kRefused);
      r != 0) {
    return r;
  }
  record.typeMask = acceptance.typeMask;
  record.acceptanceMask = acceptance.idMask;
  record.acceptanceCode = acceptance.idCode;
  return KODR_SUCCESS;
}

std::uint32_t UnitDevice::GetAcceptance(std::uint16_t channel, Acceptance& acceptance) {
  if (const std::uint32_t r = RunChecks(unit_, handle_, channel, kAllChecks); r != 0) return r;
  CommandAnswer answer;
  if (const std::uint32_t r =
          ExchangeCommand(handle_, channel, map::kGetAcceptance, 0, 0, kRefused, &answer);
      r != 0) {
    return r;
  }
  // Joined from two places: the type mask from the record, since the unit is never given it, and
  // the id mask and code from the unit's answer.
  acceptance = {unit_.channels[channel].typeMask, answer.parameter, answer.value};
  return KODR_SUCCESS;
}

std::uint32_t UnitDevice::GetChannelStatus(std::uint16_t channel, ChannelState& state) {
  if (const std::uint32_t r = RunChecks(unit_, handle_, channel, kAllChecks); r != 0) return r;
  std::uint32_t status = 0, counters = 0;
  if (const std::uint32_t r = GetParameter(handle_, channel, map::kChannelStatus, &status);
      r != 0) {
    return r;
  }
  if (const std::uint32_t r = GetParameter(handle_, channel, map::kErrorCounters, &counters);
      r != 0) {
    return r;
  }
  // The counters share one word, the high half going to the second field and the low half to the
  // third: 0x00600008 gives 96 and 8. Only the low half of the status word is used, and as the
  // fields are signed, a half of 0xFFFF reads as -1.
  state = {static_cast<std::int16_t>(Low16(status)), static_cast<std::int16_t>(High16(counters)),
           static_cast<std::int16_t>(Low16(counters))};
  return KODR_SUCCESS;
}

}  // namespace kodr::unit
