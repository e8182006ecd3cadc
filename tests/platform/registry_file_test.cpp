/*
 * Feeds registry export text to ParseRegistryFile and checks both halves of its result: the key
 * tree and the diagnostics with their line numbers. WriteRegistryFile is checked by parsing its
 * output back and comparing the two trees. Small helpers flatten a result into vectors of names or
 * line numbers, so one assertion covers content, count and order together. Values are compared as
 * a type plus raw bytes, in the form the tree stores them. The tests share constant text and no
 * mutable state, so they can run in any order.
 */
#include "platform/registry_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kodr::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The view's length decides how much is copied, so embedded NULs survive. Bytes above 0x7F keep
// their bit pattern in the conversion to unsigned, which leaves UTF-8 text intact.
Bytes ToBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

RegistryParseResult Parse(std::string_view text) {
  return ParseRegistryFile(ToBytes(text));
}

// A file in UTF-16LE with its byte order mark, as regedit exports it.
Bytes Utf16File(std::u16string_view text) {
  // The mark FF FE comes first, then each unit with its low byte first: U+30DC becomes DC 30.
  // Characters outside the basic plane are already surrogate pairs in the input and need no
  // special care.
  Bytes bytes{0xFF, 0xFE};
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

std::vector<std::size_t> DiagnosticLines(const RegistryParseResult& result) {
  std::vector<std::size_t> lines;
  for (const RegistryDiagnostic& d : result.diagnostics) lines.push_back(d.line);
  return lines;
}

std::vector<std::string> SubkeyNames(const RegistryTreeNode& key) {
  std::vector<std::string> names;
  for (const auto& subkey : key.subkeys()) names.push_back(subkey->name());
  return names;
}

std::vector<std::string> ValueNames(const RegistryTreeNode& key) {
  std::vector<std::string> names;
  for (const RegistryNamedValue& value : key.values()) names.push_back(value.name);
  return names;
}

// The data of a string value: the text and its terminating NUL.
Bytes Sz(std::string_view text) {
  Bytes bytes = ToBytes(text);
  // Sz("AB") gives 41 42 00; an empty text still gives one NUL byte.
  bytes.push_back(0);
  return bytes;
}

// A failed ASSERT leaves this helper but not the calling test. The null check lets callers pass
// the result of FindKey straight in: a missing key is a recorded failure, not a crash.
void ExpectValue(const RegistryTreeNode* key, std::string_view name, RegistryType type,
                 const Bytes& data) {
  ASSERT_NE(key, nullptr);
  const RegistryValue* value = key->FindValue(name);
  ASSERT_NE(value, nullptr) << name;
  EXPECT_EQ(value->type, type) << name;
  EXPECT_EQ(value->data, data) << name;
}

// The path starts below the hive, because the root of the tree stands for HKEY_LOCAL_MACHINE
// itself.
constexpr std::string_view kClassPath =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{78A1C343-4539-11D3-B88D-00C04FAD5171}";

// This text is also the starting point for half of the rounds in SurvivesDamagedInput, so a change
// here changes the damaged files tried there.
constexpr std::string_view kDeviceClassFile =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
    "{78A1C343-4539-11D3-B88D-00C04FAD5171}]\r\n"
    "@=\"CAN devices\"\r\n"
    "\"Class\"=\"CanBus\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
    "{78A1C343-4539-11D3-B88D-00C04FAD5171}\\0000]\r\n"
    "\"CategoryType\"=dword:0000000d\r\n"
    "\"DriverDesc\"=\"CAN PB-200\"\r\n"
    "\"SymbolicName\"=\"\\\\??\\\\ROOT#CAN#0000#{guid}\"\r\n"
    "\"DeviceID\"=\"1\"\r\n"
    "\"DeviceType\"=dword:00000001\r\n"
    "\"DeviceName\"=\"CAN000\"\r\n"
    "\"Properties\"=hex:01,02,0a,ff\r\n"
    "\r\n"
    "; a network unit\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
    "{78A1C343-4539-11D3-B88D-00C04FAD5171}\\0001]\r\n"
    "\"CategoryType\"=dword:0000000d\r\n"
    "\"DriverDesc\"=\"CAN KL-480\"\r\n"
    "\"DeviceID\"=\"2\"\r\n"
    "\"DeviceType\"=dword:00000014\r\n"
    "\"DeviceName\"=\"NET000\"\r\n"
    "\"IPAddress\"=dword:C0A80164\r\n"
    "\"Port\"=dword:5000\r\n"
    "\"Net_ProductID\"=hex(b):01,00,00,00,00,00,00,00\r\n"
    "\"Search\"=hex(7):41,00,00,00,42,00,00,00,00,00\r\n"
    "\"Path\"=hex(2):25,00,53,00,25,00,00,00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
    "{78A1C343-4539-11D3-B88D-00C04FAD5171}\\Properties]\r\n"
    "\"Security\"=hex:01,00,\\\r\n"
    "  04,80\r\n";

TEST(RegistryFile, ReadsDeviceClassExport) {
  const RegistryParseResult result = Parse(kDeviceClassFile);
  EXPECT_TRUE(result.diagnostics.empty());

  const RegistryTreeNode* cls = result.tree.FindKey(kClassPath);
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(SubkeyNames(*cls), (std::vector<std::string>{"0000", "0001", "Properties"}));
  ExpectValue(cls, "", RegistryType::kString, Sz("CAN devices"));

  const RegistryTreeNode* board = cls->FindKey("0000");
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(ValueNames(*board),
            (std::vector<std::string>{"CategoryType", "DriverDesc", "SymbolicName", "DeviceID",
                                      "DeviceType", "DeviceName", "Properties"}));
  // A dword is written as a number but stored low byte first: 0000000d becomes 0d 00 00 00.
  ExpectValue(board, "CategoryType", RegistryType::kDword, {0x0d, 0, 0, 0});
  // The C++ literals escape once more than the file does. The file holds two backslashes before
  // the question marks, and the parsed value holds one.
  ExpectValue(board, "SymbolicName", RegistryType::kString, Sz("\\??\\ROOT#CAN#0000#{guid}"));
  ExpectValue(board, "Properties", RegistryType::kBinary, {0x01, 0x02, 0x0a, 0xff});

  const RegistryTreeNode* unit = cls->FindKey("0001");
  ExpectValue(unit, "IPAddress", RegistryType::kDword, {0x64, 0x01, 0xa8, 0xc0});
  // The file gives four digits, dword:5000. They are read as hexadecimal and padded to 0x00005000,
  // not taken as decimal 5000.
  ExpectValue(unit, "Port", RegistryType::kDword, {0x00, 0x50, 0, 0});
  ExpectValue(unit, "Net_ProductID", RegistryType::kQword, {1, 0, 0, 0, 0, 0, 0, 0});
  // The ten bytes in the file are five UTF-16 units, A, 0, B, 0, 0. In the tree each becomes one
  // byte, so both the separators and the final empty string remain.
  ExpectValue(unit, "Search", RegistryType::kMultiString, {'A', 0, 'B', 0, 0});
  ExpectValue(unit, "Path", RegistryType::kExpandString, Sz("%S%"));

  // Key and value are asked for in lower case although the file spells them with capitals. The
  // data comes from two physical lines joined at the trailing backslash.
  ExpectValue(cls->FindKey("properties"), "security", RegistryType::kBinary, {1, 0, 4, 0x80});
}

// loads tells whether key K must exist after the parse; it also selects which diagnostics are
// expected.
struct HeaderCase {
  const char* label;
  std::string file;
  bool loads;
};

TEST(RegistryFile, HeaderDecidesWhetherAnythingLoads) {
  const std::string body = "[HKLM\\K]\n\"V\"=\"x\"\n";
  const HeaderCase cases[] = {
      {"version 5", "Windows Registry Editor Version 5.00\n\n" + body, true},
      {"version 5 with CRLF", "Windows Registry Editor Version 5.00\r\n\r\n" + body, true},
      {"REGEDIT4", "REGEDIT4\n\n" + body, true},
      {"UTF-8 byte order mark", "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n" + body, true},
      {"unknown version", "Windows Registry Editor Version 4.00\n" + body, false},
      {"no header", body, false},
      {"header on line 2", "\nWindows Registry Editor Version 5.00\n" + body, false},
      {"empty file", "", false},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.label);
    const RegistryParseResult result = Parse(c.file);
    EXPECT_EQ(result.tree.FindKey("K") != nullptr, c.loads);
    if (c.loads) {
      EXPECT_TRUE(result.diagnostics.empty());
    } else {
      EXPECT_EQ(DiagnosticLines(result), std::vector<std::size_t>{1});
      EXPECT_TRUE(result.tree.root().subkeys().empty());
    }
  }
}

TEST(RegistryFile, ReadsUtf16ExportAndConvertsItsTextToUtf8) {
  // "Ü" is U+00DC (dc,00 in UTF-16LE); "ボ" is U+30DC (dc,30).
  const Bytes file = Utf16File(
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\Gerät]\r\n"
      u"\"Name\"=\"ボード\"\r\n"
      u"\"Multi\"=hex(7):dc,00,00,00,dc,30,00,00,00,00\r\n"
      u"\"Number\"=dword:0000000d\r\n"
      u"\"Bad\"=dword:xyz\r\n");
  const RegistryParseResult result = ParseRegistryFile(file);
  EXPECT_EQ(DiagnosticLines(result), std::vector<std::size_t>{7});
  const RegistryTreeNode* key = result.tree.FindKey("Gerät");
  ExpectValue(key, "Name", RegistryType::kString, Sz("ボード"));
  // The units 00DC, 0, 30DC, 0, 0 turn into UTF-8 one character at a time: C3 9C, 0, E3 83 9C, 0,
  // 0. Ten bytes in the file thus become eight in the tree.
  ExpectValue(key, "Multi", RegistryType::kMultiString, {0xC3, 0x9C, 0, 0xE3, 0x83, 0x9C, 0, 0});
  ExpectValue(key, "Number", RegistryType::kDword, {0x0d, 0, 0, 0});
}

TEST(RegistryFile, TextInHexFormFollowsTheFileVersion) {
  // Version 5.00 files hold registry text as UTF-16LE; REGEDIT4 files as 8-bit bytes.
  const std::string body = "[HKLM\\K]\n\"V\"=hex(2):41,00,42,00,00,00\n";
  // The parse result is a temporary that lives until the end of this statement, which is long
  // enough for the key pointer passed to ExpectValue. The pointer must not be kept beyond it.
  ExpectValue(Parse("Windows Registry Editor Version 5.00\n" + body).tree.FindKey("K"), "V",
              RegistryType::kExpandString, Sz("AB"));
  // The same six bytes are taken as they stand here, so the zero bytes stay in the data instead of
  // pairing up with the letters.
  ExpectValue(Parse("REGEDIT4\n" + body).tree.FindKey("K"), "V", RegistryType::kExpandString,
              {'A', 0, 'B', 0, 0, 0});
}

TEST(RegistryFile, KeysEnumerateInWindowsOrderAndMergeRegardlessOfCase) {
  const RegistryParseResult result = Parse(
      "Windows Registry Editor Version 5.00\n"
      "[HKLM\\K\\0010]\n"
      "[HKLM\\K\\0002]\n"
      "[HKLM\\K\\a]\n"
      "\"V1\"=\"1\"\n"
      "\"V2\"=\"2\"\n"
      "[HKLM\\K\\_x]\n"
      "[HKEY_LOCAL_MACHINE\\k\\A]\n"
      "\"v1\"=dword:00000003\n"
      "[HKLM\\K\\B]\n");
  EXPECT_TRUE(result.diagnostics.empty());
  const RegistryTreeNode* key = result.tree.FindKey("K");
  ASSERT_NE(key, nullptr);
  // Letters compare as upper case, so '_' (0x5F) sorts after them.
  EXPECT_EQ(SubkeyNames(*key), (std::vector<std::string>{"0002", "0010", "a", "B", "_x"}));
  // A repeated value keeps its place and first spelling and takes the new data.
  const RegistryTreeNode* a = key->FindKey("A");
  EXPECT_EQ(ValueNames(*a), (std::vector<std::string>{"V1", "V2"}));
  // The repeat replaces the type along with the data: V1 began as the string "1" and ends as a
  // dword.
  ExpectValue(a, "V1", RegistryType::kDword, {3, 0, 0, 0});
}

TEST(RegistryFile, MalformedValueLineIsReportedAndTheRestLoads) {
  // Each entry breaks one rule, for example an unescaped backslash before d, nine digits in a
  // dword, or hex(2) data of three bytes, which is no whole number of UTF-16 units. The entry
  // ending in a comma and a backslash asks for a continuation, yet the line after it is a value of
  // its own and must not be swallowed.
  const char* const bad_lines[] = {
      "\"Name=\"x\"",
      "\"Name\"=\"x",
      "\"Name\"=\"C:\\dir\"",
      "\"Name\"=\"x\" y",
      "\"Name\"",
      "\"Name\"=",
      "\"Name\"=text",
      "\"Name\"=-",
      "\"Name\"=dword:123456789",
      "\"Name\"=dword:0000000g",
      "\"Name\"=dword:",
      "\"Name\"=hex:01,zz,03",
      "\"Name\"=hex:01,,03",
      "\"Name\"=hex:01,02,",
      "\"Name\"=hex:123",
      "\"Name\"=hex(x):01",
      "\"Name\"=hex(2:01",
      "\"Name\"=hex(2)01",
      "\"Name\"=hex(2):41,00,42",
      "\"Name\"=hex:01,\\",
      "garbage",
  };
  for (const char* bad : bad_lines) {
    SCOPED_TRACE(bad);
    const RegistryParseResult result = Parse(std::string("Windows Registry Editor Version 5.00\n"
                                                         "\n"
                                                         "[HKEY_LOCAL_MACHINE\\K]\n"
                                                         "\"Before\"=\"1\"\n") +
                                             bad + "\n\"After\"=\"2\"\n");
    // The bad line is the fifth, after the header, a blank line, the section and Before. One
    // report is allowed, so the parser must not complain again while recovering.
    EXPECT_EQ(DiagnosticLines(result), std::vector<std::size_t>{5});
    const RegistryTreeNode* key = result.tree.FindKey("K");
    ASSERT_NE(key, nullptr);
    // Name must be absent altogether: a bad line leaves no partly read value behind.
    EXPECT_EQ(ValueNames(*key), (std::vector<std::string>{"Before", "After"}));
  }
}

TEST(RegistryFile, SectionProblemsAreReportedWithTheirLines) {
  // A key name of 256 characters is too long, and the whole section is refused instead of the name
  // being cut.
  const std::string too_long_section = "[HKEY_LOCAL_MACHINE\\" + std::string(256, 'x') + "]\n";
  const RegistryParseResult result = Parse(
      "Windows Registry Editor Version 5.00\n"  // 1
      "\"Early\"=\"x\"\n"                       // 2: before any section
      "[HKEY_LOCAL_MACHINE\\Good]\n"            // 3
      "\"A\"=\"1\"\n"                           // 4
      "[-HKEY_LOCAL_MACHINE\\Gone]\n"           // 5: deletion
      "\"Lost\"=\"1\"\n"                        // 6
      "[HKEY_CURRENT_USER\\Other]\n"            // 7: other hive, silently ignored
      "\"Lost\"=\"2\"\n"                        // 8
      "[HKEY_LOCAL_MACHINE\\Bad\\\\Empty]\n"    // 9: empty key name
      "\"Lost\"=\"3\"\n"                        // 10
      "[HKEY_LOCAL_MACHINE\\Unclosed\n"         // 11
      "\"Lost\"=\"4\"\n"                        // 12
      "[HKLM\\Good]\n"                          // 13
      "\"B\"=\"2\"\n" +                         // 14
      too_long_section +                        // 15
      "\"Lost\"=\"5\"\n");                      // 16
  EXPECT_EQ(DiagnosticLines(result), (std::vector<std::size_t>{2, 5, 9, 11, 15}));
  EXPECT_EQ(SubkeyNames(result.tree.root()), std::vector<std::string>{"Good"});
  EXPECT_EQ(ValueNames(*result.tree.FindKey("Good")), (std::vector<std::string>{"A", "B"}));
}

TEST(RegistryFile, HexListsContinueOverLinesAndLineNumbersStayPhysical) {
  const RegistryParseResult result = Parse(
      "Windows Registry Editor Version 5.00\n"  // 1
      "\n"                                      // 2
      "[HKLM\\K]\n"                             // 3
      "\"Long\"=hex:00,01,02,\\\n"              // 4
      "  03,04,\\\n"                            // 5
      "  05\n"                                  // 6
      "\"Empty\"=hex:\\\n"                      // 7
      "  \n"                                    // 8: blank, so the list never continues
      "\"Next\"=dword:00000001\n"               // 9
      "\"Bad\"=hex:01,\\\n"                     // 10
      "  zz,02,\\\n"                            // 11: the bad byte
      "  03\n"                                  // 12
      "\"Last\"=\"x\"\n"                        // 13
      "stray\n");                               // 14
  EXPECT_EQ(DiagnosticLines(result), (std::vector<std::size_t>{7, 11, 14}));
  const RegistryTreeNode* key = result.tree.FindKey("K");
  EXPECT_EQ(ValueNames(*key), (std::vector<std::string>{"Long", "Next", "Last"}));
  ExpectValue(key, "Long", RegistryType::kBinary, {0, 1, 2, 3, 4, 5});
}

TEST(RegistryFile, KeyDepthIsBounded) {
  std::string path;
  // This builds 512 levels below the hive, the deepest path accepted; the second parse adds one
  // more and is refused at its section line.
  for (int i = 0; i < 512; ++i) path += "\\k";
  const std::string header = "Windows Registry Editor Version 5.00\n";
  EXPECT_TRUE(Parse(header + "[HKLM" + path + "]\n").diagnostics.empty());
  EXPECT_EQ(DiagnosticLines(Parse(header + "[HKLM" + path + "\\k]\n")),
            std::vector<std::size_t>{2});
}

// Damaged files never crash or hang the parser, and every report names a line of the file.
TEST(RegistryFile, SurvivesDamagedInput) {
  // The fixed seed makes a failing round repeatable, as the standard fixes the output of mt19937
  // for a given seed.
  std::mt19937 random(20240517);
  const Bytes original = ToBytes(kDeviceClassFile);
  const Bytes utf16 =
      Utf16File(u"Windows Registry Editor Version 5.00\r\n[HKLM\\K]\r\n\"V\"=\"x\"");
  for (int round = 0; round < 3000; ++round) {
    // Each round copies an undamaged sample, so damage does not pile up between rounds. Even
    // rounds take the 8-bit text and odd rounds the UTF-16 one.
    Bytes bytes = round % 2 == 0 ? original : utf16;
    const int edits = 1 + static_cast<int>(random() % 8);
    // An erase or a cut can leave nothing, and the modulo below would then divide by zero, so the
    // edits stop at an empty buffer.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const std::size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0:
          bytes[at] = static_cast<std::uint8_t>(random());
          break;
        case 1:
          // The literal holds exactly eight characters, matching the modulo, so its terminating
          // NUL is not picked. They are the characters that shape the syntax. In the UTF-16 sample
          // one inserted byte also shifts the pairing of all bytes after it.
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       static_cast<std::uint8_t>("\\\",:[]\n\r"[random() % 8]));
          break;
        case 2:
          bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        default:
          // The position is below the size, so this always shortens the buffer, down to nothing
          // when it is 0.
          bytes.resize(at);
          break;
      }
    }
    const RegistryParseResult result = ParseRegistryFile(bytes);
    // Every line break of the decoded text comes from a 0x0A byte.
    const std::size_t max_line =
        static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n') + 1);
    // The bound may be generous but is not too small: in UTF-16 a 0x0A byte can be half of another
    // character, which raises the count without adding a line. The 1 added covers a last line
    // without a break.
    for (const RegistryDiagnostic& d : result.diagnostics) {
      ASSERT_GE(d.line, 1u);
      ASSERT_LE(d.line, max_line);
      ASSERT_FALSE(d.message.empty());
    }
  }
}

// Compares position by position, so a changed order counts as a difference, as does a changed
// spelling. The sizes are asserted before each loop because the index from a is also used on b.
// The traces of the nested calls add up to the path of the key that differs.
void ExpectSameTree(const RegistryTreeNode& a, const RegistryTreeNode& b) {
  SCOPED_TRACE(a.name());
  EXPECT_EQ(a.name(), b.name());
  ASSERT_EQ(a.values().size(), b.values().size());
  for (std::size_t i = 0; i < a.values().size(); ++i) {
    EXPECT_EQ(a.values()[i].name, b.values()[i].name);
    EXPECT_EQ(a.values()[i].value.type, b.values()[i].value.type) << a.values()[i].name;
    EXPECT_EQ(a.values()[i].value.data, b.values()[i].value.data) << a.values()[i].name;
  }
  ASSERT_EQ(a.subkeys().size(), b.subkeys().size());
  for (std::size_t i = 0; i < a.subkeys().size(); ++i) {
    ExpectSameTree(*a.subkeys()[i], *b.subkeys()[i]);
  }
}

TEST(RegistryFile, WriterOutputReadsBackUnchanged) {
  RegistryTree tree;
  tree.root().SetString("AtRoot", "r");
  // A hundred bytes need about three characters each in a hex list, some 300 in all, so the writer
  // has to split this value over several lines to meet the width checked below.
  Bytes counting(100);
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
  // The setters chain on the key just added. Several values have data that does not suit their
  // type: a string with no NUL, a dword of two bytes, a string with line breaks. They must still
  // come back with the same type and bytes.
  tree.AddKey("SYSTEM\\Class\\0001")
      .SetString("", "default")
      .SetString("Quoted", "say \"hi\" in C:\\dir\\")
      .SetString("Japanese", "ボード")
      .SetDword("Dword", 0xdeadbeef)
      .SetBinary("Long", counting)
      .SetBinary("Empty", {})
      .SetValue("Expand", {RegistryType::kExpandString, Sz("%SystemRoot%\\x")})
      .SetValue("Multi", {RegistryType::kMultiString, {'a', 0, 'b', 0, 0}})
      .SetValue("Qword", {RegistryType::kQword, {1, 2, 3, 4, 5, 6, 7, 8}})
      .SetValue("TwoLines", {RegistryType::kString, Sz("one\r\ntwo")})
      .SetValue("Unterminated", {RegistryType::kString, {'a', 'b'}})
      .SetValue("ShortDword", {RegistryType::kDword, {1, 2}})
      .SetValue("None", {RegistryType::kNone, {}})
      .SetValue("Custom", {static_cast<RegistryType>(0x12345678), {9}});
  // Added after 0001 but expected before it in the text, which shows that the output follows key
  // order and not the order of insertion.
  tree.AddKey("SYSTEM\\Class\\0000").SetDword("CategoryType", 13);
  // A key with no values and no subkeys must still get a section, or it would be lost on reading
  // back.
  tree.AddKey("SYSTEM\\Empty");

  const std::string text = WriteRegistryFile(tree);
  const RegistryParseResult result = ParseRegistryFile(ToBytes(text));
  EXPECT_EQ(DiagnosticLines(result), std::vector<std::size_t>{});
  ExpectSameTree(tree.root(), result.tree.root());

  // The forms that a human or regedit reads.
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE]\r\n", 0),
            0u);
  for (const char* line : {"\"Quoted\"=\"say \\\"hi\\\" in C:\\\\dir\\\\\"\r\n",
                           "\"Dword\"=dword:deadbeef\r\n", "@=\"default\"\r\n",
                           "[HKEY_LOCAL_MACHINE\\SYSTEM\\Class\\0000]\r\n"
                           "\"CategoryType\"=dword:0000000d\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\SYSTEM\\Class\\0001]\r\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  for (std::size_t start = 0, end = 0; start < text.size(); start = end + 2) {
    end = text.find("\r\n", start);
    // This requires a CRLF after the last line too. It also keeps the loop finite: with npos, end
    // + 2 would wrap round to 1 and the walk would begin again.
    ASSERT_NE(end, std::string::npos);
    // The width leaves out the CRLF, so a line may hold 80 characters before its break.
    EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
  }
}

}  // namespace
}  // namespace kodr::platform
