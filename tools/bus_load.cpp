#include "tools/bus_load.h"

#include <cstdio>

#include "kodr.h"
#include "tools/command_line.h"
#include "tools/numbers.h"

namespace kodr::tools {

namespace {

// Bits of a classic frame: start, identifier (11, or 11 + substitute remote + identifier
// extension + 18), remote, identifier extension or reserved, reserved, 4 length bits and
// the data are stuffed, and so is the 15-bit CRC; the CRC delimiter, acknowledge slot and
// delimiter, 7 end of frame bits and 3 of interframe space are not.
constexpr std::uint32_t kStandardHeader = 1 + 11 + 1 + 1 + 1 + 4;
constexpr std::uint32_t kExtendedHeader = 1 + 11 + 1 + 1 + 18 + 1 + 2 + 4;
constexpr std::uint32_t kClassicCrc = 15;
constexpr std::uint32_t kTrailer = 1 + 2 + 7 + 3;
// CAN FD: the arbitration part runs up to the bit rate switch (start, identifier, reserved
// remote bit, identifier extension, FD format, reserved, switch); the data part holds the
// error state indicator, 4 length bits and the data, stuffed as usual, then the stuff
// count (4 bits) and the CRC (17 bits up to 16 data bytes, 21 above) with a fixed stuff bit
// before every 4 bits, and the CRC delimiter.
constexpr std::uint32_t kFdStandardArbitration = 1 + 11 + 1 + 1 + 1 + 1 + 1;
constexpr std::uint32_t kFdExtendedArbitration = 1 + 11 + 1 + 1 + 18 + 1 + 1 + 1 + 1;
constexpr std::uint32_t kFdControl = 1 + 4;
constexpr std::uint32_t kFdStuffCount = 4;
constexpr std::uint32_t kFdShortCrc = 17;
constexpr std::uint32_t kFdLongCrc = 21;
constexpr std::uint32_t kFdShortCrcLimit = 16;
constexpr std::uint32_t kFdTrailer = 2 + 7 + 3;  // acknowledge and after, at the nominal rate

std::uint32_t WorstStuffing(std::uint32_t stuffed) {
  return stuffed == 0 ? 0 : (stuffed - 1) / 4;
}

}  // namespace

FrameBits BitsOnBus(const Frame& frame) {
  const std::uint32_t dataBits = frame.Remote() ? 0 : 8u * frame.length;
  if (!frame.Fd()) {
    const std::uint32_t stuffed =
        (frame.Extended() ? kExtendedHeader : kStandardHeader) + dataBits + kClassicCrc;
    return {stuffed + WorstStuffing(stuffed) + kTrailer, 0};
  }
  const std::uint32_t arbitration =
      frame.Extended() ? kFdExtendedArbitration : kFdStandardArbitration;
  const std::uint32_t crc = frame.length > kFdShortCrcLimit ? kFdLongCrc : kFdShortCrc;
  const std::uint32_t dynamic = kFdControl + dataBits;
  const std::uint32_t fixedStuffed = kFdStuffCount + crc;
  const std::uint32_t fast = dynamic + fixedStuffed + (fixedStuffed + 3) / 4 + 1 +
                             WorstStuffing(arbitration + dynamic) - WorstStuffing(arbitration);
  const std::uint32_t slow = arbitration + WorstStuffing(arbitration) + kFdTrailer;
  if (!frame.BitRateSwitch()) return {slow + fast, 0};
  return {slow, fast};
}

void LoadReport::Add(const Frame& frame) {
  if (frame.error != 0) {
    ++(frame.error == KODR_RECEIVE_OVERFLOW ? lost : errors);
    return;
  }
  const FrameBits bits = BitsOnBus(frame);
  ++frames;
  nominalBits += bits.nominal;
  dataBits += bits.data;
}

double LoadPercent(const LoadReport& report, std::uint32_t nominalRate, std::uint32_t dataRate,
                   double micros) {
  if (micros <= 0 || nominalRate == 0) return 0;
  const double busy =
      1e6 * static_cast<double>(report.nominalBits) / nominalRate +
      1e6 * static_cast<double>(report.dataBits) / (dataRate != 0 ? dataRate : nominalRate);
  return 100.0 * busy / micros;
}

const std::string kStatUsage =
    std::string(
        "usage: kodr-stat [options] DEVICE:CH[,FILTER...] [DEVICE:CH[,FILTER...] ...]\n"
        "Once a second, for each channel: the frames it received, the bits they took on the\n"
        "bus and the bus load from the channel's bit rates (bit stuffing at its worst case),\n"
        "the error state with the transmit and receive error counters, and the frames lost.\n"
        "  -n, --count COUNT  stop after COUNT reports\n") +
    std::string(kTimingUsage) +
    "  -h, --help       this text\n"
    "  --version        the version\n"
    "FILTER: ID:MASK passes frames with (id & MASK) == (ID & MASK), ID~MASK the others\n"
    "(hex). Devices come from the registry file $KODR_REGISTRY.\n";

Parsed<StatOptions> ParseStatOptions(std::span<const std::string_view> args) {
  StatOptions options;
  const CommandLine line{
      WithTimingOptions({{'n', "count", true}}),
      [&](int option, std::string_view value) -> std::optional<ParseError> {
        std::optional<ParseError> error;
        if (TakeTimingOption(option, value, options.timing, error)) return error;
        const auto count = ParseNumber<std::uint64_t>(value);
        if (!count || *count == 0) {
          return ParseError{"-n takes a positive number, not '" + std::string(value) + "'"};
        }
        options.count = count;
        return std::nullopt;
      },
      [&](std::string_view operand) { return AddChannel(operand, options.channels); }};
  if (const auto error = Walk(line, args, options.asked)) return *error;
  if (options.asked != cli::Asked::kRun) return options;
  if (options.channels.empty()) return ParseError{"no channel given"};
  if (auto error = CheckTimingRequest(options.timing)) return *error;
  return options;
}

std::string FormatReport(std::string_view channel, std::uint32_t nominalRate,
                         std::uint32_t dataRate, const LoadReport& report, double micros,
                         int status, int transmitErrors, int receiveErrors) {
  std::string name = std::string(channel) + "@" + std::to_string(nominalRate);
  if (dataRate != 0) name += "/" + std::to_string(dataRate);
  static const char* const kStates[] = {"error-active", "error-passive", "bus-off"};
  const char* state = status >= 0 && status <= 2 ? kStates[status] : "status-unknown";
  char line[256];
  std::snprintf(
      line, sizeof line,
      "%s  frames %llu  bits %llu  load %5.1f%%  %s  tx %d  rx %d  errors %llu  lost %llu",
      name.c_str(), static_cast<unsigned long long>(report.frames),
      static_cast<unsigned long long>(report.nominalBits) + report.dataBits,
      LoadPercent(report, nominalRate, dataRate, micros), state, transmitErrors, receiveErrors,
      static_cast<unsigned long long>(report.errors), static_cast<unsigned long long>(report.lost));
  return line;
}

}  // namespace kodr::tools
