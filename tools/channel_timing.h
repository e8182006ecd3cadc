// --bitrate, --data-bitrate and the sample points: what every tool that opens a channel
// takes, and the timing it sets from them before the channel is connected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option_parser.h"
#include "protocol/bit_timing.h"
#include "tools/frame_text.h"

namespace kodr::tools {

class Device;

struct TimingRequest {
  std::optional<std::uint32_t> bitrate;
  std::optional<std::uint32_t> dataBitrate;
  std::optional<double> samplePoint;
  std::optional<double> dataSamplePoint;
  // Nothing asked: the channel keeps the timing it has.
  bool Empty() const { return !bitrate && !dataBitrate; }
};

enum TimingKey : int {
  kBitrateKey = cli::kLongOnly,
  kDataBitrateKey,
  kSamplePointKey,
  kDataSamplePointKey,
  kFirstFreeKey,  // where a tool's own long-only options start
};

inline constexpr cli::Option kTimingOptions[] = {{kBitrateKey, "bitrate", true},
                                                 {kDataBitrateKey, "data-bitrate", true},
                                                 {kSamplePointKey, "sample-point", true},
                                                 {kDataSamplePointKey, "data-sample-point", true}};

inline constexpr std::string_view kTimingUsage =
    "  --bitrate RATE   set the channel's bit rate before connecting (default: keep the\n"
    "                   timing the channel has)\n"
    "  --data-bitrate RATE  and the CAN FD data phase's (boards only)\n"
    "  --sample-point FRACTION       nominal sample point (default 0.875)\n"
    "  --data-sample-point FRACTION  data phase sample point (default 0.75)\n";

// The tool's own options followed by the timing options.
std::vector<cli::Option> WithTimingOptions(std::vector<cli::Option> options);

// Takes a timing option into `request`; false when `key` is none of them.
bool TakeTimingOption(int key, std::string_view value, TimingRequest& request,
                      std::optional<ParseError>& error);

// A sample point without its bit rate.
std::optional<ParseError> CheckTimingRequest(const TimingRequest& request);

// Sets the timing of a channel that is not connected; throws Refused, for a rate the
// device cannot do with the reason and the nearest rates it can do.
void ApplyTiming(const Device& device, std::uint16_t channel, const TimingRequest& request);

// "500000 bit/s", with ", data 2000000 bit/s" for a CAN FD controller.
std::string RatesText(std::uint32_t nominal, std::uint32_t data);

}  // namespace kodr::tools
