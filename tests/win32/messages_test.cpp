// Result texts from kodr.dll's string resources, in the language that the resource
// loader picks, in the ANSI code page.
#include <gtest/gtest.h>

#include <string>

#include "kodr.h"
#include "platform/files.h"
#include "platform/system.h"
#include "support/published_texts.h"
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
  const auto rows = kodr::test::ReadPublishedTexts(PublishedTexts());
  ASSERT_TRUE(rows) << PublishedTexts();
  for (const kodr::test::PublishedText& row : *rows) {
    const std::string text = Describe(row.code);
    EXPECT_EQ(text, platform::NativeText(ExpectJapanese() ? row.japanese : row.english))
        << row.code;
    EXPECT_LT(text.size(), KODR_TEXT_BUFFER);
  }
  EXPECT_EQ(rows->size(), 70u);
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
