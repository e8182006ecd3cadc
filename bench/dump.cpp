// kodr-dump's output: CPU time per line of the channel feed's stamping and the tool's own
// writer (tools/channel_feed.h, tools/dump_output.h), fed full receive batches of classic 8-byte
// frames and flushed after each batch as the tool does, into /dev/null; beside printf writing the
// same bytes from the same fields per frame, flushed at the same points. One figure per layout: the
// default, absolute time stamps (-t a) and log lines (-L).
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support.h"
#include "tools/channel_feed.h"
#include "tools/dump_output.h"

namespace {

using namespace kodr;
using namespace kodr::bench;
using namespace kodr::tools;

constexpr double kGoal = 1.3;
constexpr WallMicros kStart = 1700000000'000000;
constexpr std::uint64_t kTickStep = 200;  // microseconds between frames
// The two sides take turns, so that a busy spell of the machine falls on both.
constexpr int kRounds = 10;

// The line printf writes for a frame, from the frame's fields and its stamp.
using PrintfLine = void (*)(std::FILE* out, const std::string& channel, int width, const Frame& f,
                            WallMicros stamp);

void DefaultLine(std::FILE* out, const std::string& channel, int width, const Frame& f,
                 WallMicros) {
  const auto* d = f.data.data();
  std::fprintf(out, "  %*s  %03X   [%u]  %02X %02X %02X %02X %02X %02X %02X %02X\n", width,
               channel.c_str(), f.id, f.length, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
}

void AbsoluteLine(std::FILE* out, const std::string& channel, int width, const Frame& f,
                  WallMicros stamp) {
  const auto* d = f.data.data();
  std::fprintf(
      out, " (%010lld.%06lld)  %*s  %03X   [%u]  %02X %02X %02X %02X %02X %02X %02X %02X\n",
      static_cast<long long>(stamp / 1000000), static_cast<long long>(stamp % 1000000), width,
      channel.c_str(), f.id, f.length, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
}

void LogLine(std::FILE* out, const std::string& channel, int, const Frame& f, WallMicros stamp) {
  const auto* d = f.data.data();
  std::fprintf(out, "(%010lld.%06lld) %s %03X#%02X%02X%02X%02X%02X%02X%02X%02X\n",
               static_cast<long long>(stamp / 1000000), static_cast<long long>(stamp % 1000000),
               channel.c_str(), f.id, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
}

struct Layout {
  const char* figure;
  std::vector<std::string_view> args;
  PrintfLine printfLine;
};

// What a channel at full load hands over at once: a full receive array.
std::vector<Received> Batch() {
  std::vector<Received> batch(KODR_MAX_RECEIVE);
  for (std::size_t k = 0; k < batch.size(); ++k) {
    Frame& f = batch[k].frame;
    f.id = static_cast<std::uint32_t>(0x100 + k * 7 % 0x700);
    f.length = 8;
    for (std::size_t b = 0; b < 8; ++b) f.data[b] = static_cast<std::uint8_t>(k * 31 + b * 17);
    batch[k].tick = 1000 + k * kTickStep;
  }
  return batch;
}

DumpOptions Parse(const std::vector<std::string_view>& args) {
  auto parsed = ParseDumpOptions(args);
  Require(std::holds_alternative<DumpOptions>(parsed), "bad kodr-dump options in the benchmark");
  return std::get<DumpOptions>(std::move(parsed));
}

// Each side writes batches; `now` moves on by a batch's span each time.
class ToolSide {
 public:
  ToolSide(const DumpOptions& options, std::FILE* out)
      : output_(options, out, nullptr),
        source_{0, options.channels.at(0).Name()},
        filters_(options.channels.at(0).filters) {}
  // As the feed hands a batch over, then as kodr-dump writes it.
  void Batch(const std::vector<Received>& taken, WallMicros now) {
    batch_.clear();
    StampPassing(taken, filters_, clock_, now, batch_);
    Require(output_.Write(source_, batch_) == DumpOutput::Outcome::kMore,
            "kodr-dump's output failed");
  }

 private:
  DumpOutput output_;
  DumpSource source_;
  std::vector<Filter> filters_;
  TickClock clock_{1};
  std::vector<Stamped> batch_;
};

class PrintfSide {
 public:
  PrintfSide(const DumpOptions& options, std::FILE* out, PrintfLine line)
      : out_(out), line_(line), name_(options.channels.at(0).Name()) {}
  void Batch(const std::vector<Received>& batch, WallMicros now) {
    const int width = static_cast<int>(name_.size());
    for (const Received& r : batch) line_(out_, name_, width, r.frame, clock_.Wall(*r.tick, now));
    Require(std::fflush(out_) == 0, "printf's output failed");
  }

 private:
  std::FILE* out_;
  PrintfLine line_;
  std::string name_;
  TickClock clock_{1};
};

double CpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Lines and CPU seconds spent on them.
struct Cost {
  double lines = 0;
  double cpu = 0;
  double NanosPerLine() const { return lines > 0 ? cpu * 1e9 / lines : 0; }
};

template <typename Side>
void Measure(Side& side, const std::vector<Received>& batch, double seconds, WallMicros& now,
             Cost& cost) {
  const double cpu = CpuSeconds();
  Rate(seconds, [&] {
    side.Batch(batch, now);
    now += static_cast<WallMicros>(batch.size() * kTickStep);
    cost.lines += static_cast<double>(batch.size());
    return batch.size();
  });
  cost.cpu += CpuSeconds() - cpu;
}

std::string Contents(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  return text;
}

// The baseline must write exactly what the tool writes, or the comparison means nothing.
void CheckSameBytes(const Layout& layout, const DumpOptions& options,
                    const std::vector<Received>& batch) {
  std::FILE* tool = std::tmpfile();
  std::FILE* baseline = std::tmpfile();
  Require(tool != nullptr && baseline != nullptr, "no temporary file");
  ToolSide(options, tool).Batch(batch, kStart);
  PrintfSide(options, baseline, layout.printfLine).Batch(batch, kStart);
  const std::string expected = Contents(baseline);
  const bool same = Contents(tool) == expected;
  std::fclose(tool);
  std::fclose(baseline);
  Require(same, std::string(layout.figure) + ": printf and kodr-dump wrote different lines");
  Require(expected.size() > batch.size() * 30, "the lines are missing");
}

void Run(const Options& options) {
  const std::vector<Layout> layouts = {
      {"kodr-dump, default lines", {"CAN000:1"}, DefaultLine},
      {"kodr-dump -t a", {"-ta", "CAN000:1"}, AbsoluteLine},
      {"kodr-dump -L", {"-L", "CAN000:1"}, LogLine},
  };
  const std::vector<Received> batch = Batch();
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> sink(std::fopen("/dev/null", "w"),
                                                             std::fclose);
  Require(sink != nullptr, "cannot open /dev/null");
  std::printf("bench_dump: %.1f s per figure, %zu-frame batches into /dev/null, CPU time\n",
              options.seconds, batch.size());
  for (const Layout& layout : layouts) {
    const DumpOptions dumpOptions = Parse(layout.args);
    CheckSameBytes(layout, dumpOptions, batch);
    ToolSide tool(dumpOptions, sink.get());
    PrintfSide baseline(dumpOptions, sink.get(), layout.printfLine);
    Cost toolCost;
    Cost baselineCost;
    WallMicros now = kStart;
    const double slice = options.seconds / kRounds / 2;
    for (int round = 0; round < kRounds; ++round) {
      Measure(tool, batch, slice, now, toolCost);
      Measure(baseline, batch, slice, now, baselineCost);
    }
    const double ratio = toolCost.NanosPerLine() / baselineCost.NanosPerLine();
    std::printf(
        "%-26s %8.1f ns CPU/line | baseline printf of the same line %8.1f ns CPU/line | ratio %.2f"
        " (goal <= %.1f) | %s\n",
        layout.figure, toolCost.NanosPerLine(), baselineCost.NanosPerLine(), ratio, kGoal,
        LoadText().c_str());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return Main(argc, argv, Run);
}
