// Numbers shown under number format codes, as spreadsheet programs show
// them, and the kind of format a code is.
#include <gtest/gtest.h>

#include "core/calc/calc.h"

namespace tavro::calc {
namespace {

TEST(DisplayCodes, NumbersShowAsTheirCodeSays) {
  struct Case {
    const char* code;
    double x;
    const char* shown;
  };
  const Case cases[] = {
      // Digits, grouping, scaling, percent.
      {"0", 12.5, "13"},
      {"0.00", 2.675, "2.68"},  // from the value's 15 digits, halves away from zero
      {"0.00", -0.001, "0.00"},
      {"#,##0", 1234567.4, "1,234,567"},
      {"#,##0.00", -1234.5, "-1,234.50"},
      {"#.##", 0.5, ".5"},
      {"0.0#", 3, "3.0"},
      {"0.??", 1.5, "1.5 "},
      {"000-00-0000", 123456789, "123-45-6789"},
      {"#,##0,", 1234567, "1,235"},
      {"0.0,,\"M\"", 2500000, "2.5M"},
      {"0.00%", 0.3127, "31.27%"},
      {"0%", -0.125, "-13%"},
      // Literals, escapes, spaces, fills, colours, locales.
      {"\"Qty: \"0", 12, "Qty: 12"},
      {"0\\ \\k\\g", 3, "3 kg"},
      {"#,##0.00 [$\u20AC-407]", 1234.5, "1,234.50 \u20AC"},
      {"[$$-409]#,##0.00", 12, "$12.00"},
      {"_(#,##0_)", 5, " 5 "},
      {"* #,##0", 5, "5"},
      // Sections: negative, zero, conditions.
      {"[Red]-0.00;0.00", 3.5, "-3.50"},
      {"[Red]-0.00;0.00", -3.5, "3.50"},
      {"#,##0;(#,##0);\"-\"", -1234, "(1,234)"},
      {"#,##0;(#,##0);\"-\"", 0, "-"},
      {"#,##0;(#,##0);\"-\"", 7, "7"},
      {"[>=1000]#,##0,\"K\";0", 25000, "25K"},
      {"[>=1000]#,##0,\"K\";0", 25, "25"},
      {"General", 0.1, "0.1"},
      {"General\" pz\"", 4, "4 pz"},
      // Scientific.
      {"0.00E+00", 12345.678, "1.23E+04"},
      {"0.00E+00", 0.00012, "1.20E-04"},
      {"0.00E+00", 9.999, "1.00E+01"},
      {"##0.0E+0", 12345, "12.3E+3"},
      {"0E-0", 1500, "2E3"},
      // Fractions.
      {"# ?/?", 2.75, "2 3/4"},
      {"# ?\?/?\?", 0.3333333, "  1/3 "},
      {"# ?/?", 3, "3    "},
      {"?/8", 0.625, "5/8"},
      {"# ?/4", 1.5, "1 2/4"},
      {"?/?", 1.5, "3/2"},
      // Dates and times.
      {"dd/mm/yyyy", 45322, "31/01/2024"},
      {"mmm d, yyyy", 45322, "Jan 31, 2024"},
      {"dddd d mmmm yy", 45322, "Wednesday 31 January 24"},
      {"yyyy-mm-dd hh:mm:ss", 45322.75, "2024-01-31 18:00:00"},
      {"h:mm AM/PM", 0.75, "6:00 PM"},
      {"h:mm a/p", 0.25, "6:00 a"},
      {"[h]:mm", 1.5, "36:00"},
      {"mm:ss.00", 0.000123, "00:10.63"},
      {"m/d/yy h:mm", 45322.5, "1/31/24 12:00"},
      {"hh:mm:ss", 0.99999999, "00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_with_code(c.x, c.code).value_or("<none>"), c.shown)
        << c.code << " with " << c.x;
  }
}

TEST(DisplayCodes, CodesBeyondTheDisplayAreLeftToTheKind) {
  // A locale's own system date, another calendar, a date out of range.
  EXPECT_EQ(format_with_code(45322, "[$-F800]dddd, mmmm dd, yyyy"), std::nullopt);
  EXPECT_EQ(format_with_code(45322, "[$-1070000]d/m/yyyy;@"), std::nullopt);
  EXPECT_EQ(format_with_code(-1, "dd/mm/yyyy"), std::nullopt);
  EXPECT_EQ(format_with_code(1.0 / 0.0, "0.00"), std::nullopt);
}

TEST(DisplayCodes, KindsOfCodes) {
  struct Case {
    const char* code;
    std::optional<std::string> kind;
  };
  const Case cases[] = {
      {"0.00E+00", "number"},
      {"# ?/?", "number"},
      {"\"Qty: \"0", "number"},
      {"0.0%", "percent"},
      {"#,##0.00 [$\u20AC-407]", "currency"},
      {"[$$-409]#,##0", "currency"},
      {"dd/mm/yyyy", "date"},
      {"h:mm AM/PM", "time"},
      {"[h]:mm", "time"},
      {"yyyy-mm-dd hh:mm", "datetime"},
      {"General", std::nullopt},
      {"@", std::nullopt},
      {"[$-F800]dddd, mmmm dd, yyyy", "date"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_code_kind(c.code), c.kind) << c.code;
}

TEST(DisplayCodes, ACodeStandsWhileItsKindIsTheStyles) {
  workbook::XlsxCellStyle style;
  style.format = "number";
  style.format_code = "0.00E+00";
  EXPECT_EQ(display_of_number(12345.678, style), "1.23E+04");
  // A format set anew leaves the code behind: the kind's display rule.
  style.format = "percent";
  EXPECT_FALSE(format_code_stands(style));
  EXPECT_EQ(display_of_number(0.5, style), "50.0%");
  // A code without a kind stands with a style that has none.
  workbook::XlsxCellStyle general;
  general.format_code = "General\" pz\"";
  EXPECT_EQ(display_of_number(4, general), "4 pz");
}

}  // namespace
}  // namespace tavro::calc
