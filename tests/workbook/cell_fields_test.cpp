// The compact optional fields of a cell behave as the std::optional types
// they stand for, in comparisons and in JSON.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "core/workbook/model.h"

namespace tavro::workbook {
namespace {

TEST(CellFields, NumberKeepsEveryDoubleAndAbsence) {
  // The last value is a NaN with payload bits of its own, so a field that marked absence by
  // testing for just any NaN would wrongly report it as missing.
  const double values[] = {0.0,
                           -0.0,
                           1.5,
                           -1e308,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::infinity(),
                           std::bit_cast<double>(uint64_t{0x7FF4'DEAD'BEEF'0001})};
  for (double x : values) {
    OptionalNumber n = x;
    ASSERT_TRUE(n.has_value()) << x;
    // A NaN is unequal to itself, so it is only checked for being a NaN. The others are compared
    // by their bits, because 0.0 == -0.0 would hide a lost sign.
    if (std::isnan(x)) {
      EXPECT_TRUE(std::isnan(*n));
    } else {
      EXPECT_EQ(std::bit_cast<uint64_t>(*n), std::bit_cast<uint64_t>(x));
    }
  }
  OptionalNumber none;
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(none, std::optional<double>());
  // Absence must not compare equal to zero, or an empty cell would pass for one holding 0.
  EXPECT_FALSE(none == 0.0);
  EXPECT_EQ(OptionalNumber(2.0), std::optional<double>(2.0));
  EXPECT_EQ(std::optional<double>(OptionalNumber(3.0)), std::optional<double>(3.0));
  EXPECT_EQ(none.value_or(7), 7);
  EXPECT_THROW((void)none.value(), std::bad_optional_access);
}

TEST(CellFields, TextCopiesAndCompares) {
  OptionalText a = "SUM(A1:A3)";
  OptionalText b = a;
  *b += "+1";
  // The copy owns its text: appending through b must leave a as it was.
  EXPECT_EQ(a, "SUM(A1:A3)");
  EXPECT_EQ(b, std::string("SUM(A1:A3)+1"));
  EXPECT_FALSE(a == b);
  // An empty text is a present value, distinct from no text at all.
  OptionalText empty_text = std::string();
  EXPECT_TRUE(empty_text.has_value());
  EXPECT_FALSE(empty_text == OptionalText());
  EXPECT_EQ(OptionalText(), std::nullopt);
  EXPECT_EQ(OptionalText(), std::optional<std::string>());
  a.reset();
  EXPECT_FALSE(a);
}

TEST(CellFields, JsonNullAndValues) {
  XlsxCell cell;
  cell.raw = "=A1";
  cell.display = "4";
  cell.numeric = 4.0;
  cell.formula = "A1";
  const std::string text = json::to_json(cell);
  EXPECT_NE(text.find("\"numeric\":4.0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"formula\":\"A1\""), std::string::npos) << text;
  auto back = json::from_json<XlsxCell>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, cell);

  auto nulls =
      json::from_json<XlsxCell>(R"({"raw":"x","display":"x","numeric":null,"formula":null})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->numeric);
  EXPECT_FALSE(nulls->formula);
  // JSON has no NaN, so it is written as null and would read back as an absent number.
  cell.numeric = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(json::to_json(cell).find("\"numeric\":null"), std::string::npos);
}

// Texts on both sides of the 15 bytes kept in place, with bytes a C string
// would stop at, through copies, moves, self-assignment and JSON.
TEST(CellFields, TextKeepsEveryLengthAndByte) {
  for (size_t n : {0, 1, 14, 15, 16, 17, 100}) {
    std::string text;
    // Zero bytes fall at indexes 3, 10, 17 and so on, so a text of 14 bytes already holds two of
    // them.
    for (size_t i = 0; i < n; ++i) text += static_cast<char>(i % 7 == 3 ? '\0' : 'a' + i % 26);
    const CellText t(text);
    EXPECT_EQ(t.size(), n);
    EXPECT_EQ(t, text);
    // c_str() must end with a zero byte right after the last character, whatever zeros lie inside.
    EXPECT_EQ(t.c_str()[n], '\0') << n;
    CellText copy = t;
    CellText moved = std::move(copy);
    EXPECT_EQ(moved, text);
    EXPECT_TRUE(copy.empty());
    moved = moved;                                  // NOLINT: self-assignment on purpose
    // The view points into the storage being assigned to, so that storage must not be freed or
    // overwritten before the piece is copied. For n = 17 the piece is 9 bytes, which also takes
    // the text from above the 15-byte limit to below it.
    moved = std::string_view(moved).substr(n / 2);  // a piece of itself
    EXPECT_EQ(moved, text.substr(n / 2)) << n;
    moved += "xy";
    EXPECT_EQ(moved, text.substr(n / 2) + "xy");

    XlsxCell cell;
    cell.raw = text;
    cell.display = t;
    auto back = json::from_json<XlsxCell>(json::to_json(cell));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->raw, text);
    EXPECT_EQ(*back, cell);
  }
  // Order goes by characters, not by row number: '1' sorts before '9'.
  EXPECT_LT(CellText("A10"), CellText("A9"));
  EXPECT_EQ("=" + CellText("SUM(A1:A3)"), "=SUM(A1:A3)");
  EXPECT_EQ(CellText("SUM(A1:A3)").substr(4, 5), "A1:A3");
}

}  // namespace
}  // namespace tavro::workbook
