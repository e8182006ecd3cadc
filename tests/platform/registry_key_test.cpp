/*
 * Checks RegistryKey against a registry file on disk: a test writes raw text or a serialised
 * RegistryTree, opens a key under HKEY_LOCAL_MACHINE and compares what lookup and enumeration
 * return. The fixture joins the two sides by writing to the same path that it puts in
 * KODR_REGISTRY, so a file must be written before the key that should see it is opened. That
 * variable belongs to the whole process, so these tests must not run on parallel threads of one
 * process. Absence is reported as an empty optional throughout, and the name helpers use it as
 * their end mark.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/registry_file.h"

namespace kodr::platform {
namespace {

constexpr const char* kClassPath =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{78A1C343-4539-11D3-B88D-00C04FAD5171}";

// Points KODR_REGISTRY at a file in a directory of this test's own.
class RegistryKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes that run at the same time out of each other's
    // directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("kodr-registry-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    // This fixes the path but creates no file; a test that writes nothing therefore starts without
    // a registry.
    path_ = (dir_ / "registry.reg").string();
    ::setenv("KODR_REGISTRY", path_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KODR_REGISTRY");
    // Removal is recursive because a test may leave a file, a directory or nothing at path_.
    std::filesystem::remove_all(dir_);
  }

  void WriteFile(const std::string& text) const {
    // Binary mode keeps the "\r\n" in the literals unchanged. The stream is a temporary, so it is
    // flushed and closed at the end of this statement, before a test goes on to open a key.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }
  // Goes through the program's own writer, so tests built on a tree check writer and reader
  // together, while those using WriteFile hold the reader to literal text.
  void WriteTree(const RegistryTree& tree) const { WriteFile(WriteRegistryFile(tree)); }

  std::filesystem::path dir_;
  std::string path_;
};

// Counts up from index 0 and takes the first index without a name as the end, so it depends on
// indexes having no gaps.
std::vector<std::string> SubkeyNames(const RegistryKey& key) {
  std::vector<std::string> names;
  for (std::uint32_t i = 0;; ++i) {
    std::optional<std::string> name = key.SubkeyName(i);
    if (!name) return names;
    names.push_back(*name);
  }
}

TEST_F(RegistryKeyTest, FilePathComesFromTheEnvironment) {
  EXPECT_EQ(RegistryFilePath(), path_);
  ::unsetenv("KODR_REGISTRY");
  EXPECT_EQ(RegistryFilePath(), "/etc/kodr/registry.reg");
}

TEST_F(RegistryKeyTest, ReadsTheDeviceClass) {
  WriteFile(
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
      "{78A1C343-4539-11D3-B88D-00C04FAD5171}\\0010]\r\n"
      "\"CategoryType\"=dword:0000000d\r\n"
      "\"DeviceName\"=\"CAN000\"\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
      "{78A1C343-4539-11D3-B88D-00C04FAD5171}\\0002\\Settings]\r\n"
      "\"Mode\"=\"fast\"\r\n"
      "this line is broken\r\n");
  // Path and value names ignore letter case, as on Windows.
  const std::optional<RegistryKey> cls = RegistryKey::OpenLocalMachine(
      "system\\currentcontrolset\\control\\class\\{78a1c343-4539-11d3-b88d-00c04fad5171}");
  ASSERT_TRUE(cls.has_value());
  // The file names 0010 before 0002, yet 0002 is expected first: subkeys don't follow file order,
  // unlike values. Neither the class key nor 0002 has a section of its own; both exist as parents
  // of a longer path.
  EXPECT_EQ(SubkeyNames(*cls), (std::vector<std::string>{"0002", "0010"}));

  const std::optional<RegistryKey> board = cls->OpenSubkey("0010");
  ASSERT_TRUE(board.has_value());
  const std::optional<RegistryValue> category = board->QueryValue("categorytype", 512);
  ASSERT_TRUE(category.has_value());
  EXPECT_EQ(category->type, RegistryType::kDword);
  // A dword is stored with its low byte first, so 0000000d becomes 13, 0, 0, 0.
  EXPECT_EQ(category->data, (std::vector<std::uint8_t>{13, 0, 0, 0}));
  EXPECT_FALSE(board->QueryValue("SymbolicName", 512).has_value());
  EXPECT_TRUE(SubkeyNames(*board).empty());

  const std::optional<RegistryKey> settings = cls->OpenSubkey("0002\\Settings");
  ASSERT_TRUE(settings.has_value());
  const std::optional<RegistryValue> mode = settings->QueryValue("Mode", 512);
  ASSERT_TRUE(mode.has_value());
  // String data include the terminating zero: "fast" takes 5 bytes. The broken line that follows
  // the value in the file doesn't cost it.
  EXPECT_EQ(mode->data, (std::vector<std::uint8_t>{'f', 'a', 's', 't', 0}));

  EXPECT_FALSE(cls->OpenSubkey("0003").has_value());
  EXPECT_FALSE(RegistryKey::OpenLocalMachine("SYSTEM\\Missing").has_value());
}

// The unnamed value "@" is reported with an empty name, so the end must be told by the missing
// optional and not by an empty string.
std::vector<std::string> ValueNames(const RegistryKey& key) {
  std::vector<std::string> names;
  for (std::uint32_t i = 0;; ++i) {
    std::optional<std::string> name = key.ValueName(i);
    if (!name) return names;
    names.push_back(*name);
  }
}

TEST_F(RegistryKeyTest, ValuesEnumerateInFileOrder) {
  WriteFile(
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\K\\0000]\r\n"
      "\"ModuleID\"=\"M-7\"\r\n"
      "@=\"default\"\r\n"
      "\"DeviceName\"=\"CAN000\"\r\n"
      "\"BoardID\"=\"1A2B\"\r\n"
      "\"moduleid\"=\"M-8\"\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\K\\0001]\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\K\\0000]\r\n"
      "\"CategoryType\"=dword:0000000d\r\n");
  const std::optional<RegistryKey> key = RegistryKey::OpenLocalMachine("K");
  ASSERT_TRUE(key.has_value());
  // A name set again keeps its first place and spelling; a section that names the key
  // again appends to it.
  const struct {
    const char* subkey;
    std::vector<std::string> names;
  } cases[] = {
      {"0000", {"ModuleID", "", "DeviceName", "BoardID", "CategoryType"}},
      {"0001", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // An empty path opens the key itself. K holds no values of its own here, since the sections
    // belong to its children.
    const std::optional<RegistryKey> subkey = key->OpenSubkey(c.subkey);
    ASSERT_TRUE(subkey.has_value()) << c.subkey;
    EXPECT_EQ(ValueNames(*subkey), c.names) << c.subkey;
  }
  const std::optional<RegistryValue> module = key->OpenSubkey("0000")->QueryValue("ModuleID", 100);
  ASSERT_TRUE(module.has_value());
  // "moduleid" addresses the same value as "ModuleID", so the later M-8 replaces M-7 while the
  // enumeration above still shows the first spelling.
  EXPECT_EQ(module->data, (std::vector<std::uint8_t>{'M', '-', '8', 0}));
}

TEST_F(RegistryKeyTest, ValueThatDoesNotFitIsRefused) {
  RegistryTree tree;
  tree.AddKey("K").SetString("DeviceName", "CAN000").SetDword("DeviceType", 20);
  WriteTree(tree);
  const std::optional<RegistryKey> key = RegistryKey::OpenLocalMachine("K");
  ASSERT_TRUE(key.has_value());
  struct Case {
    const char* name;
    std::size_t capacity;
    bool fits;
  };
  // "CAN000" needs 7 bytes, six characters and the terminating zero, so 7 just fits and 6 is
  // refused. A dword needs 4 whatever its number. The refusal looks the same to the caller as a
  // value that doesn't exist.
  const Case cases[] = {
      {"DeviceName", 7, true}, {"DeviceName", 6, false}, {"DeviceName", 0, false},
      {"DeviceType", 4, true}, {"DeviceType", 3, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key->QueryValue(c.name, c.capacity).has_value(), c.fits)
        << c.name << " in " << c.capacity;
  }
}

TEST_F(RegistryKeyTest, FileThatCannotServeKeysOpensNothing) {
  // No file at all.
  EXPECT_FALSE(RegistryKey::OpenLocalMachine("").has_value());
  EXPECT_FALSE(RegistryKey::OpenLocalMachine(kClassPath).has_value());
  // A directory in its place.
  std::filesystem::create_directory(path_);
  EXPECT_FALSE(RegistryKey::OpenLocalMachine("").has_value());
  // The directory has to go first, or WriteFile could not create a file under the same name.
  std::filesystem::remove(path_);
  // A file whose header is wrong loads no key.
  WriteFile(std::string("REGEDIT5\n[HKEY_LOCAL_MACHINE\\") + kClassPath + "]\n");
  EXPECT_FALSE(RegistryKey::OpenLocalMachine(kClassPath).has_value());
}

TEST_F(RegistryKeyTest, EveryOpenReadsTheFileAnew) {
  RegistryTree tree;
  tree.AddKey(kClassPath).AddKey("0000").SetString("DeviceName", "CAN000");
  WriteTree(tree);
  const std::optional<RegistryKey> before = RegistryKey::OpenLocalMachine(kClassPath);
  ASSERT_TRUE(before.has_value());

  // Adding a path that the tree already has reaches the existing key, so 0000 stays and 0001 joins
  // it.
  tree.AddKey(kClassPath).AddKey("0001").SetString("DeviceName", "NET000");
  WriteTree(tree);
  const std::optional<RegistryKey> after = RegistryKey::OpenLocalMachine(kClassPath);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(SubkeyNames(*after), (std::vector<std::string>{"0000", "0001"}));

  // A key opened earlier keeps reading the file as it was when opened.
  std::filesystem::remove(path_);
  EXPECT_EQ(SubkeyNames(*before), std::vector<std::string>{"0000"});
  // The earlier state covers subkeys as well: they can still be opened from the old key after the
  // file is gone.
  ASSERT_TRUE(before->OpenSubkey("0000").has_value());
  EXPECT_TRUE(before->OpenSubkey("0000")->QueryValue("DeviceName", 100).has_value());
}

}  // namespace
}  // namespace kodr::platform
