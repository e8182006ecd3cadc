// The POSIX providers' readings of os-release and cpuinfo texts, and what the running
// system gives them.
#include <gtest/gtest.h>

#include "diag/posix_facts.h"

namespace kodr::diag {
namespace {

const platform::KernelIdentity kKernel{"Linux", "6.1.0-18-amd64", "x86_64"};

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
  EXPECT_EQ(ParseCpuInfo(kIntelCpuInfo, 1).size(), 1u);

  const auto arm = ParseCpuInfo(kArmCpuInfo, 4);
  ASSERT_EQ(arm.size(), 1u);
  EXPECT_FALSE(arm[0].contains("Hardware"));

  EXPECT_TRUE(ParseCpuInfo("", 4).empty());
  EXPECT_TRUE(ParseCpuInfo("no colon here\n:\n : value\n", 4).empty());
}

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

  EXPECT_EQ(ProcessorProperty({}, ProcessorField::kIdentifier, "riscv64"), "");
}

TEST(PosixFacts, TheRunningSystemDescribesItself) {
  PosixFacts facts("/nonexistent");
  EXPECT_FALSE(facts.OperatingSystemName().empty());
  EXPECT_GT(facts.PhysicalMemoryBytes().value_or(0), 0u);
  const std::string program = facts.ProgramPath();
  EXPECT_TRUE(facts.FileExists(program)) << program;
  EXPECT_TRUE(facts.FileTime(program).has_value());
  EXPECT_EQ(facts.ExaminedFiles(), (std::vector<std::string>{program, "/nonexistent/libkodr.so",
                                                             "/nonexistent/drivers/kodr.sys"}));
  EXPECT_FALSE(facts.FileExists("/nonexistent/libkodr.so"));
}

}  // namespace
}  // namespace kodr::diag
