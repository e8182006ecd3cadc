// Parameterised cases named by what they hold. Left to itself gtest names a case it
// cannot print by its bytes, pointers included, so a name copied from a failing log
// would match nothing in the next build.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace kodr::test {

// `text` with every character other than a letter or a digit turned into an underscore,
// as a test name may hold; "empty" for nothing. One underscore for each keeps texts that
// differ only in their punctuation apart.
inline std::string CaseName(std::string_view text) {
  if (text.empty()) return "empty";
  std::string name(text);
  for (char& c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  }
  return name;
}

// A name generator for INSTANTIATE_TEST_SUITE_P: `describe` turns a case into text.
template <typename Describe>
auto NamedBy(Describe describe) {
  return [describe](const auto& info) { return CaseName(describe(info.param)); };
}

}  // namespace kodr::test
