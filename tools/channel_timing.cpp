/*
 * Turns the bit rate and sample point options into segment timing and writes it to a device's
 * channel. TakeTimingOption fills a TimingRequest option by option, and CheckTimingRequest judges
 * the combination afterwards, since a sample point may come before its rate. ApplyTiming then has
 * Found compute the phases and passes them to the library; a refusal at either step is thrown as
 * Refused. A request without a rate leaves the channel as it is.
 */
#include "tools/channel_timing.h"

#include <charconv>

#include "kodr.h"
#include "tools/device.h"
#include "tools/numbers.h"

namespace kodr::tools {

namespace {

// Member order matters: Found fills this by position, and the three segment values share one type,
// so a swap would compile and set a wrong timing.
struct Phase {
  std::uint32_t bitrate;
  std::uint16_t tseg1, sjw, tseg2;
};

// Searches for a timing within `limits` and returns it, or throws Refused with `code`, naming
// `option` where other refusals name the library call. `where` and `device` serve the error text
// alone.
Phase Found(const protocol::PhaseLimits& limits, std::uint32_t bitrate, double samplePoint,
            std::uint32_t code, std::string_view option, const std::string& where,
            const std::string& device) {
  const auto found = protocol::FindTiming(limits, bitrate, samplePoint);
  if (const auto* t = std::get_if<protocol::BitTiming>(&found)) {
    return {t->bitrate, t->tseg1, t->sjw, t->tseg2};
  }
  std::vector<std::string> causes{std::get<protocol::NoTiming>(found).reason};
  const auto nearest = protocol::NearestRates(limits, bitrate, samplePoint);
  // The rates are joined with " or ", so 250000 and 500000 read "250000 or 500000 bit/s"; an empty
  // list adds no cause.
  if (!nearest.empty()) {
    std::string rates;
    for (const std::uint32_t rate : nearest) {
      rates += (rates.empty() ? "" : " or ") + std::to_string(rate);
    }
    causes.push_back("the nearest " + std::string(limits.name) + " rates " + device +
                     " can do: " + rates + " bit/s");
  }
  throw Refused(option, where, code, causes);
}

std::optional<double> Fraction(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be consumed: "0.875" passes, while "0.875x" stops at the x and is
  // refused.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // A negated range also refuses "nan", which from_chars can read and for which both comparisons
  // are false. The bounds 0 and 1 themselves are refused.
  if (!(value > 0.0 && value < 1.0)) return std::nullopt;
  return value;
}

}  // namespace

std::vector<cli::Option> WithTimingOptions(std::vector<cli::Option> options) {
  options.insert(options.end(), std::begin(kTimingOptions), std::end(kTimingOptions));
  return options;
}

// The result says whether the key belongs here, not whether the value was good: a bad value also
// returns true, with `error` set. A good value leaves `error` untouched, so the caller should pass
// it in empty.
bool TakeTimingOption(int key, std::string_view value, TimingRequest& request,
                      std::optional<ParseError>& error) {
  switch (key) {
    case kBitrateKey:
    case kDataBitrateKey: {
      const auto rate = ParseNumber<std::uint32_t>(value);
      // Zero parses as a number, so it needs its own test to be refused.
      if (!rate || *rate == 0) {
        error = ParseError{"--" + std::string(key == kBitrateKey ? "" : "data-") +
                           "bitrate takes bits per second, not '" + std::string(value) + "'"};
      }
      (key == kBitrateKey ? request.bitrate : request.dataBitrate) = rate;
      return true;
    }
    case kSamplePointKey:
    case kDataSamplePointKey: {
      const auto point = Fraction(value);
      if (!point) {
        error = ParseError{"--" + std::string(key == kSamplePointKey ? "" : "data-") +
                           "sample-point takes a fraction between 0 and 1 such as 0.875, not '" +
                           std::string(value) + "'"};
      }
      (key == kSamplePointKey ? request.samplePoint : request.dataSamplePoint) = point;
      return true;
    }
    default:
      return false;
  }
}

// A lone sample point must be caught here: Empty() looks at the rates alone, so ApplyTiming would
// return without using it.
std::optional<ParseError> CheckTimingRequest(const TimingRequest& request) {
  if (request.samplePoint && !request.bitrate) {
    return ParseError{"--sample-point goes with --bitrate"};
  }
  if (request.dataSamplePoint && !request.dataBitrate) {
    return ParseError{"--data-sample-point goes with --data-bitrate"};
  }
  return std::nullopt;
}

void ApplyTiming(const Device& device, std::uint16_t channel, const TimingRequest& request) {
  if (request.Empty()) return;
  const std::string where = device.name() + ":" + std::to_string(channel);
  // The code is a fixed failure, so Check throws here before a library call sees the channel
  // number.
  if (channel >= device.channels()) Check("CanSetCanTiming", where, KODR_CHANNEL_RANGE);
  const double samplePoint = request.samplePoint.value_or(protocol::kDefaultSamplePoint);
  if (!device.board()) {
    if (request.dataBitrate) {
      throw Refused("--data-bitrate", where, KODR_NOT_SUPPORTED,
                    {device.name() + " is a network unit: its controller has no CAN FD data "
                                     "phase"});
    }
    // The bit rate can be dereferenced: the request is not empty and a data rate has just been
    // ruled out.
    const Phase n = Found(protocol::kUnitNominal, *request.bitrate, samplePoint, KODR_BITRATE_RANGE,
                          "--bitrate", where, device.name());
    Check("CanSetCanTiming", where,
          CanSetCanTiming(device.id(), channel, n.bitrate, n.tseg1, n.sjw, n.tseg2));
    return;
  }
  // Without a data rate the arbitration timing alone changes; the data phase stays.
  if (!request.dataBitrate) {
    const Phase n = Found(protocol::kBoardNominal, *request.bitrate, samplePoint,
                          KODR_BITRATE_RANGE, "--bitrate", where, device.name());
    Check("CanSetCanTiming", where,
          CanSetCanTiming(device.id(), channel, n.bitrate, n.tseg1, n.sjw, n.tseg2));
    return;
  }
  Phase n{};
  Phase d{};
  // CanSetCanFdTiming takes both phases at once, so the current ones are read first. With
  // --data-bitrate alone, `n` goes back exactly as read.
  Check("CanGetCanFdTiming", where,
        CanGetCanFdTiming(device.id(), channel, &n.bitrate, &n.tseg1, &n.sjw, &n.tseg2, &d.bitrate,
                          &d.tseg1, &d.sjw, &d.tseg2));
  if (request.bitrate) {
    n = Found(protocol::kBoardNominal, *request.bitrate, samplePoint, KODR_ARB_BITRATE_RANGE,
              "--bitrate", where, device.name());
  }
  d = Found(protocol::kBoardData, *request.dataBitrate,
            request.dataSamplePoint.value_or(protocol::kDefaultDataSamplePoint),
            KODR_DATA_BITRATE_RANGE, "--data-bitrate", where, device.name());
  Check("CanSetCanFdTiming", where,
        CanSetCanFdTiming(device.id(), channel, n.bitrate, n.tseg1, n.sjw, n.tseg2, d.bitrate,
                          d.tseg1, d.sjw, d.tseg2));
}

// A data rate of 0 means there is none, which is what Connection::BitRates returns for a unit.
std::string RatesText(std::uint32_t nominal, std::uint32_t data) {
  std::string text = std::to_string(nominal) + " bit/s";
  if (data != 0) text += ", data " + std::to_string(data) + " bit/s";
  return text;
}

}  // namespace kodr::tools
