// What kodr-dump writes for a batch of received frames, filtered and stamped as the
// channel feed hands them over: its lines, where it stops, and what a failing output or a
// capture makes of it.
#include "tools/dump_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kodr.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace kodr::tools {
namespace {

constexpr WallMicros kNow = 1700000000'123456;
using Outcome = DumpOutput::Outcome;

DumpOptions Options(std::vector<std::string_view> args) {
  auto parsed = ParseDumpOptions(args);
  EXPECT_TRUE(std::holds_alternative<DumpOptions>(parsed));
  return std::holds_alternative<DumpOptions>(parsed) ? std::get<DumpOptions>(parsed)
                                                     : DumpOptions{};
}

// A dumped channel as the feed hands its batches to the output: filtered and stamped.
struct Source {
  Source(const DumpOptions& options, std::size_t channel)
      : source{channel, options.channels.at(channel).Name()},
        filters(options.channels.at(channel).filters) {}
  Outcome Write(DumpOutput& output, const std::vector<Received>& taken, WallMicros now) {
    std::vector<Stamped> batch;
    StampPassing(taken, filters, clock, now, batch);
    return output.Write(source, batch);
  }
  DumpSource source;
  std::vector<Filter> filters;
  TickClock clock{1};
};

Received Frame(std::string_view text, std::optional<std::uint64_t> tick) {
  const auto parsed = ParseFrame(text);
  EXPECT_TRUE(std::holds_alternative<tools::Frame>(parsed)) << text;
  return {std::holds_alternative<tools::Frame>(parsed) ? std::get<tools::Frame>(parsed)
                                                       : tools::Frame{},
          tick};
}

// A file the output writes into, read back once closed.
class OutputFile {
 public:
  OutputFile() : path_(dir_.Path("out.txt")), file_(std::fopen(path_.c_str(), "w")) {}
  ~OutputFile() { Close(); }
  std::FILE* get() const { return file_; }
  std::string Text() {
    Close();
    return test::ReadFile(path_);
  }

 private:
  void Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }
  test::TempDir dir_;
  std::string path_;
  std::FILE* file_;
};

struct LayoutCase {
  const char* name;
  std::vector<std::string_view> args;
  const char* text;
};

class DumpLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Two channels of different name lengths. The unit's batch holds a loss the library
// reported by itself, stamped when the batch was taken; the board's second frame keeps its
// tick's distance from the first.
TEST_P(DumpLayoutTest, WritesEveryFrameAsALine) {
  const DumpOptions options = Options(GetParam().args);
  OutputFile out;
  DumpOutput output(options, out.get(), nullptr);
  Source board(options, 0);
  Source unit(options, 1);
  const std::vector<Received> first = {Frame("123#DEADBEEF", 5'000'000)};
  const std::vector<Received> second = {Received{ErrorFrame(KODR_RECEIVE_OVERFLOW), std::nullopt},
                                        Frame("7FF##1AABB", 17)};
  const std::vector<Received> third = {Frame("12345678#R2", 5'000'250)};
  ASSERT_EQ(board.Write(output, first, kNow), Outcome::kMore);
  ASSERT_EQ(unit.Write(output, second, kNow + 1'000'000), Outcome::kMore);
  ASSERT_EQ(board.Write(output, third, kNow + 1'000'000), Outcome::kMore);
  EXPECT_EQ(out.Text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DumpLayoutTest,
    ::testing::Values(
        LayoutCase{"Default",
                   {"CAN000:1", "NET0:12"},
                   "  CAN000:1  123   [4]  DE AD BE EF\n"
                   "   NET0:12  20000080   [4]  00 00 4E FC   ERRORFRAME\n"
                   "   NET0:12  7FF  [02]  AA BB\n"
                   "  CAN000:1  12345678   [2]  remote request\n"},
        LayoutCase{"Absolute",
                   {"-ta", "CAN000:1", "NET0:12"},
                   " (1700000000.123456)  CAN000:1  123   [4]  DE AD BE EF\n"
                   " (1700000001.123456)   NET0:12  20000080   [4]  00 00 4E FC   ERRORFRAME\n"
                   " (1700000001.123456)   NET0:12  7FF  [02]  AA BB\n"
                   " (1700000000.123706)  CAN000:1  12345678   [2]  remote request\n"},
        LayoutCase{"SinceTheFirst",
                   {"-tz", "CAN000:1", "NET0:12"},
                   " (000.000000)  CAN000:1  123   [4]  DE AD BE EF\n"
                   " (001.000000)   NET0:12  20000080   [4]  00 00 4E FC   ERRORFRAME\n"
                   " (001.000000)   NET0:12  7FF  [02]  AA BB\n"
                   " (000.000250)  CAN000:1  12345678   [2]  remote request\n"},
        LayoutCase{"LogLines",
                   {"-L", "CAN000:1", "NET0:12"},
                   "(1700000000.123456) CAN000:1 123#DEADBEEF\n"
                   "(1700000001.123456) NET0:12 20000080#00004EFC\n"
                   "(1700000001.123456) NET0:12 7FF##1AABB\n"
                   "(1700000000.123706) CAN000:1 12345678#R2\n"}),
    [](const auto& row) { return row.param.name; });

TEST(DumpOutputTest, StopsAtTheCountAndWritesNothingAfter) {
  const DumpOptions options = Options({"-L", "-n", "3", "CAN000:1,100:7F0"});
  OutputFile out;
  DumpOutput output(options, out.get(), nullptr);
  Source source(options, 0);
  // 200 does not pass the filter and is not counted; the error frame passes any filter.
  const std::vector<Received> batch = {Frame("101#01", 1), Frame("200#02", 2),
                                       Received{ErrorFrame(KODR_RECEIVE_OVERFLOW), 3},
                                       Frame("10F#03", 4), Frame("102#04", 5)};
  EXPECT_EQ(source.Write(output, batch, kNow), Outcome::kCountReached);
  EXPECT_EQ(source.Write(output, batch, kNow), Outcome::kCountReached);
  const auto lines = test::Lines(out.Text());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("101#01"), std::string::npos);
  EXPECT_NE(lines[1].find("20000080#00004EFC"), std::string::npos);
  EXPECT_NE(lines[2].find("10F#03"), std::string::npos);
}

// /dev/full takes the bytes into the stream's buffer and refuses them when it is flushed.
TEST(DumpOutputTest, AnOutputThatRefusesEndsTheDump) {
  const DumpOptions options = Options({"CAN000:1"});
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> full(std::fopen("/dev/full", "w"), std::fclose);
  ASSERT_NE(full, nullptr);
  DumpOutput output(options, full.get(), nullptr);
  Source source(options, 0);
  const std::vector<Received> batch = {Frame("123#01", 1)};
  EXPECT_EQ(source.Write(output, batch, kNow), Outcome::kOutputFailed);
  EXPECT_EQ(source.Write(output, batch, kNow), Outcome::kOutputFailed);
}

TEST(DumpOutputTest, ACaptureTakesTheFramesInsteadOfTheLines) {
  const DumpOptions options = Options({"-w", "x.pcapng", "CAN000:1", "NET000:0"});
  test::TempDir dir;
  const auto capture = CaptureFile::Create(dir.Path("x.pcapng"), {"CAN000:1", "NET000:0"});
  ASSERT_NE(capture, nullptr);
  const auto header = test::ReadFile(dir.Path("x.pcapng")).size();
  OutputFile out;
  DumpOutput output(options, out.get(), capture.get());
  Source source(options, 1);
  const std::vector<Received> batch = {Frame("123#01", 1), Frame("7FF##1AABB", 2)};
  EXPECT_EQ(source.Write(output, batch, kNow), Outcome::kMore);
  // Each packet block is flushed as it is written: 32 bytes around a 16-byte CAN packet and
  // around a 72-byte CAN FD one.
  EXPECT_EQ(test::ReadFile(dir.Path("x.pcapng")).size(), header + 48 + 104);
  EXPECT_EQ(out.Text(), "");
}

}  // namespace
}  // namespace kodr::tools
