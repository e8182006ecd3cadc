// Result texts from kodr.dll's string resources, in the language that the resource
// loader picks, in the ANSI code page.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kodr.h"
#include "platform/files.h"
#include "platform/system.h"
#include "win32/expected_language.h"

namespace kodr::test {
namespace {

std::string Describe(std::uint32_t code) {
  char text[KODR_TEXT_BUFFER];
  EXPECT_EQ(CanGetErrorString(code, text), KODR_SUCCESS);
  return text;
}

std::string PublishedTexts() {
  static const int anchor = 0;
  const auto dir = platform::ModuleDirectory(&anchor);
  return platform::JoinPath(dir.value_or("."), "messages.tsv");
}

// messages.tsv holds the 70 published texts (code, English, Japanese) in UTF-8.
TEST(Messages, EveryPublishedCodeHasItsTextInTheLoadersLanguage) {
  std::ifstream in(PublishedTexts());
  ASSERT_TRUE(in) << PublishedTexts();
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    const auto a = line.find('\t');
    const auto b = line.find('\t', a + 1);
    ASSERT_NE(b, std::string::npos) << line;
    const auto code = static_cast<std::uint32_t>(std::stoul(line.substr(0, a)));
    const std::string en = line.substr(a + 1, b - a - 1);
    const std::string ja = line.substr(b + 1);
    const std::string text = Describe(code);
    EXPECT_EQ(text, platform::NativeText(ExpectJapanese() ? ja : en)) << code;
    EXPECT_LT(text.size(), KODR_TEXT_BUFFER);
    ++rows;
  }
  EXPECT_EQ(rows, 70);
}

TEST(Messages, JapaneseArrivesInCodePage932) {
  if (!ExpectJapanese()) GTEST_SKIP() << "an English run";
  EXPECT_EQ(Describe(0), "\x90\xb3\x8f\xed\x8f\x49\x97\xb9");  // 正常終了
}

TEST(Messages, CodesWithoutATextShowTheReservedText) {
  const std::string reserved = Describe(30000);
  EXPECT_FALSE(reserved.empty());
  for (std::uint32_t code : {5u, 6u, 12u, 22007u, 20203u, 30001u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Describe(code), reserved) << code;
  }
}

TEST(Messages, NullBufferIsRefused) {
  EXPECT_EQ(CanGetErrorString(0, nullptr), KODR_INVALID_BUFFER);
}

}  // namespace
}  // namespace kodr::test
