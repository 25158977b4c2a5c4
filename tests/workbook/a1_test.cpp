/*
 * Pins how A1-style references turn into zero-based row and column pairs and back, and how a range
 * text becomes a list of cells. Tables give each input beside its expected result, with an empty
 * optional or an empty list for refused input. The two conversions are also checked against each
 * other, so a change to one must keep the other in step.
 */
#include <gtest/gtest.h>

#include "core/workbook/model.h"

namespace tavro::workbook {
namespace {

TEST(CellRefToCoords, ReadsReferencesAndRefusesTheRest) {
  struct Case {
    const char* ref;
    std::optional<CellCoords> want;
  };
  // CellCoords holds the row first, so "b3" is {2, 1}. Leading zeros in the row are dropped, yet
  // row 0 itself is refused. 18446744073709551616 is 2^64, one more than a uint64_t can hold.
  const Case cases[] = {
      {"A1", CellCoords{0, 0}},
      {"b3", CellCoords{2, 1}},
      {" $C$12 ", CellCoords{11, 2}},
      {"B$7", CellCoords{6, 1}},
      {"AA10", CellCoords{9, 26}},
      {"ZZ1", CellCoords{0, 701}},
      {"AAA1", CellCoords{0, 702}},
      {"A01", CellCoords{0, 0}},
      {"A00000000000000000000000001", CellCoords{0, 0}},
      {"\xC3\x9F"
       "1",
       CellCoords{0, 512}},  // sharp s upper-cases to SS
      {"A0", std::nullopt},
      {"A", std::nullopt},
      {"1", std::nullopt},
      {"1A", std::nullopt},
      {"A1B", std::nullopt},
      {"A 1", std::nullopt},
      {"A-1", std::nullopt},
      {"A+1", std::nullopt},
      {"", std::nullopt},
      {"Sheet1!A1", std::nullopt},
      {"A18446744073709551616", std::nullopt},
      {"AAAAAAAAAAAAAAAAAAAA1", std::nullopt},  // column past 64 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cell_ref_to_coords(c.ref), c.want) << c.ref;
  }
}

TEST(CoordsToCellRef, WritesCanonicalForm) {
  struct Case {
    uint64_t row, col;
    const char* want;
  };
  const Case cases[] = {{0, 0, "A1"},
                        {9, 26, "AA10"},
                        {0, 701, "ZZ1"},
                        {0, 702, "AAA1"},
                        {1048575, 16383, "XFD1048576"}};
  for (const auto& c : cases) EXPECT_EQ(coords_to_cell_ref(c.row, c.col), c.want);
  EXPECT_EQ(col_index_to_letter(0), "A");
  EXPECT_EQ(col_index_to_letter(25), "Z");
  EXPECT_EQ(col_index_to_letter(26), "AA");
  EXPECT_EQ(col_index_to_letter(52), "BA");
  // 25 and 26 sit on either side of the step from Z to AA, and 701 and 702 on either side of ZZ to
  // AAA, where an off-by-one would show.
  for (uint64_t col : {0ull, 25ull, 26ull, 701ull, 702ull, 16383ull, 123456789ull}) {
    EXPECT_EQ(cell_ref_to_coords(coords_to_cell_ref(7, col)), (CellCoords{7, col}));
  }
}

TEST(ExpandRange, ListsRectanglesRowByRow) {
  using V = std::vector<std::string>;
  struct Case {
    const char* range;
    V want;
  };
  // Without a colon the text is trimmed and upper-cased but keeps its dollar signs, while a real
  // range drops them. Empty text gives one empty string, not an empty list.
  const Case cases[] = {
      {"A1:B2", {"A1", "B1", "A2", "B2"}},
      {"B2:A1", {"A1", "B1", "A2", "B2"}},
      {"a1:a3", {"A1", "A2", "A3"}},
      {"$A$1:$B$1", {"A1", "B1"}},
      {"C5:C5", {"C5"}},
      {"C5", {"C5"}},
      {" c5 ", {"C5"}},
      {"$c$5", {"$C$5"}},
      {"A1:", {}},
      {":", {}},
      {"Sheet1!A1:B2", {}},
      {"A1:B2:C3", {"A1:B2:C3"}},
      {"", {""}},
      // Too large to list: nothing rather than billions of texts.
      {"A1:XFD1048576", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_range(c.range), c.want) << c.range;
  // The range still parses; listing it is what is refused. Its count is 2^34, too large for 32
  // bits.
  auto r = parse_cell_range("A1:XFD1048576");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cell_count(), uint64_t{16384} * 1048576);
}

}  // namespace
}  // namespace tavro::workbook
