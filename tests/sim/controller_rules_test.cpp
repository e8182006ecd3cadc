// The board controller's acceptance filter; its timing and message checks are driven
// through the driver requests in board_test.cpp.
#include <gtest/gtest.h>

#include "sim/board/controller_rules.h"

namespace kodr::sim::board {
namespace {

// The filter's three values are, in order, the bits that refuse kinds of frames, the id mask and
// the id code.
struct FilterCase {
  const char* name;
  AcceptanceFilter filter;
  std::uint32_t type;
  std::uint32_t id;
  bool accepted;
};

void PrintTo(const FilterCase& row, std::ostream* out) {
  *out << row.name;
}

class AcceptanceTest : public ::testing::TestWithParam<FilterCase> {};

// Sets just type and id, the two properties of a frame that these rows vary.
TEST_P(AcceptanceTest, Decides) {
  Frame f;
  f.type = GetParam().type;
  f.id = GetParam().id;
  EXPECT_EQ(Accepts(GetParam().filter, f), GetParam().accepted);
}

// An id passes when it equals the code on the masked bits: under mask 0x7F0 and code 0x120, 0x12F
// gives 0x120 and passes, 0x130 does not. The code is masked too, so 0xFF5 under 0x0F means 5 and
// lets 0x005 through. A mask of 0 lets every id pass. Bit 0x10 refuses type 0x01 but keeps 0x21,
// which has the 0x20 bit.
INSTANTIATE_TEST_SUITE_P(
    Board, AcceptanceTest,
    ::testing::Values(FilterCase{"DefaultAcceptsAll", {}, 0x21, 0x1FFFFFFF, true},
                      FilterCase{"ExcludeClassic", {0x01, 0, 0}, 0x01, 1, false},
                      FilterCase{"ExcludeClassicKeepsFd", {0x01, 0, 0}, 0x0A, 1, true},
                      FilterCase{"ExcludeFd", {0x02, 0, 0}, 0x02, 1, false},
                      FilterCase{"ExcludeRemote", {0x04, 0, 0}, 0x05, 1, false},
                      FilterCase{"ExcludeStandard", {0x10, 0, 0}, 0x01, 1, false},
                      FilterCase{"ExcludeStandardKeepsExtended", {0x10, 0, 0}, 0x21, 1, true},
                      FilterCase{"ExcludeExtended", {0x20, 0, 0}, 0x21, 1, false},
                      FilterCase{"IdMatches", {0, 0x7F0, 0x120}, 0x01, 0x12F, true},
                      FilterCase{"IdDiffers", {0, 0x7F0, 0x120}, 0x01, 0x130, false},
                      FilterCase{
                          "CodeBitsOutsideMaskIgnored", {0, 0x0F, 0xFF5}, 0x01, 0x005, true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kodr::sim::board
