#include "tools/stamps.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "tools/numbers.h"

namespace kodr::tools {

namespace {

constexpr WallMicros kMicrosPerSecond = 1000000;
constexpr int kAbsoluteWidth = 10;
constexpr int kRelativeWidth = 3;

constexpr int kFractionDigits = 6;

// `value` zero-padded to `width` digits, more if it has them.
void AppendPadded(std::string& out, std::uint64_t value, int width) {
  const std::size_t at = out.size();
  AppendDecimal(out, value);
  const auto written = static_cast<int>(out.size() - at);
  if (written < width) out.insert(at, static_cast<std::size_t>(width - written), '0');
}

// "0000000012.345678" for width 10; negative spans (a clock that stepped back) show as 0.
void AppendSeconds(std::string& out, WallMicros micros, int width) {
  if (micros < 0) micros = 0;
  AppendPadded(out, static_cast<std::uint64_t>(micros / kMicrosPerSecond), width);
  out += '.';
  AppendPadded(out, static_cast<std::uint64_t>(micros % kMicrosPerSecond), kFractionDigits);
}

// Local calendar time of a stamp (all zero if the C library cannot give it).
std::tm Local(WallMicros micros) {
  const std::time_t seconds = static_cast<std::time_t>(micros / kMicrosPerSecond);
  const std::tm* local = std::localtime(&seconds);
  return local != nullptr ? *local : std::tm{};
}

constexpr int kTmYearBase = 1900;

// Far beyond any device's uptime, and far enough from the limits of WallMicros that a
// tick sent by a broken device cannot overflow the arithmetic with the host's time.
constexpr std::uint64_t kMaxTickOffset = std::uint64_t{1} << 62;

}  // namespace

WallMicros TickClock::Wall(std::uint64_t tick, WallMicros now) {
  const auto offset =
      static_cast<WallMicros>(std::min(tick / ticksPerMicrosecond_, kMaxTickOffset));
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

std::string_view Stamper::Next(WallMicros stamp) {
  if (!first_) first_ = stamp;
  const WallMicros previous = previous_.value_or(stamp);
  previous_ = stamp;
  text_.clear();
  switch (mode_) {
    case StampMode::kNone:
      break;
    case StampMode::kAbsolute:
      AppendLogStamp(text_, stamp);
      text_ += ' ';
      break;
    case StampMode::kDelta:
    case StampMode::kZero:
      text_ += '(';
      AppendSeconds(text_, stamp - (mode_ == StampMode::kDelta ? previous : *first_),
                    kRelativeWidth);
      text_ += ") ";
      break;
    case StampMode::kDate:
      AppendDate(stamp);
      break;
  }
  return text_;
}

// The local time is looked up once per second: a dump at full load stamps thousands of
// frames within each.
void Stamper::AppendDate(WallMicros stamp) {
  stamp = std::max<WallMicros>(stamp, 0);
  const WallMicros second = stamp / kMicrosPerSecond;
  if (second != dateSecond_) {
    const std::tm t = Local(stamp);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "(%04d-%02d-%02d %02d:%02d:%02d.", t.tm_year + kTmYearBase,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    date_ = buffer;
    dateSecond_ = second;
  }
  text_ += date_;
  AppendPadded(text_, static_cast<std::uint64_t>(stamp % kMicrosPerSecond), kFractionDigits);
  text_ += ") ";
}

void AppendEpochSeconds(std::string& out, WallMicros stamp) {
  AppendSeconds(out, stamp, kAbsoluteWidth);
}

std::string EpochSeconds(WallMicros stamp) {
  std::string out;
  AppendEpochSeconds(out, stamp);
  return out;
}

void AppendLogStamp(std::string& out, WallMicros stamp) {
  out += '(';
  AppendEpochSeconds(out, stamp);
  out += ')';
}

std::string LogFileName(WallMicros now) {
  const std::tm t = Local(now);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "kodr-dump-%04d-%02d-%02d_%02d%02d%02d.log",
                t.tm_year + kTmYearBase, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buffer;
}

}  // namespace kodr::tools
