// The registry scan: which registered devices enter the table, and with what.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dll/device_table.h"
#include "dll/registry_scan.h"
#include "kodr.h"
#include "support/fake_driver.h"
#include "support/temp_dir.h"

namespace kodr {
namespace {

// Each fixture test writes a registry file, points KODR_REGISTRY at it, and checks the device
// table directly or through the public calls. ScanRegistry fills the table, but CanInit and
// CanQueryDeviceName also take in the file by themselves, so some tests never call the scan. The
// table and the environment variable are shared by the whole process, so a test must call Use or
// set the variable before it relies on either. The helpers below add subkeys under the class key
// that this header opens.
const char* const kHeader =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
    "{78A1C343-4539-11D3-B88D-00C04FAD5171}]\r\n\r\n";

// The values must be complete lines, each with its own line end; the blank line that closes the
// section is added here.
std::string Subkey(const std::string& name, const std::string& values) {
  return "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
         "{78A1C343-4539-11D3-B88D-00C04FAD5171}\\" +
         name + "]\r\n" + values + "\r\n";
}

// The socket path becomes SymbolicName. A board counts as present only if that path opens, so a
// test that wants one keeps a FakeDriver alive on the same path.
std::string Board(const std::string& key, const std::string& name, int id,
                  const std::string& socket) {
  return Subkey(key,
                "\"CategoryType\"=dword:0000000d\r\n\"DriverDesc\"=\"KODR SIM-BOARD\"\r\n"
                "\"DeviceID\"=\"" +
                    std::to_string(id) +
                    "\"\r\n\"DeviceType\"=dword:00000001\r\n\"DeviceName\"=\"" + name +
                    "\"\r\n\"SymbolicName\"=\"" + socket + "\"\r\n");
}

// Only type 20 is written as such (hexadecimal 14); any other number becomes device type 3. The
// identifier is text with a leading blank, which the scan has to accept. Further values go in
// extra as complete lines.
std::string Unit(const std::string& key, const std::string& name, int id, int type,
                 const std::string& model, const std::string& extra = "") {
  return Subkey(key, "\"CategoryType\"=dword:0000000d\r\n\"DriverDesc\"=\"KODR " + model +
                         "\"\r\n\"DeviceID\"=\" " + std::to_string(id) +
                         "\"\r\n\"DeviceType\"=dword:" + (type == 20 ? "00000014" : "00000003") +
                         "\r\n\"DeviceName\"=\"" + name + "\"\r\n" + extra);
}

class RegistryScanTest : public ::testing::Test {
 protected:
  // The file name is fixed, so a second call in the same test replaces the registry instead of
  // adding to it.
  void Use(const std::string& content) {
    setenv("KODR_REGISTRY", dir_.Write("registry.reg", content).c_str(), 1);
  }
  // Record i of the last scan; past the end an empty one, as nothing is listed there.
  static DeviceRecord Entry(std::size_t i) {
    // The size check and the read use the same list, so they cannot disagree if the table is
    // replaced in between.
    const auto records = Table().records();
    return i < records->size() ? (*records)[i] : DeviceRecord{};
  }
  // The string is built while the temporary record still lives; returning the character pointer
  // itself would leave it dangling.
  static std::string Name(std::size_t i) { return Entry(i).deviceName.data(); }
  test::TempDir dir_;
};

TEST_F(RegistryScanTest, MissingFileLeavesTheTableAndOpenFails) {
  setenv("KODR_REGISTRY", dir_.Path("none.reg").c_str(), 1);
  EXPECT_FALSE(ScanRegistry());
  // Starts at a value other than -1, to show that a failed open writes the identifier.
  std::int16_t id = 5;
  EXPECT_EQ(CanInit("CAN000", &id), KODR_UNKNOWN_DEVICE_NAME);
  EXPECT_EQ(id, -1);
}

TEST_F(RegistryScanTest, UnitsEnterWithTheirNetworkValuesAndBoardsOnlyWhenPresent) {
  test::FakeDriver present(dir_.Path("present.sock"));
  Use(std::string(kHeader) + Board("0000", "CAN000", 0, dir_.Path("present.sock")) +
      Board("0001", "CAN001", 7, dir_.Path("absent.sock")) +
      Unit("0002", "NET000", 1, 20, "SIM-UNIT",
           "\"IPAddress\"=dword:c0a80164\r\n\"Port\"=dword:00001388\r\n"
           "\"Net_DeviceID\"=dword:00000002\r\n\"Net_ProductType\"=dword:00000084\r\n") +
      Subkey("0003", "\"CategoryType\"=dword:00000004\r\n\"DeviceName\"=\"MOUSE\"\r\n"));
  ASSERT_TRUE(ScanRegistry());
  EXPECT_EQ(Name(0), "CAN000");
  EXPECT_EQ(Entry(0).deviceId, 0);
  // CAN001 keeps index 1 although nothing answers on its path. The mouse, of another category,
  // gets no record at all, so index 3 is empty.
  EXPECT_EQ(Name(2), "NET000");
  EXPECT_EQ(Name(3), "");
  EXPECT_EQ(Entry(2).deviceId, 1);
  EXPECT_EQ(std::string(Entry(2).modelName.data()), "SIM-UNIT");
  const unit::UnitHead head = Entry(2).network;
  // The address is read from the highest byte down: c0 a8 01 64 is 192.168.1.100. The port 0x1388
  // is 5000.
  EXPECT_EQ(head.address, (std::array<std::uint8_t, 4>{192, 168, 1, 100}));
  EXPECT_EQ(head.port, 5000);
  EXPECT_EQ(head.unitDevice, 2);
  EXPECT_EQ(head.productType, 0x84);
  EXPECT_EQ(head.productNumber, -1);  // absent
  // The scan asks no driver; whether a board is there is asked afterwards.
  const auto records = Table().records();
  EXPECT_TRUE(Listed(*records, 0));
  EXPECT_FALSE(Listed(*records, 1));
  EXPECT_TRUE(Listed(*records, 2));
  char name[kDeviceNameSize];
  char board[kPathSize];
  // Query positions count listed devices only: the absent CAN001 is passed over, so position 1 is
  // the record at table index 2.
  ASSERT_EQ(CanQueryDeviceName(1, name, board), KODR_SUCCESS);
  EXPECT_STREQ(name, "NET000");
  EXPECT_EQ(CanQueryDeviceName(2, name, board), KODR_NO_MORE_DEVICE);
  std::int16_t id = 5;
  EXPECT_EQ(CanInit("CAN001", &id), KODR_UNKNOWN_DEVICE_NAME);
  EXPECT_EQ(id, -1);
}

// Both entries have device type 3 and no path, and differ only in the model. KL-480 is in the
// model table and needs no probe to be listed.
TEST_F(RegistryScanTest, ModelTableDecidesWhetherDeviceType3IsAUnit) {
  Use(std::string(kHeader) + Unit("0000", "LISTED", 3, 3, "KL-480") +
      Unit("0001", "UNLISTED", 4, 3, "KL-999"));
  ASSERT_TRUE(ScanRegistry());
  EXPECT_EQ(Name(0), "LISTED");
  EXPECT_EQ(Entry(0).modelFlag, kModelFlagListed);
  EXPECT_EQ(Entry(0).kind(), Kind::kUnit);
  // The unlisted one is probed like a board; with no path it cannot be opened: absent.
  EXPECT_EQ(Entry(1).kind(), Kind::kUnsupported);
  EXPECT_FALSE(Listed(*Table().records(), 1));
  std::int16_t id = 0;
  EXPECT_EQ(CanInit("UNLISTED", &id), KODR_UNKNOWN_DEVICE_NAME);
}

// With a path that opens, the same kind of entry is known but refused as not supported, where an
// absent one is reported as an unknown name.
TEST_F(RegistryScanTest, UnlistedDeviceType3WhosePathOpensStaysButCannotBeOpened) {
  test::FakeDriver present(dir_.Path("d.sock"));
  Use(std::string(kHeader) +
      Unit("0000", "ODD", 4, 3, "KL-999", "\"SymbolicName\"=\"" + dir_.Path("d.sock") + "\"\r\n"));
  std::int16_t id = 0;
  EXPECT_EQ(CanInit("ODD", &id), KODR_NOT_SUPPORTED);
}

// Devices that no call could name are listed but refused, so an open could never leave a
// device behind that cannot be used or closed; the first holder of an identifier opens.
TEST_F(RegistryScanTest, IdentifierMinusOneAndDuplicatesAreRefusedAtOpen) {
  // Without a blank in DriverDesc no identifier is read: a board (type 0) with none.
  test::FakeDriver present(dir_.Path("d.sock"));
  // Four records enter: identifier -1, no identifier, and two that share 9. FIRST is never opened
  // here, so SECOND is refused for its place in the table and not because 9 is in use.
  Use(std::string(kHeader) + Unit("0000", "MINUS", -1, 20, "U") +
      Subkey("0001",
             "\"CategoryType\"=dword:0000000d\r\n\"DriverDesc\"=\"NOBLANK\"\r\n"
             "\"SymbolicName\"=\"" +
                 dir_.Path("d.sock") +
                 "\"\r\n"
                 "\"DeviceName\"=\"NODESC\"\r\n") +
      Unit("0002", "FIRST", 9, 20, "U") + Unit("0003", "SECOND", 9, 20, "U"));
  ASSERT_TRUE(ScanRegistry());
  EXPECT_EQ(Name(3), "SECOND");
  for (const char* name : {"MINUS", "NODESC", "SECOND"}) {
    std::int16_t id = 0;
    EXPECT_EQ(CanInit(name, &id), KODR_DEVICE_MISMATCH) << name;
  }
  EXPECT_EQ(CanSetTimeout(-1, 100), KODR_INVALID_ID);
  char name[kDeviceNameSize];
  char board[kPathSize];
  EXPECT_EQ(CanQueryDeviceName(3, name, board), KODR_SUCCESS);
  EXPECT_STREQ(name, "SECOND");
}

TEST_F(RegistryScanTest, DevicesRemovedFromTheRegistryAreNeitherListedNorOpenable) {
  Use(std::string(kHeader) + Unit("0000", "NET000", 1, 20, "U") +
      Unit("0001", "NET001", 2, 20, "U") + Unit("0002", "NET002", 3, 20, "U"));
  ASSERT_TRUE(ScanRegistry());
  // No scan follows this change: the query below has to notice the shorter registry by itself, and
  // the old records must not remain behind it.
  Use(std::string(kHeader) + Unit("0000", "NET000", 1, 20, "U"));
  char name[kDeviceNameSize];
  char board[kPathSize];
  EXPECT_EQ(CanQueryDeviceName(0, name, board), KODR_SUCCESS);
  EXPECT_EQ(CanQueryDeviceName(1, name, board), KODR_NO_MORE_DEVICE);
  EXPECT_EQ(CanQueryDeviceName(2, name, board), KODR_NO_MORE_DEVICE);
  std::int16_t id = 0;
  EXPECT_EQ(CanInit("NET002", &id), KODR_UNKNOWN_DEVICE_NAME);
}

// The table follows the order of the key names, not of the file: 0010 is written first but comes
// after 0002, and the letter comes after the digits.
TEST_F(RegistryScanTest, SubkeysAreTakenInWindowsOrderAndLookupFindsTheLowerIndex) {
  Use(std::string(kHeader) + Unit("0010", "TEN", 5, 20, "U") + Unit("0002", "TWO", 5, 20, "U") +
      Unit("a", "A", 6, 20, "U"));
  ASSERT_TRUE(ScanRegistry());
  EXPECT_EQ(Name(0), "TWO");
  EXPECT_EQ(Name(1), "TEN");
  EXPECT_EQ(Name(2), "A");
}

// A bad value costs only its own line; the device it belongs to still enters with its other
// values.
TEST_F(RegistryScanTest, MalformedLinesAreSkippedAndTheRestLoads) {
  Use(std::string(kHeader) +
      Unit("0000", "NET000", 1, 20, "U", "\"Port\"=dword:xyz\r\nthis is not a value\r\n") +
      Unit("0001", "NET001", 2, 20, "U"));
  ASSERT_TRUE(ScanRegistry());
  EXPECT_EQ(Name(0), "NET000");
  EXPECT_EQ(Name(1), "NET001");
}

TEST_F(RegistryScanTest, Utf16FileWithBomIsRead) {
  const std::string text = std::string(kHeader) + Unit("0000", "NET000", 1, 20, "U");
  // The byte order mark of little-endian UTF-16. The text is plain ASCII, so each character is its
  // own byte followed by a zero.
  std::string utf16 = "\xFF\xFE";
  for (char c : text) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  Use(utf16);
  ASSERT_TRUE(ScanRegistry());
  EXPECT_EQ(Name(0), "NET000");
}

// The nameless device takes no index, so NET001 moves up to 0. An empty name in the table would
// look like its end.
TEST_F(RegistryScanTest, DeviceWithoutNameDoesNotHideTheDevicesAfterIt) {
  Use(std::string(kHeader) +
      Subkey("0000",
             "\"CategoryType\"=dword:0000000d\r\n\"DriverDesc\"=\"KODR U\"\r\n"
             "\"DeviceType\"=dword:00000014\r\n") +
      Unit("0001", "NET001", 2, 20, "U"));
  ASSERT_TRUE(ScanRegistry());
  EXPECT_EQ(Name(0), "NET001");
}

TEST_F(RegistryScanTest, QueryListsUnitsByPositionWithoutOpeningThem) {
  Use(std::string(kHeader) + Unit("0000", "NET000", 1, 20, "SIM-UNIT") +
      Unit("0001", "NET001", 2, 20, "OTHER"));
  char name[100];
  char board[256];
  ASSERT_EQ(CanQueryDeviceName(1, name, board), KODR_SUCCESS);
  EXPECT_STREQ(name, "NET001");
  // For a unit the board text is its model, the part of DriverDesc after the blank.
  EXPECT_STREQ(board, "OTHER");
  // 65536 is 0x10000, whose low 16 bits are 0, so this asks for the first position again.
  ASSERT_EQ(CanQueryDeviceName(65536, name, board), KODR_SUCCESS);  // low 16 bits count
  EXPECT_STREQ(name, "NET000");
  EXPECT_EQ(CanQueryDeviceName(2, name, board), KODR_NO_MORE_DEVICE);
  EXPECT_EQ(CanQueryDeviceName(-1, name, board), KODR_NO_MORE_DEVICE);
  EXPECT_EQ(CanQueryDeviceName(0, nullptr, board), KODR_INVALID_BUFFER);
}

TEST_F(RegistryScanTest, NamesMatchCaseSensitively) {
  Use(std::string(kHeader) + Unit("0000", "NET000", 1, 20, "U"));
  std::int16_t id = 0;
  EXPECT_EQ(CanInit("net000", &id), KODR_UNKNOWN_DEVICE_NAME);
  EXPECT_EQ(id, -1);
  // A null name is treated as one that matches nothing, while a null place for the identifier is
  // an invalid buffer.
  EXPECT_EQ(CanInit(nullptr, &id), KODR_UNKNOWN_DEVICE_NAME);
  EXPECT_EQ(CanInit("NET000", nullptr), KODR_INVALID_BUFFER);
}

TEST(DeviceLookup, ClosedOrUnknownIdentifiersAreRefused) {
  for (std::int16_t id : {std::int16_t{-1}, std::int16_t{0}, std::int16_t{12345}}) {
    EXPECT_EQ(CanExit(id), KODR_INVALID_ID);
    EXPECT_EQ(CanResetDevice(id), KODR_INVALID_ID);
    EXPECT_EQ(CanSetTimeout(id, 100), KODR_INVALID_ID);
    EXPECT_EQ(CanGetTimeout(id, nullptr), KODR_INVALID_ID);  // the entry comes first
  }
  // These two take no identifier and succeed with no device open.
  EXPECT_EQ(CanTimInit(), KODR_SUCCESS);
  EXPECT_EQ(CanGetSoftBufferSize(), KODR_SUCCESS);
}

}  // namespace
}  // namespace kodr
