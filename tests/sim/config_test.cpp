// The simulator's configuration text: what a full file sets, and the line and reason of
// every kind of mistake.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "sim/config.h"

namespace kodr::sim {
namespace {

// Each section gets values that differ from one another, so that a key stored in the wrong field
// shows up. The text also mixes in comments, a blank line, hexadecimal numbers and a value with a
// space in it.
TEST(ConfigTest, ReadsEveryKey) {
  const auto parsed = ParseConfig(R"(# two buses, a board and a unit
[bus main]
timing = real   # wire time
[bus side]
timing = instant

[board CAN000]
device_id = -3
device_type = 10
board_id = 0x1A2B
model = PCI-X 4
channels = 4
bus = main
bus.2 = side
socket = /tmp/somewhere.sock
rom_revision = 2
board_revision = 0x11
firmware = 0x0305
[unit NET000]
device_id = 1
device_type = 3
model = KL-480
address = 127.1.2.3
port = 5001
product = 0x84
product_number = 7
unit_device = 12
channels = 2
bus.1 = side
serial = ABCDEFGHIJKLM
restricted = yes
owner_grace_ms = 250
stream_hold_ms = 40
)",
                                  "sim.conf");
  // The streamed part is evaluated only when the assertion fails. That matters because std::get
  // would throw here if the variant held a Config.
  ASSERT_TRUE(std::holds_alternative<Config>(parsed)) << std::get<ConfigError>(parsed).reason;
  const Config& c = std::get<Config>(parsed);
  ASSERT_EQ(c.buses.size(), 2u) << "every channel names a defined bus, so no implicit main";
  // The line in the text ends in a comment, which must be cut off along with the spaces before it
  // for the value to read as real.
  EXPECT_EQ(c.buses[0].timing, TimingModel::kReal);
  EXPECT_EQ(c.buses[1].timing, TimingModel::kInstant);

  ASSERT_EQ(c.boards.size(), 1u);
  const BoardConfig& b = c.boards[0];
  EXPECT_EQ(b.name, "CAN000");
  // Negative ids are allowed; -1 is the exception, refused in the table of mistakes below because
  // it stands for no device.
  EXPECT_EQ(b.deviceId, -3);
  EXPECT_EQ(b.deviceType, 10);
  EXPECT_EQ(b.boardId, 0x1A2Bu);
  EXPECT_EQ(b.model, "PCI-X 4");
  // Channels count from 0. "bus = main" covers all four and "bus.2 = side" then replaces the
  // third.
  EXPECT_EQ(b.channelBus, (std::vector<std::string>{"main", "main", "side", "main"}));
  EXPECT_EQ(b.socket, "/tmp/somewhere.sock");
  EXPECT_EQ(b.romRevision, 2);
  EXPECT_EQ(b.boardRevision, 0x11);
  EXPECT_EQ(b.firmwareVersion, 0x0305);

  ASSERT_EQ(c.units.size(), 1u);
  const UnitConfig& u = c.units[0];
  EXPECT_EQ(u.deviceType, 3);
  EXPECT_EQ(u.model, "KL-480");
  EXPECT_EQ(u.address, (std::array<std::uint8_t, 4>{127, 1, 2, 3}));
  EXPECT_EQ(u.port, 5001);
  EXPECT_EQ(u.product, 0x84);
  EXPECT_EQ(u.productNumber, 7);
  EXPECT_EQ(u.unitDevice, 12);
  // The unit has no plain bus key, so channel 0 falls back to main and bus.1 sets the other one.
  EXPECT_EQ(u.channelBus, (std::vector<std::string>{"main", "side"}));
  // 13 characters, the longest serial that is accepted; the LongSerial row below has 14.
  EXPECT_EQ(u.serial, "ABCDEFGHIJKLM");
  EXPECT_TRUE(u.restricted);
  EXPECT_EQ(u.ownerGraceMs, 250u);
  EXPECT_EQ(u.streamHoldMs, 40u);
}

// The text defines no bus at all. The parser must add main itself, or the channel would name a bus
// that does not exist.
TEST(ConfigTest, DevicesWithoutABusSitOnAnImplicitMain) {
  const auto parsed = ParseConfig("[board B]\nchannels = 1\n", "x");
  ASSERT_TRUE(std::holds_alternative<Config>(parsed));
  const Config& c = std::get<Config>(parsed);
  ASSERT_EQ(c.buses.size(), 1u);
  EXPECT_EQ(c.buses[0].name, "main");
  EXPECT_EQ(c.boards[0].channelBus, std::vector<std::string>{"main"});
}

TEST(ConfigTest, DefaultIsOneBoardAndOneUnitOnMain) {
  const Config c = DefaultConfig();
  ASSERT_EQ(c.buses.size(), 1u);
  ASSERT_EQ(c.boards.size(), 1u);
  ASSERT_EQ(c.units.size(), 1u);
  EXPECT_EQ(c.boards[0].name, "CAN000");
  EXPECT_EQ(c.boards[0].deviceId, 0);
  EXPECT_EQ(c.boards[0].channelBus, (std::vector<std::string>{"main", "main"}));
  EXPECT_EQ(c.units[0].name, "NET000");
  EXPECT_EQ(c.units[0].deviceId, 1);
  EXPECT_EQ(c.units[0].deviceType, 20);
  EXPECT_EQ(c.units[0].product, 0x84);
  EXPECT_EQ(c.units[0].address, (std::array<std::uint8_t, 4>{127, 0, 0, 2}));
  EXPECT_EQ(c.units[0].channelBus, (std::vector<std::string>{"main", "main"}));
}

// One faulty text with the place and the words expected in its error. Lines count from 1, and
// blank and comment lines count too.
struct BadConfig {
  const char* name;
  const char* text;
  int line;
  const char* reason;  // a part of the reason
};

// GoogleTest finds this by argument-dependent lookup and names the row in its messages; without it
// the struct would be printed as raw bytes.
void PrintTo(const BadConfig& row, std::ostream* out) {
  *out << row.name;
}

class BadConfigTest : public ::testing::TestWithParam<BadConfig> {};

TEST_P(BadConfigTest, GivesLineAndReason) {
  const auto parsed = ParseConfig(GetParam().text, "bad.conf");
  ASSERT_TRUE(std::holds_alternative<ConfigError>(parsed));
  const ConfigError& e = std::get<ConfigError>(parsed);
  EXPECT_EQ(e.file, "bad.conf");
  EXPECT_EQ(e.line, GetParam().line);
  // A search for a part, so that the wording around it can change without touching the table.
  EXPECT_NE(e.reason.find(GetParam().reason), std::string::npos) << e.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Config, BadConfigTest,
    ::testing::Values(
        BadConfig{"KeyOutsideSection", "# c\nchannels = 2\n", 2, "outside a section"},
        BadConfig{"UnknownSection", "[bridge x]\n", 1, "unknown section 'bridge'"},
        BadConfig{"SectionWithoutName", "\n[board]\n", 2, "needs a name"},
        BadConfig{"UnclosedSection", "[board X\n", 1, "must end with ']'"},
        BadConfig{"BadName", "[board a/b]\n", 1, "bad name"},
        BadConfig{"UnknownKey", "[board B]\ncolour = red\n", 2, "unknown key 'colour'"},
        BadConfig{"BusKeyInBusSection", "[bus a]\nbus = a\n", 2, "unknown key 'bus'"},
        BadConfig{"NoEquals", "[board B]\nchannels 2\n", 2, "expected 'key = value'"},
        BadConfig{"MissingValue", "[board B]\nchannels =\n", 2, "missing value"},
        BadConfig{"DuplicateKey", "[board B]\nchannels = 1\nchannels = 2\n", 3, "duplicate key"},
        BadConfig{"BadNumber", "[board B]\nchannels = two\n", 2, "bad number 'two'"},
        BadConfig{"BadHex", "[board B]\nboard_id = 0xZZ\n", 2, "bad number"},
        BadConfig{"HugeNumber", "[board B]\nboard_id = 99999999999999999999999\n", 2, "bad number"},
        BadConfig{"ChannelsZero", "[board B]\nchannels = 0\n", 2, "out of range 1 to 4"},
        BadConfig{"ChannelsFive", "[unit U]\nchannels = 5\n", 2, "out of range 1 to 4"},
        BadConfig{"DeviceIdRange", "[board B]\ndevice_id = 40000\n", 2, "out of range"},
        BadConfig{"DeviceIdOfNoDevice", "[unit U]\ndevice_id = -1\n", 2, "stands for no device"},
        BadConfig{"SameDeviceId", "[board A]\ndevice_id = 3\n[unit U]\n\ndevice_id = 3\n", 5,
                  "'U' has the device_id 3 of 'A'"},
        BadConfig{"SameSocket", "[board A]\nsocket = /x.sock\n[board B]\nsocket = /x.sock\n", 4,
                  "'B' has the socket /x.sock of 'A'"},
        BadConfig{"SameTcpEndpoint", "[board A]\ntcp_port = 5077\n[board B]\ntcp_port = 5077\n", 4,
                  "TCP endpoint 127.0.0.1:5077"},
        BadConfig{"BoardType3", "[board B]\ndevice_type = 3\n", 2, "must not be 3 or 20"},
        BadConfig{"UnitType", "[unit U]\ndevice_type = 1\n", 2, "must be 20 or 3"},
        BadConfig{"DuplicateDevice", "[board X]\n[unit X]\n", 2, "duplicate device name 'X'"},
        BadConfig{"DuplicateBus", "[bus a]\n[bus a]\n", 2, "duplicate bus"},
        BadConfig{"UnknownBus", "[bus a]\n[board B]\n\nbus = b\n", 4, "unknown bus 'b'"},
        BadConfig{"UnknownChannelBus", "[board B]\nbus.1 = nowhere\n", 2, "unknown bus"},
        BadConfig{"ChannelPastCount", "[bus a]\n[board B]\nbus.3 = a\nchannels = 2\n", 3,
                  "channel 3 out of range 0 to 1"},
        BadConfig{"ChannelNotNumber", "[bus a]\n[board B]\nbus.x = a\n", 3, "bad channel"},
        BadConfig{"BadAddress", "[unit U]\naddress = 127.0.0\n", 2, "bad address"},
        BadConfig{"AddressOctet", "[unit U]\naddress = 127.0.0.256\n", 2, "bad address"},
        BadConfig{"AddressJunk", "[unit U]\naddress = 127.0.0.1x\n", 2, "bad address"},
        BadConfig{"AddressNotLoopback", "[unit U]\naddress = 10.0.0.1\n", 2, "127.0.0.0/8"},
        BadConfig{"SameAddress", "[unit U]\naddress = 127.0.0.9\n[unit V]\naddress = 127.0.0.9\n",
                  4, "has the address of unit 'U'"},
        BadConfig{"SameDefaultAddress", "[unit U]\n[unit V]\n", 2, "has the address"},
        BadConfig{"PortZero", "[unit U]\nport = 0\n", 2, "out of range 1 to 65535"},
        BadConfig{"LongSerial", "[unit U]\nserial = 0123456789ABCD\n", 2, "at most 13"},
        BadConfig{"Restricted", "[unit U]\nrestricted = maybe\n", 2, "yes or no"},
        BadConfig{"OwnerGrace", "[unit U]\nowner_grace_ms = -1\n", 2, "out of range 0 to 3600000"},
        BadConfig{"StreamHold", "[unit U]\nstream_hold_ms = 60001\n", 2, "out of range 0 to 60000"},
        BadConfig{"Timing", "[bus a]\ntiming = fast\n", 2, "'instant' or 'real'"},
        BadConfig{"LongModel",
                  "[board B]\nmodel = 01234567890123456789012345678901234567890123456789\n", 2,
                  "at most 49"}),
    [](const auto& row) { return std::string(row.param.name); });

// Ids given in the text are reserved before free ones are handed out, wherever they stand. U
// claims 1 further down, so A takes 0, B skips to 2 and V gets 3. V has an address of its own
// because two units on the default one would be an error.
TEST(ConfigTest, DevicesWithoutAnIdTakeTheLowestFreeOnes) {
  const auto parsed = ParseConfig(
      "[board A]\n[board B]\n[unit U]\ndevice_id = 1\n[unit V]\naddress = 127.0.0.3\n", "ids.conf");
  ASSERT_TRUE(std::holds_alternative<Config>(parsed)) << std::get<ConfigError>(parsed).reason;
  const Config& c = std::get<Config>(parsed);
  EXPECT_EQ(c.boards[0].deviceId, 0);
  EXPECT_EQ(c.boards[1].deviceId, 2);
  EXPECT_EQ(c.units[0].deviceId, 1);
  EXPECT_EQ(c.units[1].deviceId, 3);
}

TEST(ConfigTest, ArbitraryBytesGiveAnErrorNotACrash) {
  std::string noise;
  // 7919 is odd, so each run of 256 steps yields every byte value once, NUL and newline included,
  // and the 4096 bytes hold 16 such runs.
  for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>((i * 7919) % 256));
  // The explicit length carries the second text past its NUL; built from the literal alone, the
  // string would end there.
  for (const std::string& text : {noise, std::string("[board \0]\n=\n[", 12), std::string("[")}) {
    EXPECT_TRUE(std::holds_alternative<ConfigError>(ParseConfig(text, "noise")));
  }
  // An empty text is no mistake: it gives a configuration without devices, and the default one
  // does not step in.
  const auto empty = ParseConfig("", "empty");
  ASSERT_TRUE(std::holds_alternative<Config>(empty));
  EXPECT_TRUE(std::get<Config>(empty).boards.empty());
}

}  // namespace
}  // namespace kodr::sim
