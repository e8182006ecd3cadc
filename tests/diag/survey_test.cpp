// The device survey against a fake library, the board ID lookup against registry files
// and the choice of the selected device.
#include <gtest/gtest.h>

#include "diag/report/survey.h"
#include "tests/diag/fakes.h"

namespace kodr::diag {
namespace {

using test::FakeDevice;
using test::FakeLibrary;

std::vector<std::string> Names(const std::vector<DeviceRecord>& records) {
  std::vector<std::string> names;
  for (const DeviceRecord& r : records) names.push_back(r.deviceName);
  return names;
}

TEST(Survey, ListsEveryDeviceThatOpensAndPassesOverTheOthers) {
  FakeLibrary library;
  library.devices = test::TypicalDevices();
  library.devices.push_back(FakeDevice("CAN003", "X", 10).Init(KODR_UNKNOWN_DEVICE_NAME));
  library.devices.push_back(FakeDevice("CAN004", "X", 11).Init(KODR_IN_USE_BY_OTHER_PROCESS));

  const auto records = SurveyDevices(FakeLibrary::Api(), nullptr);

  EXPECT_EQ(Names(records), (std::vector<std::string>{"CAN000", "NET000", "CAN002"}));
  // The standby device is reset through the identifier it was opened with, then asked.
  const std::vector<std::string> expectedCalls{"init CAN000", "exit 3",      "init NET000",
                                               "exit 7",      "init CAN002", "reset 9",
                                               "exit 9",      "init CAN003", "init CAN004"};
  EXPECT_EQ(library.calls, expectedCalls);
}

TEST(Survey, RecordsWhatEachDeviceAnswers) {
  FakeLibrary library;
  library.devices = test::TypicalDevices();
  const auto records = SurveyDevices(FakeLibrary::Api(), nullptr);
  ASSERT_EQ(records.size(), 3u);

  const DeviceRecord& board = records[0];
  EXPECT_EQ(board.boardName, "PCIE-CAN4");
  EXPECT_EQ(board.showBoardId, Show::kYes);
  EXPECT_EQ(board.showSerialNumber, Show::kNo);
  EXPECT_EQ(board.showRomRevision, Show::kYes);
  EXPECT_EQ(board.romRevision, "5");
  EXPECT_EQ(board.boardRevision, "2");
  EXPECT_EQ(board.firmwareVersion, "1.05");

  const DeviceRecord& unit = records[1];
  EXPECT_EQ(unit.showBoardId, Show::kNo);
  EXPECT_EQ(unit.showSerialNumber, Show::kYes);
  EXPECT_EQ(unit.serialNumber, "KL480-0012345");
  EXPECT_EQ(unit.showRomRevision, Show::kNo);
  EXPECT_EQ(unit.showBoardRevision, Show::kYes);
  EXPECT_EQ(unit.firmwareVersion, "2.16");
}

TEST(Survey, VersionCheckFailureEndsTheSurveyWithNothingListed) {
  for (const std::uint32_t code : {8u, 9u, 10u, 11u}) {
    FakeLibrary library;
    library.devices = test::TypicalDevices();
    library.devices.push_back(FakeDevice("CAN009", "X", 20).Init(code));
    library.devices.push_back(FakeDevice("CAN010", "X", 21));
    EXPECT_TRUE(SurveyDevices(FakeLibrary::Api(), nullptr).empty()) << code;
    EXPECT_EQ(library.calls.back(), "init CAN009") << code;
  }
}

TEST(Survey, EndsAtTheFirstQueryFailureOtherThanHeldByAnotherProcess) {
  FakeLibrary library;
  library.devices = test::TypicalDevices();
  library.devices[2].queryResult = KODR_DRIVER_NOT_CALLABLE;  // NET000
  EXPECT_EQ(Names(SurveyDevices(FakeLibrary::Api(), nullptr)), std::vector<std::string>{"CAN000"});
}

TEST(Survey, StopsAtTheSizeOfTheDeviceTableWhenEveryPositionIsHeld) {
  FakeLibrary library;
  library.devices.assign(1000, FakeDevice("CAN000", "X", 1).Query(KODR_IN_USE_BY_OTHER_PROCESS));
  EXPECT_TRUE(SurveyDevices(FakeLibrary::Api(), nullptr).empty());
}

TEST(Survey, CutsLongNamesToTheFieldLength) {
  FakeLibrary library;
  const std::string longName(60, 'N');
  library.devices.push_back(FakeDevice(longName, std::string(80, 'B'), 1).Serial("0123456789ABC"));
  const auto records = SurveyDevices(FakeLibrary::Api(), nullptr);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].deviceName, std::string(49, 'N'));
  EXPECT_EQ(records[0].boardName, std::string(49, 'B'));
  EXPECT_EQ(records[0].serialNumber, "0123456789ABC");
}

TEST(FirmwareText, MajorFromTheHighByteMinorFromTheLowByteInTwoDigits) {
  EXPECT_EQ(FirmwareText(261), "1.05");
  EXPECT_EQ(FirmwareText(0x0A1F), "10.31");
  EXPECT_EQ(FirmwareText(0), "0.00");
}

class BoardIdLookup : public ::testing::Test {
 protected:
  platform::RegistryTreeNode& Subkey(const std::string& name, std::uint32_t category = 13) {
    return classKey_.AddKey(name).SetDword("CategoryType", category);
  }
  std::string Lookup(std::string_view device) {
    const auto key = registry_.Open(kDeviceClassKey);
    EXPECT_TRUE(key.has_value());
    return key ? LookUpBoardId(&*key, device) : "";
  }

  test::RegistryFile registry_;
  platform::RegistryTreeNode& classKey_ = registry_.tree().AddKey(kDeviceClassKey);
};

TEST_F(BoardIdLookup, TakesTheBoardIdOfTheSubkeyWithTheDeviceName) {
  Subkey("0000").SetString("DeviceName", "CAN000").SetString("BoardID", "1A2B");
  Subkey("0001").SetString("DeviceName", "CAN001").SetString("ModuleID", "M-7");
  EXPECT_EQ(Lookup("CAN000"), "1A2B");
  EXPECT_EQ(Lookup("CAN001"), "M-7");
  EXPECT_EQ(Lookup("can000"), "");  // device names compare exactly
  EXPECT_EQ(Lookup("CAN009"), "");
}

TEST_F(BoardIdLookup, TheLaterOfBoardIdAndModuleIdWins) {
  Subkey("0000")
      .SetString("DeviceName", "A")
      .SetString("ModuleID", "module")
      .SetString("BoardID", "board");
  Subkey("0001")
      .SetString("BoardID", "board")
      .SetString("ModuleID", "module")
      .SetString("DeviceName", "B");
  EXPECT_EQ(Lookup("A"), "board");
  EXPECT_EQ(Lookup("B"), "module");
}

TEST_F(BoardIdLookup, TheLaterSubkeyWithTheSameNameWins) {
  Subkey("0000").SetString("DeviceName", "CAN000").SetString("BoardID", "first");
  Subkey("0001").SetString("DeviceName", "CAN000").SetString("BoardID", "second");
  Subkey("0002", 12).SetString("DeviceName", "CAN000").SetString("BoardID", "other category");
  EXPECT_EQ(Lookup("CAN000"), "second");
}

TEST_F(BoardIdLookup, OnlyTheCanCategoryCountsAndOnlyItsFirstTwoBytes) {
  Subkey("0000", 12).SetString("DeviceName", "A").SetString("BoardID", "twelve");
  Subkey("0001", 0x0001000D).SetString("DeviceName", "B").SetString("BoardID", "high word");
  classKey_.AddKey("0002").SetString("DeviceName", "C").SetString("BoardID", "no category");
  EXPECT_EQ(Lookup("A"), "");
  EXPECT_EQ(Lookup("B"), "high word");
  EXPECT_EQ(Lookup("C"), "");
}

TEST_F(BoardIdLookup, OnlyTextsThatFitTheBufferCount) {
  Subkey("0000")
      .SetString("DeviceName", "A")
      .SetString("BoardID", "text")
      .SetDword("ModuleID", 7)
      .SetString("Comment", "other values do not count");
  Subkey("0001")
      .SetString("DeviceName", "B")
      .SetString("BoardID", std::string(60, '7'))
      .SetString("ModuleID", std::string(100, 'x'));
  Subkey("0002").SetString("DeviceName", std::string(100, 'C')).SetString("BoardID", "long");
  EXPECT_EQ(Lookup("A"), "text");
  // Texts are cut to the field length; a value beyond the 100-byte buffer is passed over.
  EXPECT_EQ(Lookup("B"), std::string(60, '7').substr(0, kFieldLength));
  EXPECT_EQ(Lookup(std::string(49, 'C')), "");
}

TEST_F(BoardIdLookup, NoClassKeyLeavesTheBoardIdEmpty) {
  EXPECT_EQ(LookUpBoardId(nullptr, "CAN000"), "");
}

TEST(SelectDevice, TakesTheLastRecordWithExactlyThatName) {
  std::vector<DeviceRecord> devices(3);
  devices[0].deviceName = "CAN000";
  devices[0].boardName = "first";
  devices[1].deviceName = "NET000";
  devices[2].deviceName = "CAN000";
  devices[2].boardName = "last";
  EXPECT_EQ(SelectDevice(devices, "CAN000").boardName, "last");
  EXPECT_EQ(SelectDevice(devices, "net000").deviceName, "");
  const DeviceRecord none = SelectDevice(devices, std::nullopt);
  EXPECT_EQ(none.deviceName, "");
  EXPECT_EQ(none.showBoardId, Show::kEmpty);
}

}  // namespace
}  // namespace kodr::diag
