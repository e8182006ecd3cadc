// Time stamps of received frames: device ticks turned into wall-clock time, and the time
// stamp forms of candump.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kodr::tools {

// Microseconds since the epoch.
using WallMicros = std::int64_t;

// A device counts ticks from its start or its last tick reset. The first tick seen is
// pinned to the time it was received and later ticks keep their spacing from it; the pin
// moves when the count goes backwards or would run ahead of the host clock.
class TickClock {
 public:
  explicit TickClock(std::uint64_t ticksPerMicrosecond)
      : ticksPerMicrosecond_(ticksPerMicrosecond) {}
  WallMicros Wall(std::uint64_t tick, WallMicros now);

 private:
  std::uint64_t ticksPerMicrosecond_;
  std::optional<WallMicros> origin_;
  std::uint64_t lastTick_ = 0;
};

// candump's -t: a absolute, d delta to the previous frame, z since the first frame,
// A absolute with the local date.
enum class StampMode { kNone, kAbsolute, kDelta, kZero, kDate };
std::optional<StampMode> ParseStampMode(std::string_view text);

// Keeps the first and the previous stamp for the relative forms.
class Stamper {
 public:
  explicit Stamper(StampMode mode) : mode_(mode) {}
  // "(1700000000.123456) ", "(000.001000) ", "(2023-11-14 22:13:20.123456) " or "";
  // valid until the next call.
  std::string_view Next(WallMicros stamp);

 private:
  void AppendDate(WallMicros stamp);

  StampMode mode_;
  std::optional<WallMicros> first_;
  std::optional<WallMicros> previous_;
  std::string text_;
  std::optional<WallMicros> dateSecond_;
  std::string date_;  // "(2023-11-14 22:13:20." of that second
};

// "1700000000.123456".
std::string EpochSeconds(WallMicros stamp);
void AppendEpochSeconds(std::string& out, WallMicros stamp);

// "(1700000000.123456)": the stamp of a log line.
void AppendLogStamp(std::string& out, WallMicros stamp);

// "kodr-dump-2023-11-14_221320.log" (local time).
std::string LogFileName(WallMicros now);

}  // namespace kodr::tools
