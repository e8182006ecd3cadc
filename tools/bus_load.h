// Bus load as canbusload reckons it: the bits each frame takes on the bus, at the nominal
// bit rate and, after a bit rate switch, at the data bit rate, with bit stuffing
// estimated at its worst case (one stuff bit after every four bits of the stuffed part).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option_parser.h"
#include "tools/channel_timing.h"
#include "tools/frame_text.h"

namespace kodr::tools {

struct FrameBits {
  std::uint32_t nominal = 0;  // bits at the nominal bit rate, interframe space included
  std::uint32_t data = 0;     // bits at the data bit rate (CAN FD with bit rate switch)
};
FrameBits BitsOnBus(const Frame& frame);

// What one channel saw in one interval.
struct LoadReport {
  std::uint64_t frames = 0;
  std::uint64_t nominalBits = 0;
  std::uint64_t dataBits = 0;
  std::uint64_t errors = 0;  // other device errors
  std::uint64_t lost = 0;    // receive overflows reported by the device

  void Add(const Frame& frame);
};

// Percent of `micros` that the bus was busy with the frames of `report`; 0 when no time
// went by or the nominal rate is unknown. A data rate of 0 means the nominal one.
double LoadPercent(const LoadReport& report, std::uint32_t nominalRate, std::uint32_t dataRate,
                   double micros);

extern const std::string kStatUsage;

struct StatOptions {
  cli::Asked asked = cli::Asked::kRun;
  std::optional<std::uint64_t> count;  // -n: stop after this many reports
  std::vector<ChannelArgument> channels;
  TimingRequest timing;
};
Parsed<StatOptions> ParseStatOptions(std::span<const std::string_view> args);

// "CAN000:1@500000/2000000  frames 25  bits 2850  load   0.6%  error-active  tx 0  rx 0
//  errors 0  lost 0": one line per channel and interval.
std::string FormatReport(std::string_view channel, std::uint32_t nominalRate,
                         std::uint32_t dataRate, const LoadReport& report, double micros,
                         int status, int transmitErrors, int receiveErrors);

}  // namespace kodr::tools
