// The POSIX providers' readings of os-release and cpuinfo texts, what the running
// system gives them, and the board IDs of registry files.
#include <gtest/gtest.h>

#include "diag/fakes.h"
#include "diag/posix_facts.h"
#include "protocol/device_class.h"

namespace kodr::diag {
namespace {

// The release and the machine appear in different places of the expected names: the machine
// follows the distribution, and system and release stand in parentheses at the end.
const platform::KernelIdentity kKernel{"Linux", "6.1.0-18-amd64", "x86_64"};

// The table covers the fallbacks in turn: PRETTY_NAME, then NAME with VERSION, then NAME alone,
// and the kernel's system name for an empty text. Without a kernel identity the machine and the
// parentheses are left out. Single and double quotes are removed and a carriage return at the line
// end is dropped, but a quote that is never closed stays part of the value.
TEST(LinuxSystemName, DistributionMachineAndKernel) {
  const struct {
    const char* osRelease;
    std::optional<platform::KernelIdentity> kernel;
    const char* name;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n", kKernel,
       "Debian GNU/Linux 12 (bookworm) x86_64 (Linux 6.1.0-18-amd64)"},
      // Without a pretty name: name and version; comments, blanks and escapes handled.
      {"# comment\n\n  NAME='Fedora Linux'\nVERSION=\"39 (Say \\\"Hi\\\")\"\r\n", kKernel,
       "Fedora Linux 39 (Say \"Hi\") x86_64 (Linux 6.1.0-18-amd64)"},
      {"NAME=Alpine\n", kKernel, "Alpine x86_64 (Linux 6.1.0-18-amd64)"},
      {"", kKernel, "Linux x86_64 (Linux 6.1.0-18-amd64)"},
      {"PRETTY_NAME=Gentoo\n", std::nullopt, "Gentoo"},
      {"garbage without assignment\n=\nPRETTY_NAME=\"unterminated\n", std::nullopt,
       "\"unterminated"},
  };
  for (const auto& c : cases) EXPECT_EQ(LinuxSystemName(c.osRelease, c.kernel), c.name);
}

// The second processor has a model name of its own, so a test can tell whether the entries were
// kept apart or merged.
constexpr const char* kIntelCpuInfo =
    "processor\t: 0\n"
    "vendor_id\t: GenuineIntel\n"
    "cpu family\t: 6\n"
    "model\t\t: 79\n"
    "model name\t: Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz\n"
    "stepping\t: 1\n"
    "flags\t\t: fpu vme de\n"
    "\n"
    "processor\t: 1\n"
    "vendor_id\t: GenuineIntel\n"
    "model name\t: Second\n"
    "\n";

// There is no "model name" and no "vendor_id" here, so the properties have to come from the CPU
// lines. The last paragraph has no "processor" line and describes the machine.
constexpr const char* kArmCpuInfo =
    "processor\t: 0\n"
    "BogoMIPS\t: 50.00\n"
    "CPU implementer\t: 0x41\n"
    "CPU architecture: 8\n"
    "CPU variant\t: 0x3\n"
    "CPU part\t: 0xd0c\n"
    "CPU revision\t: 1\n"
    "\n"
    "Hardware\t: machine description, not a processor\n"
    "Serial\t\t: 0000\n";

TEST(CpuInfo, OneEntryPerProcessorUpToTheLimit) {
  const auto intel = ParseCpuInfo(kIntelCpuInfo, 4);
  ASSERT_EQ(intel.size(), 2u);
  EXPECT_EQ(intel[0].at("model name"), "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz");
  EXPECT_EQ(intel[1].at("model name"), "Second");
  // The limit cuts the list: two processors in the text, one entry returned.
  EXPECT_EQ(ParseCpuInfo(kIntelCpuInfo, 1).size(), 1u);

  const auto arm = ParseCpuInfo(kArmCpuInfo, 4);
  ASSERT_EQ(arm.size(), 1u);
  // The paragraph behind the blank line neither counts as a second processor nor adds its fields
  // to the first one.
  EXPECT_FALSE(arm[0].contains("Hardware"));

  EXPECT_TRUE(ParseCpuInfo("", 4).empty());
  // A line without a colon and lines with an empty key are skipped, and a text made of nothing
  // else gives no entry at all.
  EXPECT_TRUE(ParseCpuInfo("no colon here\n:\n : value\n", 4).empty());
}

// The identifier is put together from the machine name and three fields. On Intel these are
// family, model and stepping; on ARM the architecture, part and revision take their places, with
// the part left as the text 0xd0c. The vendor falls back to the implementer, but a missing name
// stays empty.
TEST(CpuInfo, ReportPropertiesOnIntelAndArm) {
  const auto intel = ParseCpuInfo(kIntelCpuInfo, 4);
  EXPECT_EQ(ProcessorProperty(intel[0], ProcessorField::kName, "x86_64"),
            "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz");
  EXPECT_EQ(ProcessorProperty(intel[0], ProcessorField::kIdentifier, "x86_64"),
            "x86_64 Family 6 Model 79 Stepping 1");
  EXPECT_EQ(ProcessorProperty(intel[0], ProcessorField::kVendor, "x86_64"), "GenuineIntel");

  const auto arm = ParseCpuInfo(kArmCpuInfo, 4);
  EXPECT_EQ(ProcessorProperty(arm[0], ProcessorField::kName, "aarch64"), "");
  EXPECT_EQ(ProcessorProperty(arm[0], ProcessorField::kIdentifier, "aarch64"),
            "aarch64 Family 8 Model 0xd0c Revision 1");
  EXPECT_EQ(ProcessorProperty(arm[0], ProcessorField::kVendor, "aarch64"), "0x41");

  // An entry without fields gives an empty identifier, not the bare machine name.
  EXPECT_EQ(ProcessorProperty({}, ProcessorField::kIdentifier, "riscv64"), "");
}

TEST(PosixFacts, TheRunningSystemDescribesItself) {
  // The argument is the directory in which the library and the driver are looked for. It does not
  // exist here, yet both paths are still listed behind the program's own: ExaminedFiles() names
  // files whether or not they are present.
  PosixFacts facts("/nonexistent");
  EXPECT_FALSE(facts.OperatingSystemName().empty());
  // A missing memory size becomes 0 and so fails the comparison.
  EXPECT_GT(facts.PhysicalMemoryBytes().value_or(0), 0u);
  const std::string program = facts.ProgramPath();
  EXPECT_TRUE(facts.FileExists(program)) << program;
  EXPECT_TRUE(facts.FileTime(program).has_value());
  EXPECT_EQ(facts.ExaminedFiles(), (std::vector<std::string>{program, "/nonexistent/libkodr.so",
                                                             "/nonexistent/drivers/kodr.sys"}));
  EXPECT_FALSE(facts.FileExists("/nonexistent/libkodr.so"));
}

class BoardIdLookup : public ::testing::Test {
 protected:
  // Category 13 is the one the look-up accepts, so a test passes another number just to have a
  // subkey ignored. The returned node lets the caller chain its values, and the order of the chain
  // matters to some tests.
  platform::RegistryTreeNode& Subkey(const std::string& name, std::uint32_t category = 13) {
    return classKey_.AddKey(name).SetDword("CategoryType", category);
  }
  std::string Lookup(std::string_view device) {
    // Opening the class key first shows that the registry can be read, so an empty answer comes
    // from the look-up itself and not from a missing key.
    EXPECT_TRUE(registry_.Open(protocol::kDeviceClassKey).has_value());
    return PosixFacts("").BoardId(device);
  }

  test::RegistryFile registry_;
  // This refers into the tree owned by registry_, which therefore has to be declared above it.
  platform::RegistryTreeNode& classKey_ = registry_.tree().AddKey(protocol::kDeviceClassKey);
};

TEST_F(BoardIdLookup, TakesTheBoardIdOfTheSubkeyWithTheDeviceName) {
  Subkey("0000").SetString("DeviceName", "CAN000").SetString("BoardID", "1A2B");
  Subkey("0001").SetString("DeviceName", "CAN001").SetString("ModuleID", "M-7");
  EXPECT_EQ(Lookup("CAN000"), "1A2B");
  EXPECT_EQ(Lookup("CAN001"), "M-7");
  EXPECT_EQ(Lookup("can000"), "");  // device names compare exactly
  EXPECT_EQ(Lookup("CAN009"), "");
}

// What counts is the order of the values within the subkey, not their names: "A" has BoardID last
// and "B" has ModuleID last. The device name may stand before or after them.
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

// The third subkey comes later still and has the same device name, but its category 12 keeps it
// from replacing "second".
TEST_F(BoardIdLookup, TheLaterSubkeyWithTheSameNameWins) {
  Subkey("0000").SetString("DeviceName", "CAN000").SetString("BoardID", "first");
  Subkey("0001").SetString("DeviceName", "CAN000").SetString("BoardID", "second");
  Subkey("0002", 12).SetString("DeviceName", "CAN000").SetString("BoardID", "other category");
  EXPECT_EQ(Lookup("CAN000"), "second");
}

// 0x0001000D has 0x000D, that is 13, in its low 16 bits, so "B" is found although the whole number
// is not 13. A subkey without a category is treated like one of the wrong category.
TEST_F(BoardIdLookup, OnlyTheCanCategoryCountsAndOnlyItsFirstTwoBytes) {
  Subkey("0000", 12).SetString("DeviceName", "A").SetString("BoardID", "twelve");
  Subkey("0001", 0x0001000D).SetString("DeviceName", "B").SetString("BoardID", "high word");
  classKey_.AddKey("0002").SetString("DeviceName", "C").SetString("BoardID", "no category");
  EXPECT_EQ(Lookup("A"), "");
  EXPECT_EQ(Lookup("B"), "high word");
  EXPECT_EQ(Lookup("C"), "");
}

// For "A" the later ModuleID is a number and not a text, so it does not replace the BoardID. For
// "B" the 60 characters fit the buffer and the later 100 do not, as a terminator makes them 101
// bytes, so the earlier value remains.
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
  // A device name that is too long is passed over as well, not cut: its first 49 characters must
  // not find the subkey.
  EXPECT_EQ(Lookup(std::string(49, 'C')), "");
}

TEST_F(BoardIdLookup, NoClassKeyLeavesTheBoardIdEmpty) {
  test::RegistryFile other;
  other.tree().AddKey("SYSTEM\\Other").SetString("DeviceName", "CAN000");
  ASSERT_FALSE(other.Open(protocol::kDeviceClassKey).has_value());
  EXPECT_EQ(PosixFacts("").BoardId("CAN000"), "");
}

}  // namespace
}  // namespace kodr::diag
