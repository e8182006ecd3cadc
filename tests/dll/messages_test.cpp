// Result texts, byte for byte, in both languages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kodr.h"
#include "support/case_names.h"
#include "support/published_texts.h"

namespace {

// The tests set the language variables of the environment, ask CanGetErrorString for a code's text
// through this helper, and compare the bytes. The library reads the environment at each call, so a
// change takes effect at once. The environment belongs to the whole process, so what one test sets
// stays for the next unless it is set again or removed.
std::string Describe(std::uint32_t code) {
  char text[KODR_TEXT_BUFFER];
  EXPECT_EQ(CanGetErrorString(code, text), KODR_SUCCESS);
  return text;
}

class MessagesTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // LC_ALL goes before LANG, so a value inherited from the shell could hide the parameter.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", GetParam(), 1);
  }
  bool Japanese() const { return std::string(GetParam()).rfind("ja", 0) == 0; }
};

TEST_P(MessagesTest, EveryPublishedCodeHasItsText) {
  const auto rows = kodr::test::ReadPublishedTexts(KODR_MESSAGES_TSV);
  ASSERT_TRUE(rows);
  for (const kodr::test::PublishedText& row : *rows) {
    EXPECT_EQ(Describe(row.code), Japanese() ? row.japanese : row.english) << row.code;
  }
  // Without the count, a table that was read short would still pass the loop.
  EXPECT_EQ(rows->size(), 70u);
}

TEST_P(MessagesTest, CodesWithoutATextShowTheReservedText) {
  const std::string reserved = Describe(30000);
  for (std::uint32_t code : {5u, 6u, 12u, 22007u, 20203u, 30001u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Describe(code), reserved) << code;
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, MessagesTest,
                         ::testing::Values("C", "en_US.UTF-8", "ja_JP.UTF-8", "ja"),
                         kodr::test::NamedBy([](const char* language) { return language; }));

// These texts are compared exactly, spelling included, so correcting a word in the message table
// fails here.
TEST(Messages, SpecifiedTextsAreKeptAsTheyAre) {
  setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_EQ(Describe(0), "Normality completion.");
  EXPECT_EQ(Describe(10016),
            "The device yor are trying to access dose not match the registered device "
            "information");
  EXPECT_EQ(Describe(10016).size(), 84u);
  EXPECT_EQ(Describe(11),
            "Initialization failed because the file version of kodr.dll is not same as kodr.sys.");
  EXPECT_EQ(Describe(10100), "Invalid data buffer address.");
  EXPECT_EQ(Describe(30000), "Reserved error code which isn't being used at present");
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  EXPECT_EQ(Describe(0), "正常終了");
  unsetenv("LC_ALL");
}

TEST(Messages, NullBufferIsRefusedWhateverTheCode) {
  EXPECT_EQ(CanGetErrorString(0, nullptr), KODR_INVALID_BUFFER);
  EXPECT_EQ(CanGetErrorString(10100, nullptr), KODR_INVALID_BUFFER);
}

// The size counts bytes, not characters, and must stay strictly below the buffer size to leave
// room for the closing zero.
TEST(Messages, TextsFitTheBufferEverywhere) {
  for (const char* lang : {"C", "ja_JP.UTF-8"}) {
    setenv("LANG", lang, 1);
#define KODR_EXPECT_FITS(code, name, en, ja) EXPECT_LT(Describe(code).size(), KODR_TEXT_BUFFER);
    KODR_RESULT_MAP(KODR_EXPECT_FITS)
#undef KODR_EXPECT_FITS
  }
}

}  // namespace
