// The unit's address space through the build's librnx.so: what it reads, which accesses
// it refuses, and the command semantics of the command block.
#include <gtest/gtest.h>

#include "protocol/unit_map.h"
#include "sim/unit_rig.h"

namespace kodr::sim::test {
namespace {

namespace um = protocol::unit;

using AddressSpaceTest = UnitTest;

// Drives a simulated unit through the library's read and write calls and checks what comes back.
// Each test starts the unit, sometimes with a changed configuration, then reaches its areas with
// ReadSpace or the raw calls and runs commands on a channel with Command. Refusals come in two
// forms: a result code of the access itself, when the unit does not serve that address or length,
// and a status in the command's answer, when the exchange worked but the command was turned down.
// Several tests act on one channel and read the other to show that their state is separate.
TEST_F(AddressSpaceTest, ReadsIdentifyTheUnit) {
  UnitConfig config = MakeConfig(2);
  config.product = 0x83;
  config.restricted = true;
  // An ASSERT that fails inside StartUnit leaves only that function; this wrapper ends the test
  // too, so that nothing goes on with a unit that did not start.
  ASSERT_NO_FATAL_FAILURE(StartUnit(config, {&bus, &bus}));

  // Two bytes, the low one first: 0x83 reads as 83 00.
  EXPECT_EQ(ReadSpace(um::kProductCodeAddress, 2), (Bytes{0x83, 0x00}));
  EXPECT_EQ(ReadSpace(um::kStatusAddress, 2)[0] & um::kStatusRestricted, um::kStatusRestricted);
  EXPECT_EQ(ReadSpace(um::kRestrictedAddress, 1).size(), 1u);
  EXPECT_EQ(ReadSpace(um::IdentityAddress(3), 2)[1], 7);
  const Bytes serial = ReadSpace(um::kSerialAddress, um::kSerialSize);
  EXPECT_EQ(std::string(serial.begin(), serial.end()), "SN-0000000042");
  // The block is indexed with the status address further down, which works only because the block
  // begins at address 0 of the space.
  const Bytes firmware = ReadSpace(um::kFirmwareBlockAddress, um::kFirmwareBlockSize);
  EXPECT_EQ(firmware[um::kFirmwareVersionOffset], 0x02);
  EXPECT_EQ(firmware[um::kFirmwareVersionOffset + 1], 0x01);
  // The firmware block and the status share the unit's information area.
  EXPECT_EQ(firmware[um::kStatusAddress] & um::kStatusRestricted, um::kStatusRestricted);
  EXPECT_EQ(ReadSpace(um::kBoardRevisionAddress, 1), (Bytes{SimUnit::kBoardRevision}));
}

TEST_F(AddressSpaceTest, RefusesAccessesOutsideItsAreas) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  struct Case {
    const char* what;
    bool write;
    std::uint32_t address;
    std::uint32_t length;
    std::uint16_t result;
  };
  // Result 2 stands for an address the unit does not serve, such as channel 2 of a unit with
  // channels 0 and 1. Result 5 is a known area accessed with a wrong start or length, and 1 a
  // write to an area that can only be read. The command block is written whole or not at all: 12
  // bytes from offset 4 end exactly at its 16 bytes and are still refused.
  const Case cases[] = {
      {"unmapped", false, 0x1000, 2, 2},
      {"identity of another unit device", false, um::IdentityAddress(4), 2, 2},
      {"channel beyond the unit's two", false, um::CommandAddress(2), 16, 2},
      {"past the information area", false, um::kProductCodeAddress, 200, 5},
      {"past the channel open block", false, um::ChannelOpenAddress(0), 24, 5},
      {"half a command block", true, um::CommandAddress(0), 8, 5},
      {"command block from its middle", true, um::CommandAddress(0) + 4, 12, 5},
      {"product code", true, um::kProductCodeAddress, 2, 1},
      {"timing state", true, um::kTimingStateAddress, 1, 1},
      {"unmapped write", true, 0x200000, 4, 2},
  };
  for (const Case& c : cases) {
    // Sized to the full length asked for, so that a read the unit wrongly allowed would still fit.
    Bytes buffer(c.length, 0);
    const std::uint16_t result = c.write ? rnx.write(handle, c.address, c.length, buffer.data())
                                         : rnx.read(handle, c.address, c.length, buffer.data());
    EXPECT_EQ(result, c.result) << c.what;
  }
  // The connection survives refusals.
  EXPECT_EQ(ReadSpace(um::kProductCodeAddress, 2), (Bytes{0x84, 0x00}));
}

TEST_F(AddressSpaceTest, SetParameterAppliesTheUnitsOwnRanges) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  struct Case {
    std::uint32_t parameter;
    std::uint32_t value;
    std::uint32_t status;
  };
  // The rows sit on both sides of the limits, for example 4999 and 5000 or 1000000 and 1000001 for
  // the bitrate. Channel status and error counters can be read, as a later test does, but setting
  // them is answered like an unknown parameter.
  const Case cases[] = {
      {um::kBitrate, 4999, kCommandOutOfRange},
      {um::kBitrate, 5000, kCommandAccepted},
      {um::kBitrate, 1000000, kCommandAccepted},
      {um::kBitrate, 1000001, kCommandOutOfRange},
      {um::kTseg1First, 0, kCommandOutOfRange},
      {um::kTseg1First, 8, kCommandAccepted},
      {um::kTseg1First, 9, kCommandOutOfRange},
      {um::kTseg1Second, 1, kCommandAccepted},
      {um::kTseg1Second, 9, kCommandOutOfRange},
      {um::kTseg2, 0, kCommandOutOfRange},
      {um::kTseg2, 8, kCommandAccepted},
      {um::kTseg2, 9, kCommandOutOfRange},
      {um::kSjw, 0, kCommandOutOfRange},
      {um::kSjw, 4, kCommandAccepted},
      {um::kSjw, 5, kCommandOutOfRange},
      {um::kChannelStatus, 0, kCommandUnknownParameter},
      {um::kErrorCounters, 0, kCommandUnknownParameter},
      {0x29999, 1, kCommandUnknownParameter},
  };
  for (const Case& c : cases) {
    // Read anew for each row because accepted rows change it. When 1000001 is refused, the value
    // before is the 1000000 accepted one row earlier, and that must still be there afterwards.
    const std::uint32_t before = Command(1, um::kGetParameter, c.parameter).value;
    const CommandAnswer set = Command(1, um::kSetParameter, c.parameter, c.value);
    EXPECT_EQ(set.command, um::kSetParameter);
    EXPECT_EQ(set.status, c.status) << std::hex << c.parameter << " " << std::dec << c.value;
    // No stored value is compared for a parameter that cannot be set.
    if (c.status == kCommandUnknownParameter) continue;
    const CommandAnswer get = Command(1, um::kGetParameter, c.parameter);
    EXPECT_EQ(get.status, kCommandAccepted);
    EXPECT_EQ(get.parameter, c.parameter);
    EXPECT_EQ(get.value, c.status == kCommandAccepted ? c.value : before);
  }
}

TEST_F(AddressSpaceTest, PowersUpWithDefaultTimingToBeWritten) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  EXPECT_EQ(Command(0, um::kGetParameter, um::kBitrate).value, 125000u);
  // Only the sum of the two parts is fixed here, not how the 11 is split between them.
  EXPECT_EQ(Command(0, um::kGetParameter, um::kTseg1First).value +
                Command(0, um::kGetParameter, um::kTseg1Second).value,
            11u);
  EXPECT_EQ(Command(0, um::kGetParameter, um::kTseg2).value, 4u);
  EXPECT_EQ(Command(0, um::kGetParameter, um::kSjw).value, 1u);
  EXPECT_EQ(ReadSpace(um::kTimingStateAddress, 1), (Bytes{0}));

  // Writing channel 1's five timing parameters marks only channel 1 current.
  const std::pair<std::uint32_t, std::uint32_t> timing[] = {{um::kBitrate, 250000},
                                                            {um::kTseg1First, 6},
                                                            {um::kTseg1Second, 5},
                                                            {um::kTseg2, 4},
                                                            {um::kSjw, 1}};
  for (const auto& [parameter, value] : timing) {
    // Checked before each of the five writes, so the channel's bit may appear only once the last
    // one is in; four parameters out of five are not enough.
    EXPECT_EQ(ReadSpace(um::kTimingStateAddress, 1), (Bytes{0}));
    EXPECT_EQ(Command(1, um::kSetParameter, parameter, value).status, kCommandAccepted);
  }
  EXPECT_EQ(ReadSpace(um::kTimingStateAddress, 1), (Bytes{um::TimingStateBit(1)}));

  // A channel reset returns to the power-up timing, which must be written again.
  EXPECT_EQ(Command(1, um::kResetChannel).status, kCommandAccepted);
  EXPECT_EQ(ReadSpace(um::kTimingStateAddress, 1), (Bytes{0}));
  EXPECT_EQ(Command(1, um::kGetParameter, um::kBitrate).value, 125000u);
}

TEST_F(AddressSpaceTest, TimingIsFixedWhileOnTheBus) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  EXPECT_EQ(Command(0, um::kStart).status, kCommandAccepted);
  // The same command succeeds after the stop below, so being on the bus is the only reason for
  // this refusal.
  EXPECT_EQ(Command(0, um::kSetParameter, um::kBitrate, 500000).status, kCommandBusOn);
  EXPECT_EQ(Command(0, um::kStop).status, kCommandAccepted);
  EXPECT_EQ(Command(0, um::kSetParameter, um::kBitrate, 500000).status, kCommandAccepted);
  EXPECT_EQ(Command(0, um::kRelease).status, kCommandAccepted);
  // An unknown command has a status of its own, distinct from the one for an unknown parameter.
  EXPECT_EQ(Command(0, 0x12345).status, kCommandUnknown);
}

TEST_F(AddressSpaceTest, AcceptanceAndChannelStateReadBack) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  const CommandAnswer initial = Command(0, um::kGetAcceptance);
  EXPECT_EQ(initial.parameter, 0u);
  EXPECT_EQ(initial.value, 0u);

  // The two numbers travel in the parameter and value fields, and the read below returns them in
  // the same places.
  EXPECT_EQ(Command(0, um::kSetAcceptance, 0x7FF, 0x123).status, kCommandAccepted);
  const CommandAnswer got = Command(0, um::kGetAcceptance);
  EXPECT_EQ(got.status, kCommandAccepted);
  EXPECT_EQ(got.parameter, 0x7FFu);
  EXPECT_EQ(got.value, 0x123u);
  EXPECT_EQ(Command(1, um::kGetAcceptance).parameter, 0u) << "channels are separate";

  EXPECT_EQ(Command(0, um::kGetParameter, um::kChannelStatus).value, 0u);
  EXPECT_EQ(Command(0, um::kGetParameter, um::kErrorCounters).value, 0u);
}

TEST_F(AddressSpaceTest, OwnerAndOpenBlocksKeepWhatIsWritten) {
  UnitConfig config = MakeConfig(2);
  config.ownerGraceMs = 3600000;  // no connection ever comes: the claim must not lapse
  ASSERT_NO_FATAL_FAILURE(StartUnit(config, {&bus, &bus}));
  // An unclaimed owner block is not all zero: its last two words start at 60000. Channel 0 must
  // still show these values after channel 1 has been claimed.
  EXPECT_EQ(ReadSpace(um::OwnerAddress(1), 16), Le32s({0, 0, 60000, 60000}));
  const Bytes claim = Le32s({4242, 0x7F000001, 10000, 60000});
  EXPECT_EQ(rnx.write(handle, um::OwnerAddress(1), 16, claim.data()), 0);
  EXPECT_EQ(ReadSpace(um::OwnerAddress(1), 16), claim);
  EXPECT_EQ(ReadSpace(um::OwnerAddress(0), 16), Le32s({0, 0, 60000, 60000}));

  // Five little-endian words make up the 20 bytes of the block; the second is 1 | 0x1000800, or
  // 0x1000801.
  const Bytes open = Le32s({5, 1 | 0x1000800, 125000, 1, 100});
  EXPECT_EQ(rnx.write(handle, um::ChannelOpenAddress(1), 20, open.data()), 0);
  EXPECT_EQ(ReadSpace(um::ChannelOpenAddress(1), 20), open);
}

TEST_F(AddressSpaceTest, InjectedRefusalsHitOnlyTheNextExchange) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  unit->FailNextStatus(StatusPoint::kCommand, 0x77);
  // Writing another block does not use up the command refusal.
  const Bytes owner = Le32s({1, 2, 3, 4});
  EXPECT_EQ(rnx.write(handle, um::OwnerAddress(0), 16, owner.data()), 0);
  // The injected 0x77 comes back as the command's status and the command is not carried out: the
  // bitrate stays at 125000 until the same command is sent again.
  const CommandAnswer refused = Command(0, um::kSetParameter, um::kBitrate, 500000);
  EXPECT_EQ(refused.status, 0x77u);
  EXPECT_EQ(Command(0, um::kGetParameter, um::kBitrate).value, 125000u) << "not executed";
  EXPECT_EQ(Command(0, um::kSetParameter, um::kBitrate, 500000).status, kCommandAccepted);

  unit->RefuseNextTransport(6);
  // The 6 matches the result injected above. The plain read that follows succeeds, so the refusal
  // was used up by this one exchange and the connection still works.
  ReadSpace(um::kProductCodeAddress, 2, 6);
  EXPECT_EQ(ReadSpace(um::kProductCodeAddress, 2), (Bytes{0x84, 0x00}));
}

}  // namespace
}  // namespace kodr::sim::test
