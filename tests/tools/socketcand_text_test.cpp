// The socketcand text of kodr-socketcand: cutting a stream into messages, reading commands,
// writing frames.
#include "tools/socketcand_text.h"
#include "support/case_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kodr.h"

namespace kodr::tools::socketcand {
namespace {

// Feeds the chunks one by one and collects the messages; a break shows as "!" + why.
std::vector<std::string> Split(const std::vector<std::string>& chunks) {
  // One Splitter takes all chunks, so a message begun in one chunk can be finished by a later one.
  Splitter splitter;
  std::vector<std::string> out;
  for (const std::string& chunk : chunks) {
    splitter.Feed(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()));
    // Drains every complete message before the next chunk is fed, because one chunk may hold
    // several.
    for (auto piece = splitter.Next(); piece.kind != Splitter::Piece::kNone;
         piece = splitter.Next()) {
      out.push_back(piece.kind == Splitter::Piece::kBroken ? "!" + piece.text : piece.text);
      // A broken Splitter keeps answering kBroken and never kNone, so without this return the loop
      // would not end.
      if (piece.kind == Splitter::Piece::kBroken) return out;
    }
  }
  // Text still waiting for its closing bracket is not reported, which is why an unfinished message
  // gives an empty list.
  return out;
}

TEST(SocketcandSplitter, CutsTheStreamWhereverItIsCut) {
  using Chunks = std::vector<std::string>;
  using Messages = std::vector<std::string>;
  EXPECT_EQ(Split({"< open CAN000:0 >< rawmode >"}), (Messages{"open CAN000:0", "rawmode"}));
  // The cuts fall inside a word and after a blank. The blank at the end of a chunk has to survive,
  // or "1" and "AA" would run together. Line ends between messages are skipped.
  EXPECT_EQ(Split({"< se", "nd 123 1 ", "AA >\r\n  < echo >"}),
            (Messages{"send 123 1 AA", "echo"}));
  EXPECT_EQ(Split({"  \n", "<echo>"}), (Messages{"echo"}));
  EXPECT_EQ(Split({"< echo", ""}), Messages{});
  // Messages completed before the bad text are still delivered; the break comes after them, in
  // stream order.
  EXPECT_EQ(Split({"< echo > x < echo >"}), (Messages{"echo", "!text outside a message"}));
  EXPECT_EQ(Split({"< open < x >"}), (Messages{"!a message inside a message"}));
  // A message that never ends breaks the stream once it is too long, not before.
  const std::string longest = "<" + std::string(kMaxMessage, 'x');
  // The limit counts the text after the opening bracket, so this chunk of 401 characters is just
  // within it. One more x exceeds it, while a closing bracket does not.
  EXPECT_EQ(Split({longest}), Messages{});
  EXPECT_EQ(Split({longest, "x"}), (Messages{"!a message is longer than 400 characters"}));
  EXPECT_EQ(Split(Chunks{longest + ">"}).size(), 1u);
}

TEST(SocketcandSplitter, TakesNothingAfterABreak) {
  Splitter splitter;
  const std::string bad = "x< echo >";
  splitter.Feed(std::span(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()));
  EXPECT_EQ(splitter.Next().kind, Splitter::Piece::kBroken);
  // Skipping the first byte leaves "< echo >", a valid message by itself. It must still not be
  // read, since a broken stream has no reliable message boundary.
  splitter.Feed(std::span(reinterpret_cast<const std::uint8_t*>(bad.data()) + 1, bad.size() - 1));
  EXPECT_EQ(splitter.Next().kind, Splitter::Piece::kBroken);
}

struct CommandCase {
  // The text as Splitter hands it over, without the angle brackets.
  const char* message;
  const char* expected;  // "send:TYPE:COMPACT", "open:BUS", "rawmode", ... or "!" + error
};

// GoogleTest finds this by argument-dependent lookup and prints the message in failures instead of
// the struct's raw bytes.
void PrintTo(const CommandCase& c, std::ostream* out) {
  *out << c.message;
}

// Identifiers are printed in decimal, unlike the hex in the commands: 123 becomes 291 and 800
// becomes 2048x. The x keeps standard and extended frames with the same number apart.
std::string Id(CanId id) {
  return std::to_string(id.id) + (id.extended ? "x" : "");
}

// The type is printed as a number because the compact text does not show all of it. In the table
// below, extended adds 32, a remote request 4 and the bit rate switch 8: 33 is 32 + 1 and 10 is 8
// + 2.
std::string Describe(const Send& s) {
  // Indexed by the value of asks, so the order must match that enumeration, and a new enumerator
  // needs an entry here or the lookup runs past the end.
  constexpr const char* kForms[] = {"", ":frame", ":fdframe"};
  return std::to_string(s.frame.type) + ":" + FormatCompact(s.frame) +
         kForms[static_cast<int>(s.asks)];
}

// Turns any parse result into one line, so that a single table can cover accepted and refused
// commands. Times come out in microseconds: "1 500000" reads 1500000.
std::string Describe(const Parsed<Command>& parsed) {
  if (const auto* e = std::get_if<ParseError>(&parsed)) return "!" + e->message;
  const Command& command = std::get<Command>(parsed);
  if (const auto* s = std::get_if<Send>(&command)) return "send:" + Describe(*s);
  if (const auto* o = std::get_if<Open>(&command)) return "open:" + o->bus;
  if (const auto* a = std::get_if<Add>(&command)) {
    return "add:" + std::to_string(a->interval.count()) + ":" + Describe(a->send);
  }
  if (const auto* u = std::get_if<Update>(&command)) return "update:" + Describe(u->send);
  if (const auto* d = std::get_if<Delete>(&command)) return "delete:" + Id(d->id);
  if (const auto* u = std::get_if<Unsubscribe>(&command)) return "unsubscribe:" + Id(u->id);
  if (const auto* r = std::get_if<Receive>(&command)) {
    // Subscriptions and filters share the Receive type; only the presence of a mask tells them
    // apart.
    return (r->mask ? "filter:" : "subscribe:") + std::to_string(r->throttle.count()) + ":" +
           Id(r->id) + (r->mask ? ":" + FormatCompact(*r->mask) : "");
  }
  if (std::holds_alternative<RawMode>(command)) return "rawmode";
  if (std::holds_alternative<BcmMode>(command)) return "bcmmode";
  if (std::holds_alternative<FdFrames>(command)) return "fdframes";
  // The last case is not tested for. A new kind of command without its own branch above would be
  // described as "echo".
  return "echo";
}

class ParseCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ParseCommandTest, ReadsCommandsAndRefusesTheRest) {
  EXPECT_EQ(Describe(ParseCommand(GetParam().message)), GetParam().expected);
}

// A length may be decimal or hex, and the number of bytes decides: 12 bytes match both "C" and
// "12", while "10" with 16 bytes is read as hex. A wrong count is reported before an invalid
// length, so "send 123 9" without bytes complains about the count. The shortest cyclic interval is
// tested from both sides, 999 and 1000 microseconds. In the expected text for unprintable
// characters, the backslash between the question marks prevents a trigraph.
INSTANTIATE_TEST_SUITE_P(
    Commands, ParseCommandTest,
    ::testing::Values(
        // python-can writes identifier and length in hex without padding, bytes as 1 or 2 digits.
        CommandCase{"send 123 3 1 a FF", "send:1:123#010AFF"},
        CommandCase{"send 0 0", "send:1:000#"},
        CommandCase{"send 00000123 1 0", "send:33:00000123#00"},  // 8 digits: extended
        CommandCase{"send 800 0", "send:33:00000800#"},           // above 7FF: extended
        CommandCase{"send 1FFFFFFF 8 1 2 3 4 5 6 7 8", "send:33:1FFFFFFF#0102030405060708"},
        CommandCase{"sendrtr 7FF 8", "send:5:7FF#R8"},
        CommandCase{"fdsend 42 1 12 0 1 2 3 4 5 6 7 8 9 A B",
                    "send:10:042##1000102030405060708090A0B:fdframe"},
        CommandCase{"fdsend 42 0 0", "send:2:042##0:fdframe"},
        CommandCase{"open CAN000:0", "open:CAN000:0"}, CommandCase{"rawmode", "rawmode"},
        CommandCase{"bcmmode", "bcmmode"}, CommandCase{" echo ", "echo"},
        // The length may be hex, as python-can writes it; more than 8 bytes make CAN FD.
        CommandCase{"send 42 C 0 1 2 3 4 5 6 7 8 9 a b",
                    "send:2:042##0000102030405060708090A0B:frame"},
        CommandCase{"send 42 12 0 1 2 3 4 5 6 7 8 9 a b",
                    "send:2:042##0000102030405060708090A0B:frame"},
        CommandCase{"send 123 9 1 2 3 4 5 6 7 8 9", "!'9' is no data length of a CAN FD frame"},
        CommandCase{"send 123 9", "!length 9 with 0 data bytes"},
        CommandCase{"send 123 10 1 2 3 4 5 6 7 8 9 10",
                    "!'10' is no data length of a CAN FD frame"},
        CommandCase{"send 123 2 1", "!length 2 with 1 data bytes"},
        CommandCase{"send 123 1 100", "!'100' is no data byte"},
        CommandCase{"send 123 1 G", "!'G' is no data byte"},
        CommandCase{"send 20000000 0", "!'20000000' is no CAN identifier"},
        CommandCase{"send 000000123 0", "!'000000123' is no CAN identifier"},
        CommandCase{"send -1 0", "!'-1' is no CAN identifier"},
        CommandCase{"send 123", "!send needs an identifier and a length"},
        CommandCase{"sendrtr 123 2 AA", "!a remote request carries no data"},
        CommandCase{"sendrtr 123 9", "!'9' is no data length of a CAN frame"},
        CommandCase{"fdsend 42 2 0",
                    "!the only CAN FD flag that can be sent is 1 (bit rate switch)"},
        CommandCase{"fdsend 42 1 9 1 2 3 4 5 6 7 8 9", "!'9' is no data length of a CAN FD frame"},
        // The broadcast manager's commands.
        CommandCase{"add 1 0 123 2 11 22", "add:1000000:1:123#1122"},
        CommandCase{"add 0 20000 12345678 0", "add:20000:33:12345678#"},
        CommandCase{"add 0 1000 42 10 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0",
                    "add:1000:2:042##000000000000000000000000000000000:frame"},
        CommandCase{"add 0 999 123 0", "!a cyclic frame needs an interval of 1 ms or more"},
        CommandCase{"add 0 1000000 123 0", "!'1000000' is not 0 to 999999 microseconds"},
        CommandCase{"add 1000001 0 123 0", "!'1000001' is not 0 to 1000000 seconds"},
        CommandCase{"add -1 0 123 0", "!'-1' is not 0 to 1000000 seconds"},
        CommandCase{"add 1 0 123 1", "!length 1 with 0 data bytes"},
        CommandCase{"add 1 0", "!add takes seconds, microseconds and an identifier"},
        CommandCase{"update 123 1 FF", "update:1:123#FF"},
        CommandCase{"update 123", "!update needs an identifier and a length"},
        CommandCase{"delete 800", "delete:2048x"}, CommandCase{"delete 7FF", "delete:2047"},
        CommandCase{"delete", "!delete takes an identifier"},
        CommandCase{"delete 1 2", "!delete takes an identifier"},
        CommandCase{"subscribe 0 0 123", "subscribe:0:291"},
        CommandCase{"subscribe 1 500000 00000123", "subscribe:1500000:291x"},
        CommandCase{"subscribe 0 0 123 1",
                    "!subscribe takes seconds, microseconds and an identifier"},
        CommandCase{"subscribe 0 0 X", "!'X' is no CAN identifier"},
        CommandCase{"filter 0 0 123 1 FF", "filter:0:291:123#FF"},
        CommandCase{"filter 0 0 123 2 FF", "!length 2 with 1 data bytes"},
        CommandCase{"unsubscribe 123", "unsubscribe:291"}, CommandCase{"fdframes", "fdframes"},
        CommandCase{"open", "!open takes one bus name"},
        CommandCase{"open a b", "!open takes one bus name"},
        CommandCase{"rawmode now", "!'rawmode' is not understood here"},
        CommandCase{"muxfilter 0 0 123 1", "!'muxfilter' is not understood here"},
        CommandCase{"\x01\x7f", "!'?\?' is not understood here"},
        CommandCase{"", "!an empty message"}),
    test::NamedBy([](const CommandCase& c) { return c.message; }));

// std::get throws when the text is no valid frame, so a mistyped literal ends the test instead of
// yielding an empty frame.
Frame FrameOf(std::string_view text) {
  return std::get<Frame>(ParseFrame(text));
}

TEST(SocketcandText, WritesFramesAsClientsReadThem) {
  // Microseconds since the epoch: 1700000000 seconds and 123456 microseconds, written with a point
  // between them.
  constexpr WallMicros kStamp = 1700000000123456;
  // The leading space is for python-can's reader, which drops one character after a message.
  constexpr FdForm kTagged = FdForm::kFdFrame;
  EXPECT_EQ(FrameMessage(FrameOf("123#DEADBEEF"), kStamp, kTagged),
            " < frame 123 1700000000.123456 DEADBEEF >");
  // Eight digits mark the identifier as extended. Without data the field is empty but its
  // separator stays, hence two blanks before the bracket.
  EXPECT_EQ(FrameMessage(FrameOf("00000044#"), kStamp, kTagged),
            " < frame 00000044 1700000000.123456  >");
  // The small stamp shows the padding, ten digits for seconds and six for microseconds. A remote
  // request ends with its length, here 2, in place of data.
  EXPECT_EQ(FrameMessage(FrameOf("043#R2"), 5, kTagged), " < rtr 043 0000000000.000005 2 >");
  // The 1 after the time is the flags field, set here by the bit rate switch. Only the fdframe
  // form has it.
  EXPECT_EQ(FrameMessage(FrameOf("042##1AABB"), kStamp, kTagged),
            " < fdframe 042 1700000000.123456 1 AABB >");
  // python-can's client reads only "frame": CAN FD frames come to it as that, flags lost.
  EXPECT_EQ(FrameMessage(FrameOf("042##1AABB"), kStamp, FdForm::kFrame),
            " < frame 042 1700000000.123456 AABB >");
  // Errors take the form of Linux SocketCAN error frames: 20000000 marks an error, 4 is the
  // controller class, and 01 in the second data byte means a receive overflow.
  EXPECT_EQ(FrameMessage(ErrorFrame(KODR_RECEIVE_OVERFLOW), kStamp, kTagged),
            " < error 20000004 1700000000.123456 0001000000000000 >");
  // Any other code goes out under the bus error class, 80, with its four bytes, highest first, at
  // the start of the data so that the client can still see it.
  EXPECT_EQ(FrameMessage(ErrorFrame(0x12345678), kStamp, kTagged),
            " < error 20000080 1700000000.123456 1234567800000000 >");
}

TEST(SocketcandText, BeaconNamesTheServerAndEscapesBusNames) {
  // The second name holds all the characters that need escaping here: &, <, > and the double
  // quote. An ampersand made by one replacement must not be escaped again, or &lt; would turn into
  // &amp;lt;.
  const std::vector<std::string> buses{"CAN000:0", "A&B<\"x\">"};
  EXPECT_EQ(Beacon("can://127.0.0.1:29536", buses),
            "<CANBeacon name=\"kodr-socketcand\" type=\"adapter\" description=\"kodr devices\">"
            "<URL>can://127.0.0.1:29536</URL><Bus name=\"CAN000:0\"/>"
            "<Bus name=\"A&amp;B&lt;&quot;x&quot;&gt;\"/></CANBeacon>");
}

TEST(SocketcandText, ErrorTextsStayOneMessage) {
  // Brackets and control characters in an error text would end the message early or open another
  // inside it, so each becomes a question mark, one for one.
  EXPECT_EQ(ErrorMessage("bad <input>\n"), "< error bad ?input?? >");
  // The limit leaves out the two outer brackets, as it does in Splitter, so the longest reply has
  // 402 characters. The opening "< error " takes 8 and the ending 2, leaving room for 392 of the
  // 1000.
  EXPECT_EQ(ErrorMessage(std::string(1000, 'x')).size(), kMaxMessage + 2);
}

}  // namespace
}  // namespace kodr::tools::socketcand
