// The registry file the simulator writes, read back as the library reads the registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <variant>

#include "platform/registry.h"
#include "protocol/bytes.h"
#include "sim/registry_writer.h"
#include "sim/simulator.h"
#include "support/temp_dir.h"

namespace kodr::sim {
namespace {

// Writes a registry file from configuration text and reads it back through the platform's registry
// calls, which find it by the KODR_REGISTRY variable. Text and Dword each fetch one value of a
// device's key. A missing or unsuitable string becomes "<missing>", so a gap shows up as a failed
// comparison and not as a crash; the terminating byte stored with each string is dropped. A last
// test covers a path that cannot be written.
std::string Text(const platform::RegistryKey& key, const char* name) {
  const auto v = key.QueryValue(name, 512);
  if (!v || v->type != platform::RegistryType::kString || v->data.empty()) return "<missing>";
  return std::string(v->data.begin(), v->data.end() - 1);
}

// Decodes four little-endian bytes. It uses EXPECT because ASSERT cannot return from a function
// that has a result; without four bytes the caller goes on with 0xFFFFFFFF, which matches none of
// the expected values.
std::uint32_t Dword(const platform::RegistryKey& key, const char* name) {
  const auto v = key.QueryValue(name, 4);
  EXPECT_TRUE(v && v->type == platform::RegistryType::kDword && v->data.size() == 4) << name;
  return v && v->data.size() == 4 ? protocol::Le32(v->data, 0) : 0xFFFFFFFF;
}

TEST(RegistryWriterTest, DescribesEveryDeviceAsTheScanReadsIt) {
  test::TempDir dir;
  // std::get throws if the text was rejected and ParseConfig gave an error instead, which fails
  // the test here.
  Config config = std::get<Config>(ParseConfig(R"(
[board CAN000]
device_id = 4
device_type = 10
board_id = 0x1A2B
model = PCI-4
[board CAN001]
device_id = 5
socket = /run/elsewhere.sock
[unit NET000]
device_id = -2
model = KL-480
device_type = 3
address = 127.168.1.100
port = 5000
product = 0x84
product_number = 2
unit_device = 3
)",
                                               "r.conf"));
  const std::string path = dir.Path("registry.reg");
  std::string error;
  ASSERT_TRUE(WriteRegistry(config, "/run/kodr", path, &error)) << error;
  ::setenv("KODR_REGISTRY", path.c_str(), 1);

  const auto classKey = platform::RegistryKey::OpenLocalMachine(kDeviceClassKey);
  ASSERT_TRUE(classKey);
  // Subkeys are numbered in four digits, the boards first and the units after them. Three devices
  // fill 0000 to 0002, so index 3 has no name.
  EXPECT_EQ(classKey->SubkeyName(0), "0000");
  EXPECT_EQ(classKey->SubkeyName(2), "0002");
  EXPECT_FALSE(classKey->SubkeyName(3));

  const auto board = classKey->OpenSubkey("0000");
  ASSERT_TRUE(board);
  EXPECT_EQ(Dword(*board, "CategoryType"), 13u);
  EXPECT_EQ(Text(*board, "DriverDesc"), "KODR PCI-4");
  EXPECT_EQ(Text(*board, "DeviceID"), "4");
  EXPECT_EQ(Dword(*board, "DeviceType"), 10u);
  EXPECT_EQ(Text(*board, "DeviceName"), "CAN000");
  EXPECT_EQ(Text(*board, "SymbolicName"), "/run/kodr/CAN000.sock");
  // The board id is text in hexadecimal without a prefix, while DeviceID above is decimal text.
  EXPECT_EQ(Text(*board, "BoardID"), "1A2B");

  const auto second = classKey->OpenSubkey("0001");
  ASSERT_TRUE(second);
  // A socket given in the configuration replaces the default of run directory, board name and
  // `.sock`.
  EXPECT_EQ(Text(*second, "SymbolicName"), "/run/elsewhere.sock");
  EXPECT_EQ(Text(*second, "BoardID"), "0");

  const auto unit = classKey->OpenSubkey("0002");
  ASSERT_TRUE(unit);
  EXPECT_EQ(Dword(*unit, "CategoryType"), 13u);
  EXPECT_EQ(Text(*unit, "DriverDesc"), "KODR KL-480");
  EXPECT_EQ(Text(*unit, "DeviceID"), "-2");
  EXPECT_EQ(Dword(*unit, "DeviceType"), 3u);
  EXPECT_EQ(Text(*unit, "DeviceName"), "NET000");
  EXPECT_EQ(Dword(*unit, "IPAddress"), 0x7FA80164u) << "most significant byte first octet";
  EXPECT_EQ(Dword(*unit, "Port"), 5000u);
  EXPECT_EQ(Dword(*unit, "Net_UnitID"), 0u);
  EXPECT_EQ(Dword(*unit, "Net_DeviceID"), 3u);
  EXPECT_EQ(Dword(*unit, "Net_Type"), 0u);
  // Easy to swap: product_number goes into Net_ProductID, and product, here 0x84, into
  // Net_ProductType.
  EXPECT_EQ(Dword(*unit, "Net_ProductID"), 2u);
  EXPECT_EQ(Dword(*unit, "Net_ProductType"), 0x84u);
}

TEST(RegistryWriterTest, UnwritablePathIsReported) {
  std::string error;
  EXPECT_FALSE(WriteRegistry(DefaultConfig(), "/run", "/nonexistent-dir/x.reg", &error));
  EXPECT_NE(error.find("/nonexistent-dir/x.reg"), std::string::npos);
}

}  // namespace
}  // namespace kodr::sim
