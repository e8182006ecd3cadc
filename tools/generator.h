// kodr-gen's command line and its frames, after cangen: identifiers, lengths and data
// random, incrementing or fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option_parser.h"
#include "tools/channel_timing.h"
#include "tools/frame_text.h"

namespace kodr::tools {

extern const std::string kGenUsage;

enum class GenMode { kRandom, kIncrement, kFixed };

struct GenOptions {
  cli::Asked asked = cli::Asked::kRun;
  ChannelArgument channel;
  std::uint64_t gapMs = 200;           // -g
  std::optional<std::uint64_t> count;  // -n
  GenMode idMode = GenMode::kRandom;   // -I
  std::uint32_t id = 0;
  GenMode lengthMode = GenMode::kRandom;  // -L
  std::uint16_t length = 0;
  GenMode dataMode = GenMode::kRandom;  // -D
  std::vector<std::uint8_t> data;
  bool extended = false;                   // -e
  bool fd = false;                         // -f
  bool bitRateSwitch = false;              // -b
  bool remote = false;                     // -R
  bool verbose = false;                    // -v
  std::optional<std::uint32_t> timeoutMs;  // -t
  TimingRequest timing;
};
Parsed<GenOptions> ParseGenOptions(std::span<const std::string_view> args);

class Generator {
 public:
  Generator(const GenOptions& options, std::uint32_t seed) : options_(options), random_(seed) {}
  Frame Next();

 private:
  std::uint16_t NextLength();

  const GenOptions& options_;
  std::mt19937 random_;
  std::uint32_t nextId_ = 0;
  std::size_t nextLength_ = 0;  // position in the list of lengths
  std::uint64_t counter_ = 0;
};

}  // namespace kodr::tools
