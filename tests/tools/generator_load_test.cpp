// kodr-gen's command line and frames, kodr-stat's bit counts and lines, and
// kodr-socketcand's command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kodr.h"
#include "tools/bus_load.h"
#include "tools/generator.h"
#include "tools/socketcand_options.h"

namespace kodr::tools {
namespace {

// A refused command line fails the calling test with the parser's message. Default options come
// back so that the caller can go on to its own checks, where std::get on a ParseError would throw.
GenOptions Gen(std::vector<std::string_view> args) {
  const auto parsed = ParseGenOptions(args);
  const auto* e = std::get_if<ParseError>(&parsed);
  EXPECT_EQ(e, nullptr) << (e ? e->message : "");
  return e ? GenOptions{} : std::get<GenOptions>(parsed);
}

// The word "accepted" stands in for a missing error, so a command line that should have been
// refused shows up as a readable text mismatch.
std::string GenError(std::vector<std::string_view> args) {
  const auto parsed = ParseGenOptions(args);
  const auto* e = std::get_if<ParseError>(&parsed);
  return e ? e->message : "accepted";
}

// Each call builds a new Generator, so incrementing fields start again from zero and cases do not
// affect one another.
std::vector<std::string> Frames(const GenOptions& options, int count) {
  Generator generator(options, 1);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(FormatCompact(generator.Next()));
  return out;
}

TEST(Generator, ModesGiveTheirSequences) {
  using Texts = std::vector<std::string>;
  // Identifier is fixed, length and data both increment. Frame n carries n, low byte first: frame
  // 0 has no room for data, frame 1 gives 01, and frame 2 gives 02 00.
  EXPECT_EQ(Frames(Gen({"-I", "7FE", "-L", "i", "-D", "i", "CAN000:0"}), 3),
            (Texts{"7FE#", "7FE#01", "7FE#0200"}));
  // Without -L, fixed data sets the length itself, two bytes for AABB.
  EXPECT_EQ(Frames(Gen({"-I", "i", "-D", "AABB", "CAN000:0"}), 2), (Texts{"000#AABB", "001#AABB"}));
  // Fixed data is cut or padded to a fixed length.
  EXPECT_EQ(Frames(Gen({"-I5", "-L3", "-DAABBCCDD", "CAN000:0"}), 1), Texts{"005#AABBCC"});
  EXPECT_EQ(Frames(Gen({"-I5", "-L3", "-DAA", "CAN000:0"}), 1), Texts{"005#AA0000"});
  // An identifier above 7FF is extended; -b is CAN FD with the switch; -R asks for a length.
  EXPECT_EQ(Frames(Gen({"-I", "800", "-L", "0", "-b", "CAN000:0"}), 1), Texts{"00000800##1"});
  // Identifier 1 would fit a standard frame, so it is -e that makes this one extended. The remote
  // request keeps length 4 but carries no bytes.
  EXPECT_EQ(Frames(Gen({"-I", "1", "-L", "4", "-e", "-R", "CAN000:0"}), 1), Texts{"00000001#R4"});
  // The counter runs over all eight bytes and repeats in longer frames.
  const auto counter = Frames(Gen({"-I1", "-L12", "-Di", "-f", "CAN000:0"}), 258);
  // The 258th frame has counter 257, or 0x101, stored low byte first as 01 01 and six zero bytes.
  // Bytes 9 to 12 repeat the first four. The 0 right after ## is the flags digit: CAN FD without
  // the switch.
  EXPECT_EQ(counter.back(), "001##0010100000000000001010000");
}

TEST(Generator, IncrementsWrapAndRandomStaysValid) {
  GenOptions options = Gen({"-I", "i", "-L", "i", "-f", "CAN000:0"});
  Generator generator(options, 7);
  std::vector<std::uint16_t> lengths;
  // 0x800 frames use up the standard identifiers 000 to 7FF, so the next frame must wrap to 0
  // rather than become extended.
  for (int i = 0; i < 0x800; ++i) {
    const Frame f = generator.Next();
    EXPECT_EQ(f.id, static_cast<std::uint32_t>(i));
    // CAN FD has 16 valid lengths; the 17th value shows the wrap from 64 back to 0.
    if (i < 17) lengths.push_back(f.length);
  }
  EXPECT_EQ(generator.Next().id, 0u);
  EXPECT_EQ(lengths,
            (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64, 0}));
  const std::set<std::uint16_t> fdLengths{0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
  for (const bool fd : {false, true}) {
    for (const bool extended : {false, true}) {
      GenOptions random;
      random.fd = fd;
      random.extended = extended;
      Generator g(random, 3);
      std::set<std::uint16_t> seen;
      // The set must fill up completely, so the count has to be far above 16. With only a few
      // dozen draws a length could be missing by chance.
      for (int i = 0; i < 2000; ++i) {
        const Frame f = g.Next();
        EXPECT_LE(f.id, extended ? 0x1FFFFFFFu : 0x7FFu);
        EXPECT_EQ(f.Extended(), extended);
        EXPECT_EQ(f.Fd(), fd);
        seen.insert(f.length);
      }
      // Every valid length comes up, and no other.
      EXPECT_EQ(seen.size(), fd ? fdLengths.size() : 9u);
      // std::includes needs both ranges sorted, which std::set provides. Together with the size
      // check this makes the CAN FD set exactly equal to the expected one.
      EXPECT_TRUE(std::includes(fdLengths.begin(), fdLengths.end(), seen.begin(), seen.end()));
    }
  }
}

// The full message is compared, since it must name the option, the permitted range and the
// rejected text. Numeric cases sit one past the limit where there is one: 3600001, 20000000 and
// 65.
TEST(Generator, CommandLineRefusals) {
  EXPECT_EQ(GenError({}), "no channel given");
  EXPECT_EQ(GenError({"CAN000:0", "CAN000:1"}), "kodr-gen sends on one channel");
  EXPECT_EQ(GenError({"CAN000:0,123:7FF"}), "kodr-gen takes no filters");
  EXPECT_EQ(GenError({"-g", "x", "CAN000:0"}), "-g takes milliseconds 0 to 3600000, not 'x'");
  EXPECT_EQ(GenError({"-g", "3600001", "CAN000:0"}),
            "-g takes milliseconds 0 to 3600000, not '3600001'");
  EXPECT_EQ(GenError({"-n", "0", "CAN000:0"}), "-n takes a positive count, not '0'");
  EXPECT_EQ(GenError({"-I", "20000000", "CAN000:0"}),
            "-I takes r, i or a hex identifier up to 1FFFFFFF, not '20000000'");
  EXPECT_EQ(GenError({"-L", "65", "CAN000:0"}), "-L takes r, i or a length 0 to 64, not '65'");
  EXPECT_EQ(GenError({"-D", "ABC", "CAN000:0"}),
            "-D takes r, i or 1 to 64 bytes as hex digit pairs, not 'ABC'");
  // Both options are valid alone; only the combination is refused.
  EXPECT_EQ(GenError({"-R", "-b", "CAN000:0"}), "CAN FD has no remote requests");
  EXPECT_EQ(GenError({"-x", "CAN000:0"}), "unknown option -x");
  // Flags may be joined behind one dash. Here e is accepted and the message names the letter that
  // failed, not the whole argument.
  EXPECT_EQ(GenError({"-ex", "CAN000:0"}), "unknown option -x");
  EXPECT_EQ(GenError({"CAN000:0", "-g"}), "-g needs a value");
  EXPECT_EQ(Gen({"CAN000:0", "--help"}).asked, cli::Asked::kHelp);
}

// Bits are split by the rate they are sent at. Without a bit rate switch, data stays 0 and nominal
// holds the whole frame.
struct BitsCase {
  std::string frame;
  std::uint32_t nominal;
  std::uint32_t data;
};

// Worst-case stuffing adds one bit for every four after the first. With 8 data bytes, 34 + 64 = 98
// stuffed bits take up to 97 / 4 = 24 more, and 13 unstuffed ones make 135. The extended header is
// 20 bits longer: 118 + 29 + 13 = 160.
TEST(BusLoad, BitsOfFramesWithWorstCaseStuffing) {
  // The switched part with 64 bytes: 5 control and 512 data bits with up to 130 stuff bits, then 4
  // stuff count and 21 CRC bits with 7 fixed stuff bits, 679 in total. An empty frame uses the
  // 17-bit CRC: 5 + 2 + 4 + 17 + 6 = 34.
  for (const BitsCase& c : {
           // 19 header + 15 CRC bits stuffed (8 stuff bits at most), 13 after them.
           BitsCase{"123#", 55, 0},
           BitsCase{"123#R8", 55, 0},  // a remote request carries no data
           BitsCase{"123#0011223344556677", 135, 0},
           BitsCase{"12345678#0011223344556677", 160, 0},
           // CAN FD: 17 arbitration bits (4 stuff bits) and 12 after the CRC at the nominal
           // rate; control, data, stuff count and CRC with their stuff bits at the data rate.
           BitsCase{"123##0", 67, 0},
           BitsCase{"123##1", 33, 34},
           BitsCase{"123##1" + std::string(128, '0'), 33, 679},
       }) {
    const FrameBits bits = BitsOnBus(std::get<Frame>(ParseFrame(c.frame)));
    EXPECT_EQ(bits.nominal, c.nominal) << c.frame;
    EXPECT_EQ(bits.data, c.data) << c.frame;
  }
}

TEST(BusLoad, ReportsCountFramesBitsErrorsAndLosses) {
  LoadReport report;
  // 1000 frames of 135 bits, plus the 33 nominal bits of the switched frame below, give 135033.
  for (int i = 0; i < 1000; ++i) report.Add(std::get<Frame>(ParseFrame("123#0011223344556677")));
  report.Add(std::get<Frame>(ParseFrame("123##1")));
  // An overflow counts as a loss and any other code as an error. Neither adds to the frames or
  // bits.
  report.Add(ErrorFrame(KODR_RECEIVE_OVERFLOW));
  report.Add(ErrorFrame(0x1234));
  EXPECT_EQ(report.frames, 1001u);
  EXPECT_EQ(report.nominalBits, 135033u);
  EXPECT_EQ(report.dataBits, 34u);
  EXPECT_EQ((std::pair{report.errors, report.lost}),
            (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
  // 135033 bits at 500 kbit/s and 34 at 2 Mbit/s take 270.083 ms of a second.
  EXPECT_NEAR(LoadPercent(report, 500000, 2000000, 1e6), 27.0083, 1e-9);
  // Without a data rate, the switched bits run at the nominal rate.
  EXPECT_NEAR(LoadPercent(report, 500000, 0, 1e6), 27.0134, 1e-9);
  // A zero bit rate or a zero time span yields 0 instead of a division by zero.
  EXPECT_EQ(LoadPercent(report, 0, 0, 1e6), 0);
  EXPECT_EQ(LoadPercent(report, 500000, 0, 0), 0);
  // The bits shown are the sum of both rates, 135033 + 34. A data rate of 0 leaves out the slash
  // and second rate, and the load is padded so that columns line up.
  EXPECT_EQ(FormatReport("CAN000:1", 500000, 2000000, report, 1e6, 1, 128, 7),
            "CAN000:1@500000/2000000  frames 1001  bits 135067  load  27.0%  error-passive  "
            "tx 128  rx 7  errors 1  lost 1");
  EXPECT_EQ(
      FormatReport("NET000:0", 125000, 0, LoadReport{}, 1e6, 2, 0, 0),
      "NET000:0@125000  frames 0  bits 0  load   0.0%  bus-off  tx 0  rx 0  errors 0  lost 0");
}

TEST(SocketcandOptions, ListenAddressPortBacklogAndChannels) {
  // Mixes separate values with an attached one, -p29537, and gives a filter to the second channel
  // only.
  std::vector<std::string_view> args{"-l", "0.0.0.0",  "-p29537",         "-q",
                                     "10", "CAN000:0", "NET000:1,123:7FF"};
  const auto parsed = ParseSocketcandOptions(args);
  ASSERT_TRUE(std::holds_alternative<SocketcandOptions>(parsed));
  const auto& o = std::get<SocketcandOptions>(parsed);
  EXPECT_EQ(o.listen.HostOrderAddress(), 0u);
  EXPECT_EQ(o.listen.port, 29537);
  EXPECT_EQ(o.backlog, 10u);
  ASSERT_EQ(o.channels.size(), 2u);
  EXPECT_EQ(o.channels[1].filters.size(), 1u);
  std::vector<std::string_view> plain{"CAN000:0"};
  const auto defaults = std::get<SocketcandOptions>(ParseSocketcandOptions(plain));
  EXPECT_EQ(defaults.listen.HostOrderAddress(), 0x7F000001u);  // this machine only
  EXPECT_EQ(defaults.listen.port, 29536);
  EXPECT_FALSE(defaults.beacon);
  // A beacon address without a port gets 42000; a given port is kept.
  for (const auto& [given, where] : std::vector<std::pair<std::string_view, std::string>>{
           {"192.168.1.255", "192.168.1.255:42000"}, {"127.0.0.1:5000", "127.0.0.1:5000"}}) {
    std::vector<std::string_view> withBeacon{"-b", given, "CAN000:0"};
    const auto b = std::get<SocketcandOptions>(ParseSocketcandOptions(withBeacon)).beacon;
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Text(), where);
  }
  // Port 0 is allowed for -p but not for -b. A channel counts as given twice even when the filters
  // differ.
  for (const auto& [bad, why] : std::vector<std::pair<std::vector<std::string_view>, std::string>>{
           {{}, "no channel given"},
           {{"-l", "256.0.0.1", "CAN000:0"}, "-l takes an IPv4 address, not '256.0.0.1'"},
           {{"-l", "1.2.3.4.5", "CAN000:0"}, "-l takes an IPv4 address, not '1.2.3.4.5'"},
           {{"-l", "1..2.3", "CAN000:0"}, "-l takes an IPv4 address, not '1..2.3'"},
           {{"-p", "65536", "CAN000:0"}, "-p takes a port 0 to 65535, not '65536'"},
           {{"-q", "0", "CAN000:0"}, "-q takes 1 to 1000000 frames, not '0'"},
           {{"-b", "1.2.3.4:0", "CAN000:0"},
            "-b takes an IPv4 address and optionally :PORT, not '1.2.3.4:0'"},
           {{"-b", "host", "CAN000:0"},
            "-b takes an IPv4 address and optionally :PORT, not 'host'"},
           {{"-z", "1", "CAN000:0"}, "unknown option -z"},
           {{"CAN000:0", "CAN000:0,1:1"}, "CAN000:0 is given twice"},
       }) {
    const auto refused = ParseSocketcandOptions(bad);
    ASSERT_TRUE(std::holds_alternative<ParseError>(refused)) << why;
    EXPECT_EQ(std::get<ParseError>(refused).message, why);
  }
}

}  // namespace
}  // namespace kodr::tools
