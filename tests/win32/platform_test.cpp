// The Win32 side of the seam as the library uses it: binding RNX.DLL by its decorated
// names, version resources and the version check, the registry that
// scripts/wine-test.sh imported (wine_sim.conf), and device paths that lead nowhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dll/unit/transport.h"
#include "dll/version_check.h"
#include "platform/driver_device.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "support/temp_dir.h"
#include "win32/expected_language.h"

namespace kodr::test {
namespace {

// The binding tests search this directory for RNX.DLL, and the version tests read and copy their
// binaries from it.
std::string SystemDir() {
  return platform::SystemDirectory(nullptr);
}

TEST(Binding, EveryFunctionOfRnxDllIsBoundByItsDecoratedName) {
  transport::Message message{};
  EXPECT_TRUE(transport::Bind(SystemDir(), message)) << message.data();
  EXPECT_EQ(platform::SharedLibraryName("RNX"), "RNX.DLL");
  // Stdcall decoration puts an underscore in front of the name and, after the @, the bytes of
  // arguments on the stack: 12 here.
  EXPECT_EQ(platform::StdcallExportName("RNX_Open", 12), "_RNX_Open@12");
}

// One row to bind and its expected outcome. Both texts are empty for a row that binds, since
// success must leave the message empty.
struct BindCase {
  const char* library;
  const char* function;
  bool bound;
  const char* english;
  const char* japanese;  // in code page 932
};

class BindingMessages : public ::testing::TestWithParam<BindCase> {};

TEST_P(BindingMessages, NameTheLibraryInTheUserDefaultLanguage) {
  const BindCase& c = GetParam();
  void* target = nullptr;
  // The second row, with its empty library name and null pointers, ends the table; the call below
  // passes no row count.
  const transport::BindRow rows[] = {{c.library, c.function, &target, "1.00"},
                                     {"", nullptr, nullptr, nullptr}};
  transport::Message message{};
  EXPECT_EQ(transport::BindTable(rows, SystemDir(), message), c.bound);
  // target starts as null, so a failed bind must also leave it untouched.
  EXPECT_EQ(target != nullptr, c.bound);
  EXPECT_EQ(std::string(message.data()), ExpectJapanese() ? c.japanese : c.english);
}

// The rows cover an exported name, a name missing from a library that does exist, and a library
// that does not exist. The last two fail with different texts, compared byte for byte, line ends
// included.
INSTANTIATE_TEST_SUITE_P(
    Rows, BindingMessages,
    ::testing::Values(
        BindCase{"RNX.DLL", "_RNX_Close@4", true, "", ""},
        // Only the decorated names are exported.
        BindCase{
            "RNX.DLL", "RNX_Close", false, "RNX.DLL is old verion library.\n Update for Ver.1.00",
            "\x83\x89\x83\x43\x83\x75\x83\x89\x83\x8a<RNX.DLL>\x82\xaa\x8c\xc3\x82\xa2\x83\x6f"
            "\x81\x5b\x83\x57\x83\x87\x83\x93\x82\xc5\x82\xb7\x81\x42\n \x83\x6f\x81\x5b\x83\x57"
            "\x83\x87\x83\x93 1.00 \x88\xc8\x8f\xe3\x82\xc9\x83\x41\x83\x62\x83\x76\x83\x66\x81"
            "\x5b\x83\x67\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81\x42"},
        BindCase{"NOTHERE.DLL", "_RNX_Open@12", false, "No file : NOTHERE.DLL\r\n",
                 "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1"
                 "\x81\x42<NOTHERE.DLL>\r\n"}));

TEST(VersionResources, EveryBuiltBinaryCarriesTheProjectVersion) {
  for (const char* file : {"kodr.DLL", "RNX.DLL", "drivers\\kodr.SYS"}) {
    EXPECT_EQ(platform::ReadFileVersion(platform::JoinPath(SystemDir(), file)), KODR_VERSION_TEXT)
        << file;
  }
}

// Gives the check a system directory and a current directory of its own, both starting without a
// library, so that a test decides which files are found.
class VersionCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(system_.path() / "drivers");
    std::filesystem::current_path(cwd_.path());
  }
  void TearDown() override {
    // Leaves cwd_ before the fixture's members are destroyed, because Windows does not remove a
    // directory that is a process's current one.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
  }
  // copy_file reports an error when the target exists, so a file must be removed before it is
  // copied over.
  void Copy(const char* from, const char* to) const {
    std::filesystem::copy_file(platform::JoinPath(SystemDir(), from), system_.Path(to));
  }
  std::uint32_t Check() const { return CheckVersions("kodr", system_.path().string()); }

  TempDir system_;
  TempDir cwd_;
};

// The steps build on each other. A library without a driver file gives 8, a driver file without a
// version resource 10, and a matching pair 0. The last step leaves that pair alone and adds a
// library without a version to the current directory; the result turns to 9, so that directory
// counts too.
TEST_F(VersionCheck, ReadsTheResourcesOfTheLibraryAndTheDriverFile) {
  EXPECT_EQ(Check(), 0u);  // no library anywhere: nothing to compare
  Copy("kodr.DLL", "kodr.DLL");
  EXPECT_EQ(Check(), 8u);
  system_.Write("drivers\\kodr.SYS", "no version resource");
  EXPECT_EQ(Check(), 10u);
  std::filesystem::remove(system_.Path("drivers\\kodr.SYS"));
  Copy("drivers\\kodr.SYS", "drivers\\kodr.SYS");
  EXPECT_EQ(Check(), 0u);
  cwd_.Write("kodr.DLL", "no version resource either");
  EXPECT_EQ(Check(), 9u);
}

TEST(Registry, TheImportedClassKeyReadsAsRegistered) {
  auto key = platform::RegistryKey::OpenLocalMachine(
      "SYSTEM\\CurrentControlSet\\Control\\Class\\{78A1C343-4539-11D3-B88D-00C04FAD5171}");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->SubkeyName(0), "0000");
  EXPECT_EQ(key->SubkeyName(1), "0001");
  // An index past the last subkey gives no name, which is how a caller enumerating the devices
  // finds the end.
  EXPECT_EQ(key->SubkeyName(2), std::nullopt);
  auto board = key->OpenSubkey("0000");
  ASSERT_TRUE(board);
  const auto name = board->QueryValue("DeviceName", 100);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->type, platform::RegistryType::kString);
  // The length 7 takes in the terminating NUL, which the registry stores as part of the string.
  EXPECT_EQ(std::string(name->data.begin(), name->data.end()), std::string("CAN000", 7));
  const auto category = board->QueryValue("CategoryType", 512);
  ASSERT_TRUE(category);
  EXPECT_EQ(category->type, platform::RegistryType::kDword);
  // The data comes back as raw bytes, low byte first, so the number 13 reads as 13, 0, 0, 0.
  EXPECT_EQ(category->data, (std::vector<std::uint8_t>{13, 0, 0, 0}));
  // The value takes seven bytes; with a limit of 3 the query gives nothing rather than a shortened
  // name.
  EXPECT_FALSE(board->QueryValue("DeviceName", 3));  // does not fit
  EXPECT_FALSE(board->QueryValue("NoSuchValue", 512));
  EXPECT_FALSE(key->OpenSubkey("9999"));
  EXPECT_FALSE(platform::RegistryKey::OpenLocalMachine("SOFTWARE\\kodr-no-such-key"));
}

// One path is a plain device name, the other carries a network endpoint; both must fail at opening
// and not at a later request.
TEST(DriverDevice, PathsThatLeadNowhereDoNotOpen) {
  EXPECT_FALSE(platform::DriverDevice::Open("\\\\.\\KodrNoSuchDevice"));
  EXPECT_FALSE(platform::DriverDevice::Open("\\\\.\\kodrsim\\127.77.0.9:5077"));
}

}  // namespace
}  // namespace kodr::test
