// The board driver stand-in over its real endpoint: every request layout, the driver's
// refusals, frames between channels and buses, notification and injected faults.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/event.h"
#include "sim/driver_client.h"
#include "sim/sim_fixture.h"

namespace kodr::test {
namespace {

using driver::Code;

// The layout decides what each test can observe: B0 channels 0 and 1 and B2 share bus a, so they
// can acknowledge one another, while B1 sits alone on bus b and must stay silent. The model name,
// channel count and three revisions of B0 are read back in IdentityRequests, so changing them here
// changes the expected values there.
constexpr const char* kConfig = R"(
[bus a]
[bus b]
[board B0]          # two channels on bus a
model = TEST-BOARD
board_id = 0x1A2B
channels = 2
bus = a
rom_revision = 7
board_revision = 3
firmware = 0x0204
[board B1]          # alone on bus b
device_id = 1
channels = 1
bus = b
[board B2]          # a third node on bus a
device_id = 2
channels = 1
bus = a
)";

// Bits of a frame's type. The refusal rows below fix the combinations: exactly one of kCan and
// kFd, kRemote only with kCan, kBrs only with kFd, and bit 0x10 refused. kExtended widens the
// identifier limit from 0x7FF to 0x1FFFFFFF.
constexpr std::uint32_t kCan = 0x01;
constexpr std::uint32_t kFd = 0x02;
constexpr std::uint32_t kRemote = 0x04;
constexpr std::uint32_t kBrs = 0x08;
constexpr std::uint32_t kExtended = 0x20;

// Gives each test its own simulator and a client that has already opened B0 once. No channel is
// connected at that point, so a test can still change timing, monitor mode or acceptance before it
// connects.
class BoardDriverTest : public SimFixture {
 protected:
  // The simulator has to run first, because opening a board connects to the socket that it serves.
  void SetUp() override {
    StartSimulator(kConfig);
    client_ = OpenBoard("B0");
  }

  // Opens another board of the configuration in this process.
  std::unique_ptr<DriverClient> OpenBoard(const std::string& name) {
    // The checks are EXPECT and not ASSERT because a fatal assertion can only be used in a
    // function returning void. A failed open is therefore reported, and the client is still
    // returned.
    auto c = std::make_unique<DriverClient>(SocketOf(name));
    EXPECT_TRUE(c->opened());
    EXPECT_EQ(c->Session(Code::kOpen), 0u);
    return c;
  }

  // Frames of the channel, waiting until `count` have arrived (bounded).
  std::vector<Received> ReceiveAtLeast(DriverClient& c, std::uint16_t channel, std::size_t count) {
    // Repeated reads are joined in arrival order. The result may hold more than `count` frames,
    // since a read is not cut to what is missing, and it holds fewer when time runs out, so
    // callers check the size themselves.
    std::vector<Received> all;
    // At most 500 rounds with 10 ms pauses, so about five seconds before giving up.
    for (int round = 0; round < 500 && all.size() < count; ++round) {
      auto some = c.Receive(channel);
      all.insert(all.end(), some.begin(), some.end());
      if (all.size() < count) platform::SleepMs(10);
    }
    return all;
  }

  // Holds one open of B0 from SetUp on. A test that opens the board again has to close it twice
  // before another process can take it.
  std::unique_ptr<DriverClient> client_;
};

// Opens are counted per process: SetUp makes the first and the next line the second, so only the
// second close frees the board. The test then swaps the roles and checks that the former holder is
// refused in the same way.
TEST_F(BoardDriverTest, BoardIsHeldByOneProcessAtATime) {
  EXPECT_EQ(client_->Session(Code::kOpen), 0u) << "the same process may open again";

  RawConnection other(SocketOf("B0"));
  // The process id of a connection is whatever its hello states, so this process's id plus one
  // plays a second process without starting one.
  ASSERT_TRUE(other.Hello(42, platform::ProcessId() + 1));
  EXPECT_EQ(other.Session(Code::kOpen, platform::ProcessId() + 1), 20003u);
  // Closing is refused as well, so an outsider cannot lower the holder's count.
  EXPECT_EQ(other.Session(Code::kClose, platform::ProcessId() + 1), 20003u);
  // A request naming a process other than the caller's.
  EXPECT_EQ(other.Session(Code::kOpen, platform::ProcessId()), 20004u);

  EXPECT_EQ(client_->Session(Code::kClose), 0u);
  EXPECT_EQ(other.Session(Code::kOpen, platform::ProcessId() + 1), 20003u) << "one open remains";
  EXPECT_EQ(client_->Session(Code::kClose), 0u);
  EXPECT_EQ(other.Session(Code::kOpen, platform::ProcessId() + 1), 0u);
  // The other process holds the board now, and this client gets 20003 for open, channel requests
  // and close alike.
  EXPECT_EQ(client_->Session(Code::kOpen), 20003u);
  EXPECT_EQ(client_->Connect(0), 20003u) << "channel requests of a process that does not hold it";
  EXPECT_EQ(client_->Session(Code::kClose), 20003u);
}

// Here the handle goes away without a session close and with channel 0 still connected, as when a
// process ends abruptly. The board must become free for another process all the same.
TEST_F(BoardDriverTest, ClosingTheLastConnectionOfAHandleReleasesWhatItHeld) {
  ASSERT_EQ(client_->Connect(0), 0u);
  client_->device().Close();

  RawConnection other(SocketOf("B0"));
  ASSERT_TRUE(other.Hello(7, platform::ProcessId() + 1));
  // The endpoint notices the closed handle on its own thread.
  std::optional<std::uint32_t> result;
  // Retries only while the answer is 20003, for about five seconds. Any other code or a failed
  // call ends the loop and is judged by the final check, so an unexpected answer shows up at once
  // and not as a timeout.
  for (int round = 0; round < 500; ++round) {
    result = other.Session(Code::kOpen, platform::ProcessId() + 1);
    if (result != 20003u) break;
    platform::SleepMs(10);
  }
  EXPECT_EQ(result, 0u);
}

// A refused request: the layout, the fields to set and the driver's code.
struct Refusal {
  // Also becomes the suffix of the generated test's name, so it must be unique in the table and
  // made of letters, digits or underscores.
  const char* name;
  // Runs against the fixture's B0 client when the test executes, not when the table is built. It
  // yields no value if the call itself fails, which is different from a code returned by the
  // driver.
  std::function<std::optional<std::uint32_t>(DriverClient&)> send;
  // Zero in the rows that the driver must accept; they mark the permitted side of a limit.
  std::uint32_t expected;
};

// GoogleTest finds this by argument type and prints the row's name in failure messages; without
// it, the row would be shown as raw bytes.
void PrintTo(const Refusal& row, std::ostream* out) {
  *out << row.name;
}

// Turns a request layout and a function that fills it into something a table row can store. The
// layout type has to be given explicitly, as in Send<CF>, because it cannot be deduced from a
// lambda.
template <typename L>
std::function<std::optional<std::uint32_t>(DriverClient&)> Send(
    Code code, std::function<void(Request<L>&)> fill) {
  // Code and filler are captured by copy, since the row runs long after this function has
  // returned. A fresh request is built on every call, so nothing carries over from an earlier one.
  return [code, fill](DriverClient& c) {
    Request<L> r;
    fill(r);
    return c.Send(code, r);
  };
}

// The argument order is tseg1, sjw, tseg2, with the jump width between the two segments. Swapping
// the last two still compiles and would test another field.
std::function<std::optional<std::uint32_t>(DriverClient&)> CanTiming(std::uint16_t channel,
                                                                     std::uint32_t bitrate,
                                                                     std::uint16_t tseg1,
                                                                     std::uint16_t sjw,
                                                                     std::uint16_t tseg2) {
  return [=](DriverClient& c) { return c.SetCanTiming(channel, bitrate, tseg1, sjw, tseg2); };
}

// Takes the arbitration phase first, then the data phase, each as bitrate, tseg1, sjw, tseg2.
// There is no channel argument; SettingsReadBackAsStored shows the result appearing as the CAN
// timing of channel 0.
std::function<std::optional<std::uint32_t>(DriverClient&)> FdTiming(
    std::uint32_t arbRate, std::uint16_t arb1, std::uint16_t arbSjw, std::uint16_t arb2,
    std::uint32_t dataRate, std::uint16_t data1, std::uint16_t dataSjw, std::uint16_t data2) {
  using L = driver::CanFdTiming;
  return Send<L>(Code::kSetCanFdTiming, [=](Request<L>& r) {
    r.Set<L::ArbBitrate>(arbRate).Set<L::ArbTseg1>(arb1).Set<L::ArbSjw>(arbSjw);
    r.Set<L::ArbTseg2>(arb2).Set<L::DataBitrate>(dataRate).Set<L::DataTseg1>(data1);
    r.Set<L::DataSjw>(dataSjw).Set<L::DataTseg2>(data2);
  });
}

// Channel 0 is connected first, because an unconnected channel answers 20202 and the frame check
// under test would not show. No other node is connected, so an acceptable frame would end in
// 20250; the 2015x, 20160 and 20170 codes therefore show that the frame was refused before it was
// sent.
std::function<std::optional<std::uint32_t>(DriverClient&)> TransmitOne(std::uint32_t type,
                                                                       std::uint32_t id,
                                                                       std::uint8_t length) {
  return [=](DriverClient& c) {
    c.Connect(0);
    sim::Frame f;
    f.type = type;
    f.id = id;
    // The length is set on its own and the data is left alone, so a row can state a length its
    // frame kind does not allow, such as 9 for a classic frame.
    f.length = length;
    return c.Transmit(0, {f});
  };
}

// Kinds 0, 1 and 2 read one, two and four bytes; kind 3 writes one byte and kind 5 writes four.
// The whole access has to end within offset 255: four bytes at 253 would reach 256 and are
// refused, while one byte at 255 is accepted.
std::function<std::optional<std::uint32_t>(DriverClient&)> Port(std::uint16_t kind,
                                                                std::uint16_t selector,
                                                                std::uint32_t offset) {
  using L = driver::PortAccess;
  return Send<L>(Code::kPortAccess, [=](Request<L>& r) {
    r.Set<L::Kind>(kind).Set<L::Selector>(selector).Set<L::Offset>(offset);
  });
}

// Wraps another row's request so that it meets a connected channel 0. The same timing that answers
// 0 in DemoCanTiming answers 20200 through this wrapper.
std::function<std::optional<std::uint32_t>(DriverClient&)> OnConnectedChannel(
    std::function<std::optional<std::uint32_t>(DriverClient&)> send) {
  return [send](DriverClient& c) {
    c.Connect(0);
    return send(c);
  };
}

// Deriving from the board fixture gives every row a new simulator and a newly opened B0, so a row
// that connects a channel or stores a timing cannot affect the next one.
class RequestResultTest : public BoardDriverTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RequestResultTest, DriverAnswers) {
  // The result is an optional, so a call that fails outright matches no expected code, not even 0.
  EXPECT_EQ(GetParam().send(*client_), GetParam().expected);
}

using CF = driver::ChannelFlag;
using Acc = driver::Acceptance;

// Accepted timings have a bitrate times (tseg1 + tseg2) that divides 40,000,000: 125000 × (240 +
// 80) gives exactly that, and 5000 × (200 + 50) goes into it 32 times. With tseg2 at 79 the
// product is 39,875,000, which does not divide it; 5000 × (3 + 2) would need 1600, above 1024.
// Both answer 20144. Range codes come first: tseg1 at 257 does not divide evenly either, yet
// answers 20120. Rows for one field keep the others valid, so the code names the field.
INSTANTIATE_TEST_SUITE_P(
    Board, RequestResultTest,
    ::testing::Values(
        // The demonstration dialog's initial values and other whole prescalers.
        Refusal{"DemoCanTiming", CanTiming(0, 125000, 240, 80, 80), 0},
        Refusal{"CanTiming1M", CanTiming(1, 1000000, 30, 10, 10), 0},
        Refusal{"CanTiming5k", CanTiming(0, 5000, 200, 50, 50), 0},
        Refusal{"DemoFdTiming", FdTiming(125000, 240, 80, 80, 1000000, 30, 10, 10), 0},
        Refusal{"FdTiming8M", FdTiming(500000, 60, 20, 20, 8000000, 4, 1, 1), 0},
        Refusal{"Channel", CanTiming(2, 125000, 240, 80, 80), 20101},
        Refusal{"BitrateLow", CanTiming(0, 4999, 240, 80, 80), 20110},
        Refusal{"BitrateHigh", CanTiming(0, 1000001, 30, 10, 10), 20110},
        Refusal{"Tseg1", CanTiming(0, 125000, 257, 80, 80), 20120},
        Refusal{"Sjw", CanTiming(0, 125000, 240, 0, 80), 20121},
        Refusal{"Tseg2", CanTiming(0, 125000, 240, 80, 1), 20122},
        Refusal{"NoWholePrescaler", CanTiming(0, 125000, 240, 80, 79), 20144},
        Refusal{"PrescalerAbove1024", CanTiming(0, 5000, 3, 1, 2), 20144},
        Refusal{"ArbBitrate", FdTiming(4999, 240, 80, 80, 1000000, 30, 10, 10), 20130},
        Refusal{"ArbTseg1", FdTiming(125000, 1, 80, 80, 1000000, 30, 10, 10), 20131},
        Refusal{"ArbSjw", FdTiming(125000, 240, 129, 80, 1000000, 30, 10, 10), 20132},
        Refusal{"ArbTseg2", FdTiming(125000, 240, 80, 129, 1000000, 30, 10, 10), 20133},
        Refusal{"DataBitrate", FdTiming(125000, 240, 80, 80, 8000001, 30, 10, 10), 20140},
        Refusal{"DataTseg1", FdTiming(125000, 240, 80, 80, 1000000, 33, 10, 10), 20141},
        Refusal{"DataSjw", FdTiming(125000, 240, 80, 80, 1000000, 30, 17, 10), 20142},
        Refusal{"DataTseg2", FdTiming(125000, 240, 80, 80, 1000000, 30, 10, 17), 20143},
        Refusal{"DataCombination", FdTiming(125000, 240, 80, 80, 3000000, 10, 1, 3), 20144},
        Refusal{"TimingWhileConnected", OnConnectedChannel(CanTiming(0, 125000, 240, 80, 80)),
                20200},
        Refusal{"MonitorMode",
                Send<CF>(Code::kSetMonitorMode, [](auto& r) { r.template Set<CF::Value>(2); }),
                20100},
        Refusal{"MonitorWhileConnected",
                OnConnectedChannel(Send<CF>(Code::kSetMonitorMode,
                                            [](auto& r) { r.template Set<CF::Value>(1); })),
                20200},
        Refusal{
            "AcceptanceBrsBit",
            Send<Acc>(Code::kSetAcceptance, [](auto& r) { r.template Set<Acc::TypeMask>(0x08); }),
            20151},
        Refusal{"ConnectTwice", OnConnectedChannel([](DriverClient& c) { return c.Connect(0); }),
                20200},
        Refusal{"DisconnectWhenNotConnected", [](DriverClient& c) { return c.Connect(1, false); },
                20202},
        Refusal{"ConnectFlag",
                Send<CF>(Code::kBusConnect, [](auto& r) { r.template Set<CF::Value>(2); }), 20500},
        Refusal{"TransmitCount",
                OnConnectedChannel(Send<driver::Transmit>(
                    Code::kTransmit, [](auto& r) { r.template Set<driver::Transmit::Count>(91); })),
                20150},
        Refusal{"TransmitNotConnected",
                [](DriverClient& c) { return c.Transmit(0, {MakeFrame(kCan, 1, {})}); }, 20202},
        Refusal{"BothCanAndFd", TransmitOne(kCan | kFd, 1, 0), 20151},
        Refusal{"NeitherCanNorFd", TransmitOne(kExtended, 1, 0), 20151},
        Refusal{"RemoteFd", TransmitOne(kFd | kRemote, 1, 0), 20151},
        Refusal{"BrsClassic", TransmitOne(kCan | kBrs, 1, 0), 20151},
        Refusal{"StandardBit", TransmitOne(kCan | 0x10, 1, 0), 20151},
        Refusal{"ClassicLength", TransmitOne(kCan, 1, 9), 20160},
        Refusal{"FdLength", TransmitOne(kFd, 1, 13), 20160},
        Refusal{"RemoteLength", TransmitOne(kCan | kRemote, 1, 9), 20160},
        Refusal{"StandardId", TransmitOne(kCan, 0x800, 0), 20170},
        Refusal{"ExtendedId", TransmitOne(kCan | kExtended, 0x20000000, 0), 20170},
        Refusal{"ReceiveChannel",
                Send<driver::Receive>(Code::kReceive,
                                      [](auto& r) { r.template Set<driver::Receive::Channel>(5); }),
                20101},
        Refusal{"StatusChannel",
                Send<driver::ChannelStatus>(Code::kGetChannelStatus,
                                            [](auto& r) {
                                              // B0 has channels 0 and 1, so 2 is the first number
                                              // out of range.
                                              r.template Set<driver::ChannelStatus::Channel>(2);
                                            }),
                20101},
        Refusal{"NotifyFlag",
                Send<driver::Notify>(Code::kNotify,
                                     [](auto& r) {
                                       // The process id is the caller's own, which leaves the
                                       // enable value of 2 as the reason for the refusal.
                                       r.template Set<driver::Notify::ProcessId>(
                                           platform::ProcessId());
                                       r.template Set<driver::Notify::Enable>(2);
                                     }),
                20500},
        Refusal{"PortSelector", Port(0, 4, 0), 20500},
        Refusal{"PortPastTheEnd", Port(2, 0, 253), 20500},
        Refusal{"PortKind", Port(6, 0, 0), 20500}, Refusal{"PortLastByte", Port(3, 3, 255), 0},
        Refusal{
            "DeviceInfoType",
            Send<driver::DeviceInfo>(Code::kDeviceInfo,
                                     [](auto& r) { r.template Set<driver::DeviceInfo::Type>(3); }),
            20001},
        Refusal{"ChannelCountsWrongName",
                Send<driver::ChannelCounts>(Code::kChannelCounts,
                                            [](auto& r) {
                                              r.template Set<driver::ChannelCounts::Selector>(1);
                                              // Selector 1 is accepted in IdentityRequests when it
                                              // comes with the board's own name, so the character
                                              // put here is what earns the refusal.
                                              protocol::PutLe16(r.bytes, 2, 'X');
                                            }),
                20500}),
    [](const auto& row) { return std::string(row.param.name); });

// Stores values with one request and reads them with another. The driver answers into the
// request's own buffer, so every value checked sits in a request that was never filled with it by
// the test.
TEST_F(BoardDriverTest, SettingsReadBackAsStored) {
  using T = driver::CanTiming;
  // Channel 1 is used here so that the CAN FD timing stored further down, which shows on channel
  // 0, does not overwrite it.
  ASSERT_EQ(client_->SetCanTiming(1, 500000, 60, 10, 20), 0u);
  Request<T> timing;
  timing.Set<T::Channel>(1);
  ASSERT_EQ(client_->Send(Code::kGetCanTiming, timing), 0u);
  EXPECT_EQ(timing.Get<T::Bitrate>(), 500000u);
  EXPECT_EQ(timing.Get<T::Tseg1>(), 60u);
  EXPECT_EQ(timing.Get<T::Sjw>(), 10u);
  EXPECT_EQ(timing.Get<T::Tseg2>(), 20u);

  using F = driver::CanFdTiming;
  ASSERT_EQ(FdTiming(250000, 120, 40, 40, 2000000, 15, 5, 5)(*client_), 0u);
  Request<F> fd;
  ASSERT_EQ(client_->Send(Code::kGetCanFdTiming, fd), 0u);
  EXPECT_EQ(fd.Get<F::ArbBitrate>(), 250000u);
  EXPECT_EQ(fd.Get<F::ArbTseg1>(), 120u);
  EXPECT_EQ(fd.Get<F::DataBitrate>(), 2000000u);
  EXPECT_EQ(fd.Get<F::DataSjw>(), 5u);
  EXPECT_EQ(fd.Get<F::DataTseg2>(), 5u);
  // One controller: the CAN timing is the arbitration phase.
  timing.Set<T::Channel>(0);
  // Nothing has set a CAN timing on channel 0 in this test, so 250000 can only come from the
  // arbitration bitrate stored by the FD request.
  ASSERT_EQ(client_->Send(Code::kGetCanTiming, timing), 0u);
  EXPECT_EQ(timing.Get<T::Bitrate>(), 250000u);

  Request<Acc> acceptance;
  // Type mask 0x24 combines the extended and remote bits, both of which may be filtered; the BRS
  // bit 0x08 is refused with 20151 in the table above.
  acceptance.Set<Acc::Channel>(1).Set<Acc::TypeMask>(0x24).Set<Acc::IdMask>(0x7F0);
  acceptance.Set<Acc::IdCode>(0x120);
  ASSERT_EQ(client_->Send(Code::kSetAcceptance, acceptance), 0u);
  Request<Acc> read;
  read.Set<Acc::Channel>(1);
  ASSERT_EQ(client_->Send(Code::kGetAcceptance, read), 0u);
  EXPECT_EQ(read.Get<Acc::TypeMask>(), 0x24u);
  EXPECT_EQ(read.Get<Acc::IdMask>(), 0x7F0u);
  EXPECT_EQ(read.Get<Acc::IdCode>(), 0x120u);
}

TEST_F(BoardDriverTest, IdentityRequests) {
  using N = driver::BoardName;
  Request<N> name;
  ASSERT_EQ(client_->Send(Code::kBoardName, name), 0u);
  std::u16string text;
  // The name ends at the first zero unit or at the end of its field, whichever comes first, so a
  // name that fills the field needs no terminator.
  for (std::size_t i = 0; i < N::Name::count && protocol::Le16(name.bytes, N::Name::At(i)); ++i) {
    text.push_back(static_cast<char16_t>(protocol::Le16(name.bytes, N::Name::At(i))));
  }
  EXPECT_EQ(text, u"TEST-BOARD");

  using C = driver::ChannelCounts;
  Request<C> counts;
  counts.Set<C::Selector>(1);
  // The channel count request has to carry the board's name, so the bytes just answered are copied
  // over unchanged, including what follows the text.
  std::copy(name.bytes.begin(), name.bytes.begin() + N::Name::end,
            counts.bytes.begin() + C::Name::offset);
  // Seeded with 99 to show that the driver writes the zero checked below and does not just leave
  // the field alone.
  counts.Set<C::Second>(99);
  ASSERT_EQ(client_->Send(Code::kChannelCounts, counts), 0u);
  EXPECT_EQ(counts.Get<C::First>(), 2u);
  EXPECT_EQ(counts.Get<C::Second>(), 0u);

  using I = driver::DeviceInfo;
  // Types 0, 1 and 2 select the ROM revision, board revision and firmware given for B0 in the
  // configuration.
  for (const auto& [type, value] :
       std::initializer_list<std::pair<int, unsigned>>{{0, 7}, {1, 3}, {2, 0x0204}}) {
    Request<I> info;
    // Values 2 and 3 get recognisable contents, because the driver must answer in value 1 only and
    // leave these two as they were.
    info.Set<I::Type>(type).Set<I::Value2>(11).Set<I::Value3>(12);
    ASSERT_EQ(client_->Send(Code::kDeviceInfo, info), 0u) << type;
    EXPECT_EQ(info.Get<I::Value1>(), value) << type;
    EXPECT_EQ(info.Get<I::Value2>(), 11u) << "value 2 is passed back";
    EXPECT_EQ(info.Get<I::Value3>(), 12u);
  }
}

TEST_F(BoardDriverTest, RegisterPortsReadWhatWasWrittenLittleEndian) {
  using P = driver::PortAccess;
  Request<P> write;
  // Stored low byte first, so offsets 16 to 19 hold 44, 33, 22, 11.
  write.Set<P::Kind>(5).Set<P::Selector>(2).Set<P::Offset>(16).Set<P::Value>(0x11223344);
  ASSERT_EQ(client_->Send(Code::kPortAccess, write), 0u);
  Request<P> writeByte;
  // A one-byte write keeps only the low byte: 0x1FF puts FF at offset 20 and leaves offset 21 at
  // zero.
  writeByte.Set<P::Kind>(3).Set<P::Selector>(2).Set<P::Offset>(20).Set<P::Value>(0x1FF);
  ASSERT_EQ(client_->Send(Code::kPortAccess, writeByte), 0u);

  // The reads overlap the writes on purpose. Two bytes at 17 are 33 22, read as 0x2233; four bytes
  // at 18 are 22 11 FF 00, read as 0x00FF1122, which spans both writes.
  for (const auto& [kind, offset, value] : std::initializer_list<std::tuple<int, int, unsigned>>{
           {0, 16, 0x44}, {1, 17, 0x2233}, {2, 16, 0x11223344}, {2, 18, 0xFF1122}}) {
    Request<P> read;
    // The seed 0xDEAD must be replaced in full; a one-byte read that changed only the low byte
    // would leave 0xDE44 and not 0x44.
    read.Set<P::Kind>(kind).Set<P::Selector>(2).Set<P::Offset>(offset).Set<P::Value>(0xDEAD);
    ASSERT_EQ(client_->Send(Code::kPortAccess, read), 0u);
    EXPECT_EQ(read.Get<P::Value>(), value) << kind << " at " << offset;
  }
}

TEST_F(BoardDriverTest, FramesReachTheOtherChannelsOfTheBusInOrderWithRisingTicks) {
  auto b1 = OpenBoard("B1");
  auto b2 = OpenBoard("B2");
  // Every receiver is connected before anything is sent, including B1, so its empty queue at the
  // end proves that the buses are separate and not that it was offline.
  ASSERT_EQ(client_->Connect(0), 0u);
  ASSERT_EQ(client_->Connect(1), 0u);
  ASSERT_EQ(b1->Connect(0), 0u);
  ASSERT_EQ(b2->Connect(0), 0u);

  // One frame of each kind: standard, extended, FD with bit rate switching and 64 bytes, remote,
  // and FD without switching.
  const std::vector<sim::Frame> sent{
      MakeFrame(kCan, 0x123, {1, 2, 3}), MakeFrame(kCan | kExtended, 0x1ABCDEF0, {9}),
      MakeFrame(kFd | kBrs, 0x7FF, std::vector<std::uint8_t>(64, 0x5A)),
      MakeFrame(kCan | kRemote, 0x10, {}), MakeFrame(kFd, 0, std::vector<std::uint8_t>(12, 7))};
  ASSERT_EQ(client_->Transmit(0, sent), 0u);

  for (DriverClient* receiver : {client_.get(), b2.get()}) {
    // Channel 0 of B0 is the sender, so B0 is read on channel 1 and B2 on its only channel.
    const auto got = ReceiveAtLeast(*receiver, receiver == client_.get() ? 1 : 0, sent.size());
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t k = 0; k < sent.size(); ++k) {
      EXPECT_EQ(got[k].frame.type, sent[k].type) << k;
      EXPECT_EQ(got[k].frame.id, sent[k].id) << k;
      EXPECT_EQ(got[k].frame.length, sent[k].length) << k;
      EXPECT_EQ(got[k].frame.data, sent[k].data) << k;
      EXPECT_EQ(got[k].error, 0u);
      if (k > 0) {
        // Equal ticks are allowed, because two frames may be stamped within the same microsecond.
        EXPECT_GE(got[k].tick, got[k - 1].tick);
      }
    }
  }
  // Ticks are microseconds: a frame sent 20 ms later is stamped at least 20000 later.
  ASSERT_EQ(client_->Transmit(0, {MakeFrame(kCan, 1, {})}), 0u);
  // Takes the first frame out of the queue before the second is sent, so each read yields exactly
  // one frame to compare.
  const auto first = ReceiveAtLeast(*client_, 1, 1);
  platform::SleepMs(20);
  ASSERT_EQ(client_->Transmit(0, {MakeFrame(kCan, 2, {})}), 0u);
  const auto second = ReceiveAtLeast(*client_, 1, 1);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_GE(second[0].tick, first[0].tick + 20000);

  EXPECT_TRUE(b1->Receive(0).empty()) << "bus b hears nothing of bus a";
  EXPECT_TRUE(client_->Receive(0).empty()) << "a sender does not hear itself";
}

// Any other kind of node on the bus (a network unit's channel) at the same bit rate.
class ForeignNode final : public sim::Node {
 public:
  // Being online and not a monitor is what lets this node acknowledge frames, which the boards
  // need for a transmit to succeed.
  bool Online() const override { return true; }
  bool Monitor() const override { return false; }
  // Must equal the rate of a board whose timing was never set, as in the test below; a node at
  // another rate neither hears nor acknowledges.
  std::uint32_t NominalBitrate() const override { return 125000; }
  void OnFrame(const sim::Frame& frame) override { heard.push_back(frame.id); }
  std::vector<std::uint32_t> heard;  // read after the sends that fill it have returned
};

// B0's channel 1 stays unconnected and B2 unopened, so the foreign node is the only one that can
// acknowledge the board's frame, and the board the only one that can acknowledge the node's.
TEST_F(BoardDriverTest, BoardsAndOtherNodesOfTheBusHearEachOther) {
  ForeignNode unit;
  sim::Bus& bus = *simulator_->bus("a");
  bus.Attach(&unit);
  ASSERT_EQ(client_->Connect(0), 0u);
  EXPECT_EQ(client_->Transmit(0, {MakeFrame(kCan, 0x321, {})}), 0u) << "acknowledged by the node";
  EXPECT_EQ(bus.Send(&unit, MakeFrame(kCan, 0x654, {})), sim::SendResult::kAcknowledged);
  // The bus was given the address of a local object, so the node is detached while it still
  // exists.
  bus.Detach(&unit);
  EXPECT_EQ(unit.heard, std::vector<std::uint32_t>{0x321});
  // No waiting is needed: the acknowledged send above has already put the frame in the channel's
  // queue.
  const auto got = client_->Receive(0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].frame.id, 0x654u);
}

TEST_F(BoardDriverTest, NodesAtAnotherBitrateDoNotHearOrAcknowledge) {
  auto b2 = OpenBoard("B2");
  // Set before connecting, because a connected channel refuses a new timing with 20200.
  ASSERT_EQ(b2->SetCanTiming(0, 250000, 120, 40, 40), 0u);
  ASSERT_EQ(b2->Connect(0), 0u);
  ASSERT_EQ(client_->Connect(0), 0u);
  // B2 is connected but runs at twice the rate, so no node acknowledges and the transmit ends with
  // 20250.
  EXPECT_EQ(client_->Transmit(0, {MakeFrame(kCan, 5, {})}, 50), 20250u);
  EXPECT_TRUE(b2->Receive(0).empty());
}

// Channel 0 starts as the only connected node on bus a, so each attempt goes unacknowledged and is
// repeated until the transmit gives up.
TEST_F(BoardDriverTest, UnacknowledgedFramesRaiseTheTransmitErrorCounterToErrorPassive) {
  ASSERT_EQ(client_->Connect(0), 0u);
  EXPECT_EQ(client_->Transmit(0, {MakeFrame(kCan, 5, {})}, 500), 20250u);
  auto status = client_->Status(0);
  EXPECT_EQ(status.Get<driver::ChannelStatus::Status>(), 1u);
  // CAN adds 8 for each failed attempt, so 16 attempts reach 128, the error passive limit. The
  // exact value also shows that further unacknowledged attempts no longer raise it.
  EXPECT_EQ(status.Get<driver::ChannelStatus::TxErrors>(), 128u);

  // Connecting channel 1 supplies the missing acknowledgement. One successful frame takes the
  // counter from 128 to 127, just under the limit, and the status returns to 0.
  ASSERT_EQ(client_->Connect(1), 0u);
  EXPECT_EQ(client_->Transmit(0, {MakeFrame(kCan, 5, {})}), 0u);
  status = client_->Status(0);
  EXPECT_EQ(status.Get<driver::ChannelStatus::Status>(), 0u);
  EXPECT_EQ(status.Get<driver::ChannelStatus::TxErrors>(), 127u);
}

TEST_F(BoardDriverTest, MonitorChannelsListenWithoutAcknowledgingOrSending) {
  Request<CF> monitor;
  // Monitor mode has to be chosen before the channel connects; afterwards the request answers
  // 20200.
  monitor.Set<CF::Channel>(1).Set<CF::Value>(1);
  ASSERT_EQ(client_->Send(Code::kSetMonitorMode, monitor), 0u);
  ASSERT_EQ(client_->Connect(0), 0u);
  ASSERT_EQ(client_->Connect(1), 0u);
  EXPECT_EQ(client_->Transmit(0, {MakeFrame(kCan, 0x42, {1})}, 30), 20250u);
  const auto heard = client_->Receive(1);
  // The sender repeats the unacknowledged frame, so the monitor may hold several copies; only the
  // first is examined, not the number.
  ASSERT_FALSE(heard.empty()) << "every attempt is on the wire";
  EXPECT_EQ(heard[0].frame.id, 0x42u);
  // A monitor channel cannot send: the transmit fails, and channel 0 below has received nothing
  // although it is connected.
  EXPECT_EQ(client_->Transmit(1, {MakeFrame(kCan, 1, {})}, 30), 20250u);
  EXPECT_TRUE(client_->Receive(0).empty());
}

TEST_F(BoardDriverTest, AcceptanceFilterExcludesKindsAndIdentifiers) {
  using A = driver::Acceptance;
  Request<A> filter;
  // No extended frames; standard ones only when identifier bits 4..10 equal 0x120's.
  filter.Set<A::Channel>(1).Set<A::TypeMask>(0x20).Set<A::IdMask>(0x7F0).Set<A::IdCode>(0x120);
  ASSERT_EQ(client_->Send(Code::kSetAcceptance, filter), 0u);
  ASSERT_EQ(client_->Connect(0), 0u);
  ASSERT_EQ(client_->Connect(1), 0u);
  // Masked with 0x7F0, 0x125 and 0x12F both give 0x120 and pass, while 0x135 gives 0x130 and is
  // dropped. The extended 0x125 fits the identifier test but is excluded by its type. The transmit
  // still answers 0 for all four, because a filtered frame is acknowledged on the bus.
  ASSERT_EQ(
      client_->Transmit(0, {MakeFrame(kCan, 0x125, {}), MakeFrame(kCan, 0x135, {}),
                            MakeFrame(kCan | kExtended, 0x125, {}), MakeFrame(kFd, 0x12F, {})}),
      0u);
  const auto got = client_->Receive(1);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].frame.id, 0x125u);
  EXPECT_EQ(got[1].frame.id, 0x12Fu);
}

// Channel 1 is not read while it is filled past its capacity. The test relies on identifiers that
// count up from 0, so a received frame's identifier tells its place in the sending order.
TEST_F(BoardDriverTest, OverflowDropsFramesAndMarksTheNextOneStored) {
  ASSERT_EQ(client_->Connect(0), 0u);
  ASSERT_EQ(client_->Connect(1), 0u);
  const std::size_t total = sim::board::kReceiveFifoFrames + 10;
  // The inner loop advances `sent`, and batches are capped at what one transmit may carry.
  // Extended frames are used because their identifiers have room for large counts.
  for (std::size_t sent = 0; sent < total;) {
    std::vector<sim::Frame> batch;
    for (; batch.size() < protocol::kMaxTransmit && sent < total; ++sent) {
      batch.push_back(MakeFrame(kCan | kExtended, static_cast<std::uint32_t>(sent), {}));
    }
    ASSERT_EQ(client_->Transmit(0, batch), 0u);
  }
  std::size_t received = 0;
  // Reads until the queue is empty. Each identifier must equal the running count, which shows no
  // gap and that the ten newest frames are the ones lost.
  for (auto got = client_->Receive(1, 170); !got.empty(); got = client_->Receive(1, 170)) {
    for (const auto& r : got) {
      EXPECT_EQ(r.frame.id, received) << "the oldest frames are kept";
      EXPECT_EQ(r.error, 0u);
      ++received;
    }
  }
  EXPECT_EQ(received, sim::board::kReceiveFifoFrames);
  ASSERT_EQ(client_->Transmit(0, {MakeFrame(kCan, 1, {}), MakeFrame(kCan, 2, {})}), 0u);
  const auto after = client_->Receive(1, 5);
  ASSERT_EQ(after.size(), 2u);
  // The loss is reported on the first frame stored after it, not on those already queued, and only
  // once: the second frame is clean again.
  EXPECT_EQ(after[0].error, 20220u);
  EXPECT_EQ(after[1].error, 0u);
}

TEST_F(BoardDriverTest, ReceiveReturnsAtMostTheCountAsked) {
  ASSERT_EQ(client_->Connect(0), 0u);
  ASSERT_EQ(client_->Connect(1), 0u);
  // Ninety is the most one transmit accepts, since 91 is refused in the table above, so two
  // requests are needed to queue more than one receive can return.
  std::vector<sim::Frame> frames(90, MakeFrame(kCan, 3, {}));
  ASSERT_EQ(client_->Transmit(0, frames), 0u);
  ASSERT_EQ(client_->Transmit(0, frames), 0u);
  // Asking for none takes none. The counts that follow add up to what was sent: 7 + 170 + 3 = 180.
  EXPECT_EQ(client_->Receive(1, 0).size(), 0u);
  EXPECT_EQ(client_->Receive(1, 7).size(), 7u);
  EXPECT_EQ(client_->Receive(1, 1000).size(), 170u);
  EXPECT_EQ(client_->Receive(1, 170).size(), 3u);
}

TEST_F(BoardDriverTest, EventWaitCompletesWhenAnEnabledChannelReceives) {
  using N = driver::Notify;
  Request<N> enable;
  // Events are switched on for channel 1 only; channel 0 stays off, which the second step of the
  // test depends on.
  enable.Set<N::ProcessId>(platform::ProcessId()).Set<N::Channel>(1).Set<N::Enable>(1);
  ASSERT_EQ(client_->Send(Code::kNotify, enable), 0u);
  ASSERT_EQ(client_->Connect(0), 0u);
  ASSERT_EQ(client_->Connect(1), 0u);

  const auto event = platform::Event::Create();
  const std::array<std::uint8_t, driver::WaitEvent::kSize> wait{};
  // The overlapped call returns at once and the event is signalled when the driver answers, so the
  // same thread can go on to send the frame that completes the wait.
  ASSERT_TRUE(client_->device().ControlOverlapped(static_cast<std::uint32_t>(Code::kWaitEvent),
                                                  wait, event));
  EXPECT_FALSE(event->Wait(50)) << "nothing has arrived yet";
  // Frames on a channel whose events are off do not complete it either.
  ASSERT_EQ(client_->Transmit(1, {MakeFrame(kCan, 1, {})}), 0u);
  EXPECT_FALSE(event->Wait(50));
  ASSERT_EQ(client_->Transmit(0, {MakeFrame(kCan, 2, {})}), 0u);
  EXPECT_TRUE(event->Wait(5000));

  Request<driver::EventStatus> status;
  ASSERT_EQ(client_->Send(Code::kEventStatus, status), 0u);
  // One bit per channel, here bit 1. Channel 0 also has an unread frame, but its events are off
  // and its bit stays clear.
  EXPECT_EQ(status.Get<driver::EventStatus::Channels>(), 0x2u);

  // With frames already waiting, the next wait completes at once.
  event->Reset();
  ASSERT_TRUE(client_->device().ControlOverlapped(static_cast<std::uint32_t>(Code::kWaitEvent),
                                                  wait, event));
  EXPECT_TRUE(event->Wait(5000));

  // Emptying the channel clears its bit; no separate acknowledgement of the event is sent.
  client_->Receive(1);
  ASSERT_EQ(client_->Send(Code::kEventStatus, status), 0u);
  EXPECT_EQ(status.Get<driver::EventStatus::Channels>(), 0u);
}

// An unanswered wait is answered later by whichever thread delivers the frame, so its
// connection must stay silent until then: a peer that speaks meanwhile is cut off, and
// the other connections of its handle still get their answers.
TEST_F(BoardDriverTest, APeerThatSpeaksWhileItsWaitIsUnansweredIsCutOff) {
  using N = driver::Notify;
  const std::uint32_t pid = platform::ProcessId();
  RawConnection waiter(SocketOf("B0"));
  RawConnection other(SocketOf("B0"));
  // Both connections state the same handle number and this process's id, so they count as one
  // handle of the process that already holds the board, and neither needs to open it.
  ASSERT_TRUE(waiter.Hello(77, pid));
  ASSERT_TRUE(other.Hello(77, pid));
  Request<N> enable;
  enable.Set<N::ProcessId>(pid).Set<N::Channel>(1).Set<N::Enable>(1);
  std::vector<std::uint8_t> answer;
  ASSERT_TRUE(other.Exchange(static_cast<std::uint32_t>(Code::kNotify), enable.bytes, answer));
  ASSERT_EQ(client_->Connect(0), 0u);
  ASSERT_EQ(client_->Connect(1), 0u);

  const std::array<std::uint8_t, driver::WaitEvent::kSize> wait{};
  // Sent without reading an answer, because none comes until a frame arrives; Exchange would block
  // here.
  ASSERT_TRUE(waiter.socket().SendAll(
      driver::EncodeRequest(static_cast<std::uint32_t>(Code::kWaitEvent), wait)));
  EXPECT_EQ(waiter.socket().WaitReadable(100), platform::Readiness::kTimeout)
      << "nothing has arrived yet";
  Request<driver::EventStatus> status;
  // A valid request, but sent while the wait is outstanding, which is what gets the connection
  // closed.
  ASSERT_TRUE(waiter.socket().SendAll(
      driver::EncodeRequest(static_cast<std::uint32_t>(Code::kEventStatus), status.bytes)));
  EXPECT_TRUE(waiter.ClosedByPeer());

  ASSERT_TRUE(other.socket().SendAll(
      driver::EncodeRequest(static_cast<std::uint32_t>(Code::kWaitEvent), wait)));
  // The frame must complete the wait of the second connection even though the first, which waited
  // earlier, has been cut off.
  ASSERT_EQ(client_->Transmit(0, {MakeFrame(kCan, 2, {})}), 0u);
  std::uint8_t head[driver::kFrameHeaderSize];
  // The fixed-size header is read first, because it carries the length of the body that follows.
  ASSERT_TRUE(other.socket().ReceiveAll(head, 5000));
  const auto h = driver::DecodeHeader(head, driver::kAnswerMagic);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->word, 1u);
  ASSERT_EQ(h->length, wait.size());
  // Filled with 0xFF so that the zeros compared below must have come over the socket.
  answer.assign(h->length, 0xFF);
  ASSERT_TRUE(other.socket().ReceiveAll(answer, 5000));
  EXPECT_EQ(answer, std::vector<std::uint8_t>(wait.size(), 0)) << "the request's buffer returns";
  // Once its wait has been answered, the connection may speak again and is served as usual.
  ASSERT_TRUE(other.Exchange(static_cast<std::uint32_t>(Code::kEventStatus), status.bytes, answer));
  EXPECT_EQ(protocol::Le32(answer, driver::EventStatus::Channels::offset), 0x2u);
}

TEST_F(BoardDriverTest, ResetDisconnectsAndRestartsTheTickCounter) {
  ASSERT_EQ(client_->Connect(0), 0u);
  ASSERT_EQ(client_->Connect(1), 0u);
  // The refusal proves that channel 1 is connected, so that the same request succeeding after the
  // reset shows that the reset disconnected it.
  ASSERT_EQ(client_->SetCanTiming(1, 500000, 60, 10, 20), 20200u);
  ASSERT_EQ(client_->Session(Code::kReset), 0u);
  EXPECT_EQ(client_->Transmit(0, {MakeFrame(kCan, 1, {})}), 20202u);
  EXPECT_EQ(client_->SetCanTiming(1, 500000, 60, 10, 20), 0u);

  // Lets the counter run past 30000 microseconds first; without the tick reset, the frame's stamp
  // could not be below the limit checked at the end.
  platform::SleepMs(30);
  Request<driver::ResetTickCount> resetTicks;
  ASSERT_EQ(client_->Send(Code::kResetTickCount, resetTicks), 0u);
  // Channel 1 was left at 500000 above. It has to return to the rate of channel 0, or it would
  // neither acknowledge nor receive the frame.
  ASSERT_EQ(client_->SetCanTiming(1, 125000, 240, 80, 80), 0u);
  ASSERT_EQ(client_->Connect(0), 0u);
  ASSERT_EQ(client_->Connect(1), 0u);
  ASSERT_EQ(client_->Transmit(0, {MakeFrame(kCan, 1, {})}), 0u);
  const auto got = client_->Receive(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_LT(got[0].tick, 30000u) << "ticks count microseconds from the reset";
}

TEST_F(BoardDriverTest, BusOffRefusesTransmitUntilReconnected) {
  ASSERT_EQ(client_->Connect(0), 0u);
  ASSERT_EQ(client_->Connect(1), 0u);
  // Channel 1 stays connected and could acknowledge, so the refusal below comes from the bus-off
  // state and not from a missing partner.
  Board("B0").ForceBusOff(0);
  EXPECT_EQ(client_->Transmit(0, {MakeFrame(kCan, 1, {})}), 20201u);
  EXPECT_EQ(client_->Status(0).Get<driver::ChannelStatus::Status>(), 2u);
  // A channel in bus-off still counts as connected, so a plain connect is refused. Recovery takes
  // a disconnect followed by a connect, which also clears the error counters.
  EXPECT_EQ(client_->Connect(0), 20200u);
  ASSERT_EQ(client_->Connect(0, false), 0u);
  ASSERT_EQ(client_->Connect(0), 0u);
  EXPECT_EQ(client_->Transmit(0, {MakeFrame(kCan, 1, {})}), 0u);
  EXPECT_EQ(client_->Status(0).Get<driver::ChannelStatus::TxErrors>(), 0u);

  // Sets 130 receive errors and no transmit errors on channel 1; one counter past 128 is enough
  // for status 1.
  Board("B0").SetErrorCounters(1, 0, 130);
  EXPECT_EQ(client_->Status(1).Get<driver::ChannelStatus::Status>(), 1u) << "receive errors count";
}

TEST_F(BoardDriverTest, InjectedRefusalsAndFailuresHitOnlyTheNextRequestOfTheirCode) {
  // A refusal makes the driver answer with the given code, whereas a failure makes the call itself
  // fail, so the client gets no code at all. Both wait for a request of their own code and are
  // used up by it.
  Board("B0").RefuseNext(Code::kSetCanTiming, 20555);
  Board("B0").FailNext(Code::kGetChannelStatus);
  // Sent while both faults are pending, to show that a request with another code neither meets
  // them nor uses them up.
  EXPECT_EQ(client_->Connect(0), 0u) << "other codes are not affected";
  EXPECT_EQ(client_->SetCanTiming(1, 125000, 240, 80, 80), 20555u);
  EXPECT_EQ(client_->SetCanTiming(1, 125000, 240, 80, 80), 0u);
  Request<driver::ChannelStatus> status;
  EXPECT_EQ(client_->Send(Code::kGetChannelStatus, status), std::nullopt);
  EXPECT_EQ(client_->Send(Code::kGetChannelStatus, status), 0u);
}

TEST_F(BoardDriverTest, ABoardThatDisappearsIsGoneUntilItReappearsReleased) {
  Board("B0").Disappear();
  EXPECT_FALSE(std::filesystem::exists(SocketOf("B0")));
  // The existing connection is gone too, so the call fails outright and does not bring a driver
  // code.
  EXPECT_EQ(client_->Connect(0), std::nullopt);
  EXPECT_FALSE(DriverClient(SocketOf("B0")).opened());

  std::string error;
  ASSERT_TRUE(Board("B0").Reappear(&error)) << error;
  RawConnection other(SocketOf("B0"));
  ASSERT_TRUE(other.Hello(9, platform::ProcessId() + 1));
  // The client never closed its session, so another process can open the board only if its
  // disappearance dropped the old hold.
  EXPECT_EQ(other.Session(Code::kOpen, platform::ProcessId() + 1), 0u)
      << "nobody holds a board that came back";
}

// Two degrees of failure are told apart. A well-framed request with a bad code or size fails alone
// and its connection stays usable; a missing hello or a broken header costs the connection.
TEST_F(BoardDriverTest, MalformedRequestsFailTheCallAndBrokenFramesCloseTheConnection) {
  Request<driver::Session> session;
  std::array<std::uint8_t, 9> wrongSize{};
  EXPECT_FALSE(client_->device().Control(0x222FFC, session.bytes)) << "unknown code";
  EXPECT_FALSE(client_->device().Control(static_cast<std::uint32_t>(Code::kOpen), wrongSize));
  EXPECT_FALSE(client_->device().Control(driver::kHelloCode, session.bytes)) << "a second hello";

  RawConnection noHello(SocketOf("B0"));
  std::vector<std::uint8_t> answer;
  // Opening is a valid request, but the first one on a connection has to be the hello.
  EXPECT_FALSE(noHello.Exchange(static_cast<std::uint32_t>(Code::kOpen), session.bytes, answer));
  EXPECT_TRUE(noHello.ClosedByPeer());

  RawConnection garbage(SocketOf("B0"));
  ASSERT_TRUE(garbage.Hello(5, 1));
  // The first four bytes do not match the request magic, so the endpoint cannot tell where a next
  // request would start.
  const std::uint8_t junk[] = {'K', 'D', 'R', 'X', 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(garbage.socket().SendAll(junk));
  EXPECT_TRUE(garbage.ClosedByPeer());

  RawConnection oversized(SocketOf("B0"));
  ASSERT_TRUE(oversized.Hello(6, 1));
  // Announces a body of one gibibyte and sends none of it. The connection has to close on the
  // header alone, without waiting for the bytes.
  auto head = driver::EncodeHeader({driver::kRequestMagic, 0x222000, 1u << 30});
  ASSERT_TRUE(oversized.socket().SendAll(head));
  EXPECT_TRUE(oversized.ClosedByPeer());

  EXPECT_EQ(client_->Connect(0), 0u) << "the board still serves its holder";
}

TEST_F(BoardDriverTest, StopClosesEveryConnectionAndRemovesTheSockets) {
  // This connection has said hello but opened no session, so stopping must also close connections
  // that hold no board.
  RawConnection idle(SocketOf("B1"));
  ASSERT_TRUE(idle.Hello(1, 1));
  simulator_->Stop();
  for (const char* name : {"B0", "B1", "B2"}) {
    EXPECT_FALSE(std::filesystem::exists(SocketOf(name))) << name;
  }
  EXPECT_TRUE(idle.ClosedByPeer());
  // A client that was in use when the simulator stopped gets a failed call, not a hang or a driver
  // code.
  EXPECT_EQ(client_->Connect(0), std::nullopt);
}

}  // namespace
}  // namespace kodr::test
