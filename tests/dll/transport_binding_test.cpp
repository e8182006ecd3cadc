// Binding the transport library by name, and the messages of a failed binding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dll/unit/transport.h"
#include "support/case_names.h"

namespace kodr::transport {
namespace {

// Each case gives BindTable one row naming a library, a function and a version, and checks the
// result, the target pointer and the message text. A row with an empty library name ends the
// table. A missing file and a missing function give different messages, in the language LANG
// selects. The last test calls the transport functions with nothing bound.
struct BindCase {
  const char* language;
  const char* library;
  const char* function;
  const char* version;
  bool bound;
  const char* message;
};

class BindingMessages : public ::testing::TestWithParam<BindCase> {};

TEST_P(BindingMessages, LastFailureIsKept) {
  const BindCase& c = GetParam();
  setenv("LANG", c.language, 1);
  // Starts as a non-null dummy that is never called, so a failed binding must clear it to pass.
  void* target = reinterpret_cast<void*>(1);
  // The version only completes the message: the same library and version bind RNX_Open but not
  // RNX_Close, and an empty version leaves out the update line.
  const BindRow rows[] = {{c.library, c.function, &target, c.version},
                          {"", nullptr, nullptr, nullptr}};
  Message message{};
  EXPECT_EQ(BindTable(rows, KODR_FAKE_TRANSPORT_DIR, message), c.bound);
  EXPECT_EQ(target != nullptr, c.bound);
  EXPECT_EQ(std::string(message.data()), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BindingMessages,
    ::testing::Values(BindCase{"C", "libfakernx.so", "RNX_Open", "1.00", true, ""},
                      BindCase{"C", "libnothere.so", "RNX_Open", "1.00", false,
                               "No file : libnothere.so\r\n"},
                      BindCase{"C", "libfakernx.so", "RNX_Close", "1.00", false,
                               "libfakernx.so is old verion library.\n Update for Ver.1.00"},
                      BindCase{"C", "libfakernx.so", "RNX_Close", "", false,
                               "libfakernx.so is old verion library."},
                      BindCase{"ja_JP.UTF-8", "libnothere.so", "RNX_Open", "1.00", false,
                               "ファイルがありません。<libnothere.so>\r\n"},
                      BindCase{"ja_JP.UTF-8", "libfakernx.so", "RNX_Close", "1.00", false,
                               "ライブラリ<libfakernx.so>が古いバージョンです。\n バージョン 1.00 "
                               "以上にアップデートしてください。"}),
    test::NamedBy([](const BindCase& c) {
      return std::string(c.language) + " " + c.library + " " + c.function + " " + c.version;
    }));

TEST(Binding, UnboundFunctionsAnswerLikeAMissingDevice) {
  // This test process has no transport library in its system directory.
  std::uint8_t byte = 0;
  EXPECT_EQ(Read(1, 0x50, {&byte, 1}), kNoDevice);
  EXPECT_EQ(Write(1, 0x50, {&byte, 1}), kNoDevice);
  EXPECT_EQ(Close(1), kNoDevice);
  const std::uint8_t head[24] = {};
  // Open returns a handle, so its failure is 0 and not the result code the other three give.
  EXPECT_EQ(Open(head, 5000), 0);
}

}  // namespace
}  // namespace kodr::transport
