// Many boards in one process: opening 128 boards beside opening 16, and closing one of
// 128 boards notified from one thread (so all share its event) beside closing a board
// notified alone. Each size runs in a process of its own, as the table is read once per
// process.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support.h"

namespace {

using namespace kodr;
using namespace kodr::bench;

constexpr int kFew = 16;
constexpr int kMany = 128;
constexpr int kAloneCloses = 16;

void Ignore(std::int16_t, std::uint16_t, std::uint16_t, void*) {}

std::string BoardName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "CAN%03d", i);
  return name;
}

double MedianOf(std::vector<double> micros) {
  return SpreadOf(std::move(micros)).median;
}

// Opens the notified board `name` and closes it again: the microseconds of the close.
double CloseNotified(const std::string& name) {
  const std::int16_t id = Open(name.c_str());
  Require(CanNotifyEvent(id, 0, KODR_EVENT_RECEIVED, Ignore, nullptr), "CanNotifyEvent");
  const auto start = Clock::now();
  Require(CanExit(id), "CanExit");
  return Micros(start, Clock::now());
}

// One size: the milliseconds to open `boards` boards, the median, longest and summed
// closes of them notified together, and the median close of one notified alone.
void RunSize(int boards, const std::string& result) {
  std::string config = "[bus main]\ntiming = instant\n";
  for (int i = 0; i < boards; ++i) {
    config += "[board " + BoardName(i) + "]\ndevice_id = " + std::to_string(i) + "\nchannels = 1\n";
  }
  Hardware hardware(config);
  std::vector<std::int16_t> ids;
  const auto start = Clock::now();
  for (int i = 0; i < boards; ++i) ids.push_back(Open(BoardName(i).c_str()));
  const double openMs = Micros(start, Clock::now()) / 1000;
  for (const std::int16_t id : ids) {
    Require(CanNotifyEvent(id, 0, KODR_EVENT_RECEIVED, Ignore, nullptr), "CanNotifyEvent");
  }
  std::vector<double> closes;
  const auto closing = Clock::now();
  for (const std::int16_t id : ids) {
    const auto before = Clock::now();
    Require(CanExit(id), "CanExit");
    closes.push_back(Micros(before, Clock::now()));
  }
  const double allClosesMs = Micros(closing, Clock::now()) / 1000;
  std::vector<double> alone;
  for (int i = 0; i < kAloneCloses; ++i) alone.push_back(CloseNotified(BoardName(0)));
  std::ofstream(result) << openMs << " " << MedianOf(closes) << " "
                        << *std::max_element(closes.begin(), closes.end()) << " " << allClosesMs
                        << " " << MedianOf(alone) << "\n";
}

struct SizeFigures {
  double openMs = 0;
  double closeMedianUs = 0;
  double closeLongestUs = 0;
  double allClosesMs = 0;
  double aloneMedianUs = 0;
};

SizeFigures MeasureSize(const char* self, int boards, const std::string& result) {
  auto child = platform::ChildProcess::Spawn({self, "--size", std::to_string(boards), result});
  Require(child.has_value(), "starting the measuring process");
  Require(child->Wait() == 0, "the process measuring " + std::to_string(boards) + " boards");
  SizeFigures f;
  std::ifstream(result) >> f.openMs >> f.closeMedianUs >> f.closeLongestUs >> f.allClosesMs >>
      f.aloneMedianUs;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--size") == 0) {
    return Main(1, argv, [&](const Options&) { RunSize(std::atoi(argv[2]), argv[3]); });
  }
  return Main(argc, argv, [&](const Options&) {
    test::TempDir dir;
    const SizeFigures few = MeasureSize(argv[0], kFew, dir.Path("few"));
    const SizeFigures many = MeasureSize(argv[0], kMany, dir.Path("many"));
    std::printf("bench_many_boards: %d and %d boards, each size in a process of its own\n", kFew,
                kMany);
    PrintAgainstGoal("open " + std::to_string(kMany) + " boards", many.openMs,
                     "open " + std::to_string(kFew) + " boards", few.openMs, "ms", Better::kLess,
                     10.0);
    PrintAgainstGoal("close 1 of " + std::to_string(kMany) + " notified, median",
                     many.closeMedianUs, "close 1 notified alone, median", many.aloneMedianUs, "us",
                     Better::kLess, 2.0);
    std::printf("close 1 of %d notified: longest %.1f us, all %d one by one %.1f ms\n", kMany,
                many.closeLongestUs, kMany, many.allClosesMs);
  });
}
