// The binder against a missing library, a library that lacks a function and the real one.
#include <gtest/gtest.h>

#include "diag/binder.h"

namespace kodr::diag {
namespace {

using platform::Language;

bool AnyBound(const DeviceApi& api) {
  return api.init || api.exit || api.resetDevice || api.queryDeviceName ||
         api.getCurrentDeviceInfo || api.getCurrentDeviceStrings;
}

TEST(Binder, MissingLibraryIsReportedByItsNameInEitherLanguage) {
  const std::vector<std::string> nowhere{"/nonexistent/libkodr.so", "/also/not/here/libkodr.so"};
  const Binding english = BindDeviceApi(nowhere, "libkodr.so", Language::kEnglish);
  EXPECT_FALSE(english.complete);
  EXPECT_FALSE(AnyBound(english.api));
  EXPECT_EQ(english.message, "No file : libkodr.so");
  EXPECT_EQ(BindDeviceApi(nowhere, "libkodr.so", Language::kJapanese).message,
            "ファイルがありません。<libkodr.so>");
}

TEST(Binder, MissingFunctionIsReportedWithTheVersionThatBroughtIt) {
  const std::vector<std::string> old{KODR_OLD_LIBRARY};
  const Binding english = BindDeviceApi(old, "libkodr.so", Language::kEnglish);
  EXPECT_FALSE(english.complete);
  EXPECT_EQ(english.message,
            "Function <CanGetCurrentDeviceStrings> is not included in DLL file <libkodr.so>\n"
            "This function is supported from Ver.1.10");
  // The five functions the old library has are bound all the same.
  EXPECT_NE(english.api.init, nullptr);
  EXPECT_NE(english.api.getCurrentDeviceInfo, nullptr);
  EXPECT_EQ(english.api.getCurrentDeviceStrings, nullptr);

  EXPECT_EQ(BindDeviceApi(old, "libkodr.so", Language::kJapanese).message,
            "ライブラリ<libkodr.so>に関数<CanGetCurrentDeviceStrings>がありません。\n"
            "この関数はバージョン 1.10 からサポートされています。");
}

TEST(Binder, TheFirstCandidateThatLoadsIsBoundCompletely) {
  const Binding binding = BindDeviceApi({"/nonexistent/libkodr.so", KODR_LIBRARY, KODR_OLD_LIBRARY},
                                        "libkodr.so", Language::kEnglish);
  EXPECT_TRUE(binding.complete) << binding.message;
  EXPECT_TRUE(binding.message.empty());
  EXPECT_NE(binding.api.getCurrentDeviceStrings, nullptr);
  // The bound library tells where its system directory is, unless KODR_SYSTEM_DIR does.
  if (!platform::Environment("KODR_SYSTEM_DIR")) {
    EXPECT_EQ(SystemDirectory(binding), std::string(KODR_LIB_DIR));
  }
}

}  // namespace
}  // namespace kodr::diag
