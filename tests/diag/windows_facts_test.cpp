// The Windows provider's reading of the processor keys, over the registry file that
// stands for the Windows registry here, and its files by processor architecture. Under
// Wine, tests/win32/busprobe checks it against what Windows itself reports.
#include "diag/windows_facts.h"

#include <gtest/gtest.h>

#include "diag/fakes.h"

namespace kodr::diag {
namespace {

constexpr const char* kProcessorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\";

class WindowsProcessors : public ::testing::Test {
 protected:
  platform::RegistryTreeNode& Processor(int n) {
    return registry_.tree().AddKey(kProcessorKey + std::to_string(n));
  }
  // The report's processor lines, up to the memory line.
  std::vector<std::string> Lines() {
    registry_.Open("");
    WindowsFacts facts({{10, 0, 19045, 1, u""}, platform::kArchitectureX64, "C:\\S", "C:\\W"});
    const std::vector<DeviceRecord> devices;
    const DeviceRecord selected;
    const StringTable texts(platform::Language::kEnglish);
    test::CollectingSink sink;
    WriteReport({devices, selected, texts}, facts, sink);
    std::vector<std::string> lines;
    for (std::size_t i = 4; i < sink.lines.size() && !sink.lines[i].starts_with("Memory"); ++i) {
      lines.push_back(sink.lines[i]);
    }
    EXPECT_EQ(sink.lines[3], "OS     : Microsoft Windows 10  x64 10.0 (Build 19045)\n");
    return lines;
  }

  test::RegistryFile registry_;
};

TEST_F(WindowsProcessors, EachKeyGivesItsNameIdentifierAndVendor) {
  Processor(0)
      .SetString("VendorIdentifier", "GenuineIntel")
      .SetString("ProcessorNameString", "   Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz")
      .SetString("Identifier", "Intel64 Family 6 Model 158 Stepping 10");
  Processor(1)
      .SetString("ProcessorNameString", "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz")
      .SetString("Identifier", "Intel64 Family 6 Model 158 Stepping 10")
      .SetString("VendorIdentifier", "GenuineIntel");
  // Processor 2 has no key: the lines end after processor 1.
  Processor(3).SetString("VendorIdentifier", "GenuineIntel");
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "CPU    : Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz",
                         "       : Intel64 Family 6 Model 158 Stepping 10",
                         "       : GenuineIntel",
                         "",
                         "CPU    : Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz",
                         "       : Intel64 Family 6 Model 158 Stepping 10",
                         "       : GenuineIntel",
                         "",
                     }));
}

TEST_F(WindowsProcessors, MissingEmptyAndOverlongValuesGiveNoLine) {
  Processor(0)
      .SetString("ProcessorNameString", std::string(255, 'N'))
      .SetString("Identifier", "")
      .SetString("VendorIdentifier", "AuthenticAMD");
  Processor(1).SetString("ProcessorNameString", std::string(254, 'n')).SetDword("Identifier", 7);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         // 255 characters and their zero do not fit the 255 bytes read.
                         "       : AuthenticAMD",
                         "",
                         "CPU    : " + std::string(254, 'n'),
                         // A number is read as its bytes, up to the first zero.
                         "       : \x07",
                     }));
}

// The driver file is the one below the library's system directory, which KODR_SYSTEM_DIR
// may move away from the Windows directory.
TEST(WindowsFiles, TheLibraryOfThe32BitViewOnlyOnX64) {
  const struct {
    std::uint16_t architecture;
    std::vector<std::string> files;
  } cases[] = {
      {platform::kArchitectureX64,
       {"C:\\S\\busprobe.exe", "C:\\S\\kodr.dll", "C:\\S\\Drivers\\kodr.sys",
        "C:\\W\\SysWOW64\\kodr.dll"}},
      {platform::kArchitectureX86,
       {"C:\\S\\busprobe.exe", "C:\\S\\kodr.dll", "C:\\S\\Drivers\\kodr.sys"}},
      {platform::kArchitectureArm64,
       {"C:\\S\\busprobe.exe", "C:\\S\\kodr.dll", "C:\\S\\Drivers\\kodr.sys"}},
  };
  for (const auto& c : cases) {
    WindowsFacts facts({{}, c.architecture, "C:\\S", "C:\\W"});
    EXPECT_EQ(facts.ExaminedFiles(), c.files) << c.architecture;
  }
}

}  // namespace
}  // namespace kodr::diag
