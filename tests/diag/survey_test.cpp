// The device survey against a fake library and the choice of the selected device.
#include <gtest/gtest.h>

#include "diag/fakes.h"
#include "diag/report/survey.h"

namespace kodr::diag {
namespace {

using test::FakeDevice;
using test::FakeLibrary;

// The tests fill a fake library with devices, hand its call table and fixed facts to
// SurveyDevices, and check the records that come back and, in places, the trace of calls the fake
// kept. The call table comes from the type FakeLibrary, yet the calls land in the local library,
// so that object must exist before the survey runs. FirmwareText and SelectDevice are checked on
// their own, without a library.
std::vector<std::string> Names(const std::vector<DeviceRecord>& records) {
  std::vector<std::string> names;
  for (const DeviceRecord& r : records) names.push_back(r.deviceName);
  return names;
}

// The two devices added here are found by the query but fail at init. Neither failure ends the
// survey, and since nothing was opened, no exit follows either init.
TEST(Survey, ListsEveryDeviceThatOpensAndPassesOverTheOthers) {
  FakeLibrary library;
  test::FixedFacts facts;
  library.devices = test::TypicalDevices();
  library.devices.push_back(FakeDevice("CAN003", "X", 10).Init(KODR_UNKNOWN_DEVICE_NAME));
  library.devices.push_back(FakeDevice("CAN004", "X", 11).Init(KODR_IN_USE_BY_OTHER_PROCESS));

  const auto records = SurveyDevices(FakeLibrary::Api(), facts);

  EXPECT_EQ(Names(records), (std::vector<std::string>{"CAN000", "NET000", "CAN002"}));
  // The standby device is reset through the identifier it was opened with, then asked.
  const std::vector<std::string> expectedCalls{"init CAN000", "exit 3",      "init NET000",
                                               "exit 7",      "init CAN002", "reset 9",
                                               "exit 9",      "init CAN003", "init CAN004"};
  // The whole trace is compared in order, so a missing exit, a second init or a reset before the
  // init fails here even when the records are right.
  EXPECT_EQ(library.calls, expectedCalls);
}

TEST(Survey, RecordsWhatEachDeviceAnswers) {
  FakeLibrary library;
  test::FixedFacts facts;
  library.devices = test::TypicalDevices();
  const auto records = SurveyDevices(FakeLibrary::Api(), facts);
  // The checks below index into the list, so a wrong count has to stop the test here.
  ASSERT_EQ(records.size(), 3u);

  const DeviceRecord& board = records[0];
  EXPECT_EQ(board.boardName, "PCIE-CAN4");
  EXPECT_EQ(board.boardId, "1A2B");  // from the facts, by device name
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

// A failed version check drops even the three devices already surveyed, unlike a failed query,
// which keeps what came before it. The last call shows that CAN010 is not tried.
TEST(Survey, VersionCheckFailureEndsTheSurveyWithNothingListed) {
  for (const std::uint32_t code : {8u, 9u, 10u, 11u}) {
    FakeLibrary library;
    test::FixedFacts facts;
    library.devices = test::TypicalDevices();
    library.devices.push_back(FakeDevice("CAN009", "X", 20).Init(code));
    library.devices.push_back(FakeDevice("CAN010", "X", 21));
    EXPECT_TRUE(SurveyDevices(FakeLibrary::Api(), facts).empty()) << code;
    EXPECT_EQ(library.calls.back(), "init CAN009") << code;
  }
}

// CAN000 stays listed, while CAN002, which comes after the failing position, is lost with it.
TEST(Survey, EndsAtTheFirstQueryFailureOtherThanHeldByAnotherProcess) {
  FakeLibrary library;
  test::FixedFacts facts;
  library.devices = test::TypicalDevices();
  library.devices[2].queryResult = KODR_DRIVER_NOT_CALLABLE;  // NET000
  EXPECT_EQ(Names(SurveyDevices(FakeLibrary::Api(), facts)), std::vector<std::string>{"CAN000"});
}

TEST(Survey, StopsAtTheSizeOfTheDeviceTableWhenEveryPositionIsHeld) {
  FakeLibrary library;
  test::FixedFacts facts;
  library.devices.assign(1000, FakeDevice("CAN000", "X", 1).Query(KODR_IN_USE_BY_OTHER_PROCESS));
  EXPECT_TRUE(SurveyDevices(FakeLibrary::Api(), facts).empty());
}

TEST(Survey, CutsLongNamesToTheFieldLength) {
  FakeLibrary library;
  test::FixedFacts facts;
  const std::string longName(60, 'N');
  // The key has 49 letters, not 60, so the board identifier is found only if the facts are asked
  // with the name already cut.
  facts.boardIds[std::string(49, 'N')] = std::string(60, '7');
  library.devices.push_back(FakeDevice(longName, std::string(80, 'B'), 1).Serial("0123456789ABC"));
  const auto records = SurveyDevices(FakeLibrary::Api(), facts);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].deviceName, std::string(49, 'N'));
  EXPECT_EQ(records[0].boardName, std::string(49, 'B'));
  EXPECT_EQ(records[0].serialNumber, "0123456789ABC");
  EXPECT_EQ(records[0].boardId, std::string(49, '7'));
}

// 261 is 0x0105: high byte 1, low byte 5 padded to "05". 0x0A1F gives 10 and 31, so both parts are
// decimal.
TEST(FirmwareText, MajorFromTheHighByteMinorFromTheLowByteInTwoDigits) {
  EXPECT_EQ(FirmwareText(261), "1.05");
  EXPECT_EQ(FirmwareText(0x0A1F), "10.31");
  EXPECT_EQ(FirmwareText(0), "0.00");
}

TEST(SelectDevice, TakesTheLastRecordWithExactlyThatName) {
  std::vector<DeviceRecord> devices(3);
  devices[0].deviceName = "CAN000";
  devices[0].boardName = "first";
  devices[1].deviceName = "NET000";
  devices[2].deviceName = "CAN000";
  devices[2].boardName = "last";
  EXPECT_EQ(SelectDevice(devices, "CAN000").boardName, "last");
  // A name that differs only in case counts as no match, and the answer is an empty record rather
  // than an error.
  EXPECT_EQ(SelectDevice(devices, "net000").deviceName, "");
  const DeviceRecord none = SelectDevice(devices, std::nullopt);
  EXPECT_EQ(none.deviceName, "");
  EXPECT_EQ(none.showBoardId, Show::kEmpty);
}

}  // namespace
}  // namespace kodr::diag
