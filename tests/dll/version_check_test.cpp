// The version check between the library file and the driver file.
#include "dll/version_check.h"
#include "support/case_names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kodr.h"
#include "support/temp_dir.h"

namespace kodr {
namespace {

// The version text sits between other bytes, so the check has to find it inside a file rather than
// read the file as a version.
std::string Block(const std::string& version) {
  // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
  // the E of ELF is one.
  return std::string(
             "\x7f"
             "ELF...binary...KODR-VERSIONINFO:FileVersion=") +
         version + "\n...";
}

class VersionCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(system_.path() / "drivers");
    // Run from a directory without a library of its own unless a test puts one there.
    std::filesystem::current_path(cwd_.path());
  }
  // The working directory belongs to the whole process, so it is moved off cwd_ before the
  // fixture's members are destroyed and before another test runs.
  void TearDown() override {
    std::filesystem::current_path(std::filesystem::temp_directory_path());
  }
  void Library(const std::string& content) { system_.Write("libkodr.so", content); }
  void Driver(const std::string& content) { system_.Write("drivers/kodr.sys", content); }
  std::uint32_t Check() const { return CheckVersions("kodr", system_.path().string()); }

  test::TempDir system_;
  test::TempDir cwd_;
};

struct VersionCase {
  const char* library;
  const char* driver;
  std::uint32_t expected;
};

class VersionPairs : public VersionCheckTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionPairs, FirstThreePartsDecide) {
  Library(Block(GetParam().library));
  Driver(Block(GetParam().driver));
  EXPECT_EQ(Check(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionPairs,
                         ::testing::Values(VersionCase{"1.6.0.0", "1.6.0.2", KODR_SUCCESS},
                                           VersionCase{"1.6.0.0", "1.7.0.0", KODR_VERSION_MISMATCH},
                                           VersionCase{"1, 6, 0, 0", "1.6.0.0", KODR_SUCCESS},
                                           VersionCase{"2.0", "2.0.0.9", KODR_SUCCESS},
                                           VersionCase{"1.6.1.0", "1.6.0.0",
                                                       KODR_VERSION_MISMATCH}),
                         test::NamedBy([](const VersionCase& c) {
                           return std::string(c.library) + " against " + c.driver;
                         }));

// The steps build on each other: each adds or replaces one file and leaves the rest, so their
// order decides which result is due.
TEST_F(VersionCheckTest, MissingAndUnreadableFiles) {
  EXPECT_EQ(Check(), KODR_SUCCESS);  // no library anywhere: nothing to compare
  Library(Block("1.6.0.0"));
  EXPECT_EQ(Check(), KODR_DRIVER_FILE_NOT_FOUND);
  Driver("no version here");
  EXPECT_EQ(Check(), KODR_DRIVER_VERSION_UNREADABLE);
  // Both files are now unreadable, and the library's error is the one reported.
  Library("no version here either");
  EXPECT_EQ(Check(), KODR_LIBRARY_VERSION_UNREADABLE);
}

TEST_F(VersionCheckTest, LibraryInTheWorkingDirectoryTakesPrecedence) {
  Library(Block("1.6.0.0"));
  Driver(Block("1.6.0.0"));
  // Only this copy differs from the driver; had the check read the one in system_, the versions
  // would match and the result would be success.
  cwd_.Write("libkodr.so", Block("1.7.0.0"));
  EXPECT_EQ(Check(), KODR_VERSION_MISMATCH);
}

}  // namespace
}  // namespace kodr
