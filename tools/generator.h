// kodr-gen's command line and its frames, after cangen: identifiers, lengths and data
// random, incrementing or fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "tools/frame_text.h"

namespace kodr::tools {

extern const char* const kGenUsage;

enum class GenMode { kRandom, kIncrement, kFixed };

struct GenOptions {
  bool help = false;
  ChannelArgument channel;
  std::uint64_t gapMs = 200;           // -g
  std::optional<std::uint64_t> count;  // -n
  GenMode idMode = GenMode::kRandom;   // -I
  std::uint32_t id = 0;
  GenMode lengthMode = GenMode::kRandom;  // -L
  std::uint16_t length = 0;
  GenMode dataMode = GenMode::kRandom;  // -D
  std::vector<std::uint8_t> data;
  bool extended = false;       // -e
  bool fd = false;             // -f
  bool bitRateSwitch = false;  // -b
  bool remote = false;         // -R
  bool verbose = false;        // -v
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
