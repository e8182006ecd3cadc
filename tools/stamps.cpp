#include "tools/stamps.h"

#include <cstdio>
#include <ctime>

namespace kodr::tools {

namespace {

constexpr WallMicros kMicrosPerSecond = 1000000;
constexpr int kAbsoluteWidth = 10;
constexpr int kRelativeWidth = 3;

// "0000000012.345678" for width 10; negative spans (a clock that stepped back) show as 0.
std::string Seconds(WallMicros micros, int width) {
  if (micros < 0) micros = 0;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%0*lld.%06lld", width,
                static_cast<long long>(micros / kMicrosPerSecond),
                static_cast<long long>(micros % kMicrosPerSecond));
  return buffer;
}

// Local calendar time of a stamp (all zero if the C library cannot give it).
std::tm Local(WallMicros micros) {
  const std::time_t seconds = static_cast<std::time_t>(micros / kMicrosPerSecond);
  const std::tm* local = std::localtime(&seconds);
  return local != nullptr ? *local : std::tm{};
}

constexpr int kTmYearBase = 1900;

}  // namespace

WallMicros TickClock::Wall(std::uint64_t tick, WallMicros now) {
  const auto offset = static_cast<WallMicros>(tick / ticksPerMicrosecond_);
  if (!origin_ || tick < lastTick_ || *origin_ + offset > now) origin_ = now - offset;
  lastTick_ = tick;
  return *origin_ + offset;
}

std::optional<StampMode> ParseStampMode(std::string_view text) {
  if (text == "a") return StampMode::kAbsolute;
  if (text == "d") return StampMode::kDelta;
  if (text == "z") return StampMode::kZero;
  if (text == "A") return StampMode::kDate;
  return std::nullopt;
}

std::string Stamper::Next(WallMicros stamp) {
  if (!first_) first_ = stamp;
  const WallMicros previous = previous_.value_or(stamp);
  previous_ = stamp;
  switch (mode_) {
    case StampMode::kNone:
      return "";
    case StampMode::kAbsolute:
      return LogStamp(stamp) + " ";
    case StampMode::kDelta:
      return "(" + Seconds(stamp - previous, kRelativeWidth) + ") ";
    case StampMode::kZero:
      return "(" + Seconds(stamp - *first_, kRelativeWidth) + ") ";
    case StampMode::kDate: {
      const std::tm t = Local(stamp);
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "(%04d-%02d-%02d %02d:%02d:%02d.%06lld) ",
                    t.tm_year + kTmYearBase, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                    static_cast<long long>(stamp % kMicrosPerSecond));
      return buffer;
    }
  }
  return "";
}

std::string EpochSeconds(WallMicros stamp) {
  return Seconds(stamp, kAbsoluteWidth);
}

std::string LogStamp(WallMicros stamp) {
  return "(" + EpochSeconds(stamp) + ")";
}

std::string LogFileName(WallMicros now) {
  const std::tm t = Local(now);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "kodr-dump-%04d-%02d-%02d_%02d%02d%02d.log",
                t.tm_year + kTmYearBase, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buffer;
}

}  // namespace kodr::tools
