// The driver endpoint's TCP form: the device path that names it, the configuration that
// asks for it, and the registry entry that the simulator writes for it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "platform/registry_file.h"
#include "protocol/driver_frame.h"
#include "sim/config.h"
#include "sim/registry_writer.h"
#include "support/case_names.h"

namespace kodr::sim {
namespace {

namespace driver = protocol::driver;

// Covers a board's TCP endpoint from the path text to the registry entry. A table of paths drives
// one parameterised test, in which a case without an expected value must be rejected. Another test
// formats an endpoint and parses it back. The configuration tests then check that a TCP port
// changes the SymbolicName written for a board, and that bad values are refused with their line.
struct PathCase {
  const char* name;
  const char* path;
  std::optional<driver::TcpDevicePath> expected;
};

class TcpDevicePaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(TcpDevicePaths, ParseAsDocumented) {
  const auto parsed = driver::ParseTcpDevicePath(GetParam().path);
  // Must be an ASSERT: it guarantees that `expected` holds a value whenever `parsed` does, which
  // the comparisons below rely on.
  ASSERT_EQ(parsed.has_value(), GetParam().expected.has_value()) << GetParam().path;
  if (!parsed) return;
  EXPECT_EQ(parsed->address, GetParam().expected->address);
  EXPECT_EQ(parsed->port, GetParam().expected->port);
}

// The accepted rows cover both prefixes, capitals in the driver name and the port limits 1 and
// 65535. Most rejected rows differ from a valid path in one point, such as port 65536 or the part
// 256. The names become part of the test names, so they must be unique and without spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Forms, TcpDevicePaths,
    ::testing::Values(PathCase{"Dotted", R"(\\.\kodrsim\127.0.0.1:5077)",
                               driver::TcpDevicePath{{127, 0, 0, 1}, 5077}},
                      PathCase{"QuestionMarkPrefixInCapitals", R"(\\?\KODRSIM\10.20.30.40:1)",
                               driver::TcpDevicePath{{10, 20, 30, 40}, 1}},
                      PathCase{"Highest", R"(\\.\kodrsim\255.255.255.255:65535)",
                               driver::TcpDevicePath{{255, 255, 255, 255}, 65535}},
                      PathCase{"UnixSocketPath", "/run/kodr/CAN000.sock", std::nullopt},
                      PathCase{"DriverNameAlone", R"(\\.\kodr0)", std::nullopt},
                      PathCase{"NtPrefix", R"(\??\kodrsim\127.0.0.1:5077)", std::nullopt},
                      PathCase{"NoPort", R"(\\.\kodrsim\127.0.0.1)", std::nullopt},
                      PathCase{"PortZero", R"(\\.\kodrsim\127.0.0.1:0)", std::nullopt},
                      PathCase{"PortAbove65535", R"(\\.\kodrsim\127.0.0.1:65536)", std::nullopt},
                      PathCase{"PortNotANumber", R"(\\.\kodrsim\127.0.0.1:50x)", std::nullopt},
                      PathCase{"ThreeParts", R"(\\.\kodrsim\127.0.0:5077)", std::nullopt},
                      PathCase{"PartAbove255", R"(\\.\kodrsim\127.0.0.256:5077)", std::nullopt},
                      PathCase{"FiveParts", R"(\\.\kodrsim\127.0.0.1.1:5077)", std::nullopt},
                      PathCase{"EmptyPart", R"(\\.\kodrsim\127..0.1:5077)", std::nullopt},
                      PathCase{"NegativePart", R"(\\.\kodrsim\-1.0.0.1:5077)", std::nullopt},
                      PathCase{"Empty", "", std::nullopt}),
    test::NamedBy([](const PathCase& c) { return c.name; }));

TEST(TcpDevicePaths, FormattedPathsParseBack) {
  const driver::TcpDevicePath endpoint{{127, 77, 0, 1}, 5077};
  const std::string path = driver::FormatTcpDevicePath(endpoint);
  // The exact text is checked as well as the round trip, because a formatter and a parser that
  // shared a mistake would still agree with each other.
  EXPECT_EQ(path, R"(\\.\kodrsim\127.77.0.1:5077)");
  const auto parsed = driver::ParseTcpDevicePath(path);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->address, endpoint.address);
  EXPECT_EQ(parsed->port, endpoint.port);
}

TEST(TcpEndpointConfig, TcpPortPutsTheTcpFormIntoTheRegistry) {
  // Three boards for three cases: a port alone, a port with an address, and neither.
  const auto parsed = ParseConfig(
      "[board CAN000]\ntcp_port = 5077\n[board CAN001]\ntcp_port = 6000\n"
      "tcp_address = 127.9.0.3\n[board CAN002]\n",
      "t.conf");
  ASSERT_TRUE(std::holds_alternative<Config>(parsed)) << std::get<ConfigError>(parsed).reason;
  const Config& config = std::get<Config>(parsed);
  EXPECT_EQ(config.boards[0].tcpPort, 5077);
  // Without a tcp_address the endpoint falls on 127.0.0.1.
  EXPECT_EQ(config.boards[0].tcpAddress, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
  // Port 0 in the parsed configuration means that no TCP endpoint was asked for, so this board
  // keeps its Unix socket path in the registry below.
  EXPECT_EQ(config.boards[2].tcpPort, 0);
  const platform::RegistryTree tree = BuildRegistry(config, "/run/kodr");
  // Gives "<missing>" for an absent key or value, so the comparison fails without a null pointer
  // being followed. The last byte of the data is the string's terminator and is dropped.
  const auto symbolicName = [&](const char* subkey) {
    const auto* key = tree.FindKey(std::string(kDeviceClassKey) + "\\" + subkey);
    const auto* value = key == nullptr ? nullptr : key->FindValue("SymbolicName");
    return value == nullptr ? std::string("<missing>")
                            : std::string(value->data.begin(), value->data.end() - 1);
  };
  EXPECT_EQ(symbolicName("0000"), R"(\\.\kodrsim\127.0.0.1:5077)");
  EXPECT_EQ(symbolicName("0001"), R"(\\.\kodrsim\127.9.0.3:6000)");
  EXPECT_EQ(symbolicName("0002"), "/run/kodr/CAN002.sock");
}

TEST(TcpEndpointConfig, BadValuesAreReportedWithTheirLine) {
  for (const char* text :
       {"[board B]\ntcp_port = 0\n", "[board B]\ntcp_port = 65536\n",
        "[board B]\ntcp_address = 10.0.0.1\n", "[board B]\ntcp_address = 127.0.0\n"}) {
    const auto parsed = ParseConfig(text, "bad.conf");
    ASSERT_TRUE(std::holds_alternative<ConfigError>(parsed)) << text;
    EXPECT_EQ(std::get<ConfigError>(parsed).line, 2) << text;
  }
}

}  // namespace
}  // namespace kodr::sim
