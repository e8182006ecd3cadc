// Files named from outside (registry file, version blocks, configurations): whatever
// stands at the path, the read ends at once, and only a regular file within its cap is
// read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/temp_dir.h"

namespace kodr::platform {
namespace {

namespace fs = std::filesystem;

class OutsideFiles : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("KODR_REGISTRY"); }

  // A FIFO nobody writes to, a link to an endless device and a directory: an open or a
  // read that waited for data would never end.
  std::vector<std::string> NotFiles() {
    const std::string fifo = dir_.Path("fifo");
    auto mkfifo = ChildProcess::Spawn({"mkfifo", fifo});
    EXPECT_TRUE(mkfifo && mkfifo->Wait() == 0);
    fs::create_symlink("/dev/zero", dir_.Path("zero"));
    fs::create_directory(dir_.Path("dir"));
    return {fifo, dir_.Path("zero"), dir_.Path("dir")};
  }

  test::TempDir dir_;
};

TEST_F(OutsideFiles, WhatIsNoRegularFileIsRefusedAtOnce) {
  for (const std::string& path : NotFiles()) {
    SCOPED_TRACE(path);
    std::string why;
    EXPECT_FALSE(ReadRegularFile(path, 1024, &why));
    EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
    EXPECT_FALSE(ReadFileVersion(path));
    ::setenv("KODR_REGISTRY", path.c_str(), 1);
    EXPECT_FALSE(RegistryKey::OpenLocalMachine(""));
  }
}

TEST_F(OutsideFiles, ARegularFileIsReadUpToItsCap) {
  const std::string path = dir_.Write("text", "0123456789");
  const auto whole = ReadRegularFile(path, 10);
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::string(whole->begin(), whole->end()), "0123456789");
  std::string why;
  EXPECT_FALSE(ReadRegularFile(path, 9, &why));
  EXPECT_EQ(why, "larger than 9 bytes");
  EXPECT_FALSE(ReadRegularFile(dir_.Path("missing"), 10, &why));
  EXPECT_EQ(why, "No such file or directory");
}

TEST_F(OutsideFiles, AVersionBlockIsFoundAcrossReadsAndThroughLinks) {
  // The block straddles the reader's 64 KiB steps.
  std::string binary(64 * 1024 - 7, 'x');
  binary += "KODR-VERSIONINFO:FileVersion=1.6.0.3\n";
  binary += std::string(1000, 'y');
  const std::string path = dir_.Write("libkodr.so.1", binary);
  fs::create_symlink(path, dir_.Path("libkodr.so"));
  EXPECT_EQ(ReadFileVersion(dir_.Path("libkodr.so")), "1.6.0.3");
}

}  // namespace
}  // namespace kodr::platform
