// Criteria, lookups and SUMPRODUCT over expressions of ranges answered from
// the recalculation's indexes of their ranges against the same formulas
// walking the cells: a formula alone in a
// workbook walks its ranges (an index is made only for a range asked for
// again), a workbook of many formulas over the same ranges asks the indexes.
// The cells mix numbers with duplicates and sums of decimals, texts in
// several letter cases and with wildcard characters, numbers written as
// texts, truth values, errors and blanks; one key column is sorted, the
// other not, for the approximate searches.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "calc/calc_test_util.h"

namespace tavro::calc {
namespace {

constexpr int kRows = 200;

// The data sheet "S": A mixed keys, B amounts, C regions, D sorted numbers,
// E sorted texts, rows 301 and 302 a table across (A..CV) for HLOOKUP.
std::vector<testing::CellSpec> data_cells(bool edited) {
  static const char* const kTexts[] = {"Apple", "apple", "APPLES", "b*", "x?y",   "north",
                                       "Ärger", "ärger", "zeta",   "",   "~tilde"};
  std::vector<testing::CellSpec> cells;
  auto ref = [](const char* col, int row) { return std::string(col) + std::to_string(row); };
  for (int r = 1; r <= kRows; ++r) {
    std::string a;
    switch (r % 9) {
      case 0: a = std::to_string(r % 37); break;
      case 1: a = std::to_string((r * 7) % 23) + ".5"; break;
      case 2: a = raw_for_text(kTexts[r % 11]); break;
      case 3: a = r % 2 ? "TRUE" : "FALSE"; break;
      case 4: a = r % 4 == 0 ? "=1/0" : "#N/A"; break;
      case 5: a = raw_for_text(r % 2 ? "10" : "5"); break;
      case 6: a = "=0.1+0.2"; break;
      case 7: break;  // blank
      default: a = std::to_string(10 - r % 13); break;
    }
    if (edited && r == 7) a = "5";
    if (edited && r == 20) a = raw_for_text("apple");
    if (!a.empty()) cells.push_back({ref("A", r), a});
    if (r % 17 != 3 || (edited && r == 3)) {
      std::string b = std::to_string(r) + "." + std::to_string(r % 10);
      if (r == 150) b = "=NA()";
      if (r % 31 == 0) b = raw_for_text("n/a");
      if (edited && r == 3) b = "99.25";  // a blank before the edit
      cells.push_back({ref("B", r), b});
    }
    static const char* const kRegions[] = {"North", "south", "East", "", "NORTH"};
    if (const char* c = kRegions[r % 5]; *c) cells.push_back({ref("C", r), raw_for_text(c)});
    if (r % 13 != 0)
      cells.push_back({ref("D", r), std::to_string(r / 3) + "." + std::to_string(r % 3)});
    char e[8];
    std::snprintf(e, sizeof e, "k%03d", r / 2);
    cells.push_back({ref("E", r), raw_for_text(e)});
    // F: numbers only, some of them 0, for the expressions over ranges.
    if (r % 11 != 4) cells.push_back({ref("F", r), std::to_string(r % 23 - 6) + ".75"});
    if (r == 60) cells.push_back({ref("F", r), edited ? "4" : "0"});
    // G: every row present, as E, with an error and a text among numbers.
    cells.push_back({ref("G", r), r == 150  ? "=1/0"
                                  : r == 40 ? raw_for_text("x")
                                            : std::to_string((r * 7) % 10)});
    // H: whole numbers with blanks, a text and a truth value; I: numbers in
    // no order, the criteria over H, J and K; J: whole numbers whose sum
    // depends on the order of adding them; K: quarters and eighths.
    std::string h = r % 10 == 7 ? "" : std::to_string((r * 37) % 101 - 50);
    if (r % 23 == 5) h = raw_for_text("x");
    if (r == 44) h = "TRUE";
    if (edited && r == 9) h = "7";
    if (edited && r == 17) h = "3";  // a blank before the edit
    if (!h.empty()) cells.push_back({ref("H", r), h});
    cells.push_back({ref("I", r), std::to_string((r * 53) % 97 / 4) + "." +
                                      std::to_string((r * 53) % 97 % 4 * 25)});
    // (2^53 + 1 rounds to 2^53; 1 + 1 + 2^53 does not).
    cells.push_back({ref("J", r), r % 4 == 0   ? "9007199254740992"
                                  : r % 4 == 2 ? "-9007199254740992"
                                               : "1"});
    static const char* const kEighths[] = {".25", ".5", ".125", ""};
    std::string k = std::to_string(r % 29 - 14) + kEighths[r % 4];
    if (edited && r == 12) k = "0.1";  // no longer exact in every order
    cells.push_back({ref("K", r), k});
  }
  // Columns A..CV: keys in row 301 (numbers 0..99 by 2, texts), values in 302.
  for (int c = 0; c < 100; ++c) {
    std::string col;
    for (int n = c + 1; n > 0; n = (n - 1) / 26) col.insert(col.begin(), char('A' + (n - 1) % 26));
    cells.push_back(
        {col + "301", c % 10 == 9 ? raw_for_text("t" + std::to_string(c)) : std::to_string(c * 2)});
    cells.push_back({col + "302", std::to_string(c) + ".25"});
  }
  return cells;
}

std::vector<std::string> case_formulas() {
  const std::vector<std::string> criteria = {
      "5",         "\"5\"",     "\">5\"",      "\">=5\"",    "\"<5\"",   "\"<=10\"",
      "\"<>5\"",   "\"=5\"",    "\"\"",        "\"=\"",      "\"<>\"",   "\"apple\"",
      "\"APPLE\"", "\"appl*\"", "\"?pple\"",   "\">apple\"", "\"<b\"",   "\"<>apple\"",
      "TRUE",      "\"FALSE\"", "\"#DIV/0!\"", "\"10\"",     "0.1+0.2",  "\"x~?y\"",
      "\"ärger\"", "\"<>10\"",  "\">=10.5\"",  "\"<0.3\"",   "\"=0.3\"", "\"b~*\"",
      "\"north\"", "1/0",       "\"<=zeta\"",  "-3",         "\">-3\"",  "\"~~tilde\""};
  // Each template with the criterion, key or operand in place of '@'.
  std::vector<std::string> out;
  auto expand = [&](std::initializer_list<std::string_view> templates,
                    const std::vector<std::string>& values) {
    for (const auto& v : values) {
      for (std::string_view t : templates) {
        std::string f(t);
        for (size_t at; (at = f.find('@')) != std::string::npos;) f.replace(at, 1, v);
        out.push_back(std::move(f));
      }
    }
  };
  expand({"COUNTIF(S!A1:A200,@)", "SUMIF(S!A1:A200,@,S!B1:B200)",
          "SUMIF(S!A1:A200,@,S!B5:B5)",  // the sum range takes the range's size
          "AVERAGEIF(S!A1:A200,@,S!B1:B200)", "SUMIF(S!A1:A200,@)",
          "COUNTIFS(S!A1:A200,@,S!C1:C200,\"north\")",
          "SUMIFS(S!B1:B200,S!A1:A200,@,S!C1:C200,\"<>East\")",
          "AVERAGEIFS(S!B1:B200,S!C1:C200,\"\",S!A1:A200,@)",
          "COUNTIFS(S!C1:C200,\"<>x\",S!A1:A200,@)", "COUNTIF(S!A1:E200,@)"},
         criteria);
  const std::vector<std::string> keys = {
      "5",         "10",        "\"apple\"", "\"Apple\"", "\"zzz\"",  "3.5",
      "0.3",       "TRUE",      "\"appl*\"", "0",         "-1",       "1000",
      "\"k050\"",  "\"k0505\"", "\"a\"",     "\"10\"",    "30.5",     "\"t19\"",
      "\"ÄRGER\"", "50",        "51",        "0.1+0.2",   "\"\"",     "\"k05*\"",
      "\"?pple\"", "\"*\"",     "\"x~?y\"",  "\"no*\"",   "\"k0?0\"", "\"b~*\"",
      "\"m\"",     "\"k100\"",  "\"k000\"",  "S!A7",      "-100",     "\"~~tilde\""};
  expand(
      {"MATCH(@,S!A1:A200,0)", "MATCH(@,S!A1:A200,1)", "MATCH(@,S!A1:A200,-1)",
       "MATCH(@,S!D1:D200,0)", "MATCH(@,S!D1:D200,1)", "MATCH(@,S!D1:D200,-1)",
       "MATCH(@,S!E1:E200,0)", "MATCH(@,S!E1:E200,1)", "MATCH(@,S!E1:E200,-1)",
       "MATCH(@,S!D1:D200)", "VLOOKUP(@,S!A1:C200,2,FALSE)", "VLOOKUP(@,S!A1:C200,2,TRUE)",
       "VLOOKUP(@,S!D1:E200,2,FALSE)", "VLOOKUP(@,S!D1:E200,2,TRUE)",
       "VLOOKUP(@,S!E1:E200,1,FALSE)", "VLOOKUP(@,S!E1:E200,1,TRUE)",
       "HLOOKUP(@,S!A301:CV302,2,FALSE)", "HLOOKUP(@,S!A301:CV302,2,TRUE)",
       "XLOOKUP(@,S!A1:A200,S!B1:B200)", "XLOOKUP(@,S!A1:A200,S!B1:C200,\"none\",0,-1)",
       "XLOOKUP(@,S!D1:D200,S!B1:B200,\"none\",2)", "XLOOKUP(@,S!A301:CV301,S!A302:CV302,,0,-1)",
       // The next smaller or larger value, wildcards, first and last.
       "XLOOKUP(@,S!A1:A200,S!B1:B200,\"none\",-1)", "XLOOKUP(@,S!A1:A200,S!B1:B200,\"none\",1,-1)",
       "XLOOKUP(@,S!A1:A200,S!B1:B200,\"none\",2)", "XLOOKUP(@,S!A1:A200,S!B1:B200,\"none\",2,-1)",
       "XLOOKUP(@,S!D1:D200,S!B1:B200,\"none\",-1,-1)", "XLOOKUP(@,S!D1:D200,S!B1:B200,\"none\",1)",
       "XLOOKUP(@,S!E1:E200,S!D1:D200,\"none\",-1)", "XLOOKUP(@,S!E1:E200,S!D1:D200,\"none\",1,-1)",
       "XLOOKUP(@,S!E1:E200,S!D1:D200,\"none\",2,-1)", "XLOOKUP(@,S!C1:C200,S!D1:D200,\"none\",1)",
       "XLOOKUP(@,S!C1:C200,S!D1:D200,\"none\",2)", "XLOOKUP(@,S!A301:CV301,S!A302:CV302,,-1,-1)"},
      keys);
  expand(
      {"SUMPRODUCT((S!D1:D200<@)*S!F1:F200)", "SUMPRODUCT((S!D1:D200>=@)*(S!F1:F200<5)*S!F1:F200)",
       "SUMPRODUCT((S!D1:D200=@)*S!B1:B200)", "SUMPRODUCT((S!A1:A200<@)*S!F1:F200)",
       "SUMPRODUCT(S!D1:D200>@)", "SUMPRODUCT(S!D1:D200*@+1,S!F1:F200)", "SUMPRODUCT(S!D1:D200/@)",
       "SUMPRODUCT((S!F1:F200<>@)*1)"},
      {"5", "10.1", "0", "-1", "S!D7", "33.3", "S!F60"});
  // Ranges compared with a text, without letter case.
  expand({"SUMPRODUCT((S!C1:C200=@)*S!F1:F200)", "SUMPRODUCT(--(S!C1:C200<>@))",
          "SUMPRODUCT((@=S!E1:E200)*S!D1:D200)", "SUMPRODUCT((S!A1:A200=@)*1)",
          "SUMPRODUCT(--(S!G1:G200=@))", "SUMPRODUCT(--(S!D1:D200=@))",
          "SUMPRODUCT((S!C1:C200=@)*(S!F1:F200>0),S!D1:D200)", "SUMPRODUCT(S!C1:C200=@)"},
         {"\"north\"", "\"NORTH\"", "\"\"", "S!C5", "S!C4", "S!C3", "\"k050\"", "\"K050\"", "\"x\"",
          "S!E9", "\"5\"", "S!D7"});
  // Sums over one criterion of whole numbers, of fractions exact in any
  // order of adding and of numbers that are not.
  expand({"SUMIF(S!I1:I200,@,S!H1:H200)", "AVERAGEIF(S!I1:I200,@,S!H1:H200)",
          "SUMIF(S!I1:I200,@,S!J1:J200)", "SUMIF(S!I1:I200,@,S!K1:K200)",
          "AVERAGEIF(S!I1:I200,@,S!K1:K200)", "SUMIF(S!I1:I200,@,S!B1:B200)",
          "SUMIF(S!I1:I200,@,S!G1:G200)", "SUMIF(S!H1:H200,@)", "SUMIF(S!A1:A200,@,S!H1:H200)",
          "COUNTIF(S!I1:I200,@)", "SUMIF(S!I1:I200,@,S!K5:K5)"},
         {"\">5\"", "\">=10.25\"", "\"<20\"", "\"<=0\"", "12", "\"=13.25\"", "\">\"&S!I7",
          "\"<k050\"", "\">x\"", "TRUE", "\"<>3\"", "\"x\"", "\">-3\"", "\"<24.25\""});
  // Criteria ranges whose cells stand in the same rows.
  for (const char* f : {"COUNTIFS(S!E1:E200,\">k050\",S!G1:G200,\">3\")",
                        "SUMIFS(S!G1:G200,S!E1:E200,\"<k070\",S!G1:G200,\"<>5\")",
                        "SUMIFS(S!G1:G200,S!E1:E200,\"<k070\",S!G1:G200,\"<9\")",
                        "AVERAGEIFS(S!G1:G200,S!G1:G200,\">2\",S!E1:E200,\"k0*\")",
                        "COUNTIFS(S!G1:G200,\"<>1\",S!E1:E200,\"<>k001\")",
                        "COUNTIFS(S!E1:E200,\">k020\",S!G1:G200,\">1\",S!E1:E200,\"<k090\")"}) {
    out.push_back(f);
  }
  for (const char* f :
       {"SUMPRODUCT(S!D1:D200,S!F1:F200)", "SUMPRODUCT(S!F1:F200,S!D1:D200)",
        "SUMPRODUCT(-S!F1:F200,S!D1:D200)", "SUMPRODUCT(S!D1:D200/S!F1:F200)",
        "SUMPRODUCT((S!D1:D200<S!F1:F200)*1)", "SUMPRODUCT(S!D1:D100*S!F1:F200)",
        "SUMPRODUCT(S!D1:D200-S!F1:F200,S!D1:D200+S!F1:F200)",
        "SUMPRODUCT((S!D1:D200>TRUE)*S!F1:F200)", "SUMPRODUCT((S!D1:D200>\"5\")*S!F1:F200)",
        "SUMPRODUCT(S!D1:E200*1)", "SUMPRODUCT(--(S!C1:C200=S!E1:E200))",
        "SUMPRODUCT(--(S!C1:C200=S!C2:C201))", "SUMPRODUCT((S!C1:C200<>S!C6:C205)*S!F1:F200)",
        "SUMPRODUCT(--(S!C1:C200=S!D1:D200))", "SUMPRODUCT(--(S!A1:A200=S!C1:C200))",
        "SUMPRODUCT(--(S!D1:D200=S!F1:F200))", "SUMPRODUCT(--(S!C1:C100=S!E1:E200))"}) {
    out.push_back(f);
  }
  return out;
}

std::string column_cell(size_t i) { return "A" + std::to_string(i + 1); }

workbook::XlsxWorkbook make_workbook(bool edited, const std::vector<std::string>& formulas,
                                     size_t copies = 1) {
  workbook::XlsxWorkbook wb;
  wb.sheets.push_back(testing::make_sheet("S", {}));
  for (const auto& c : data_cells(edited)) wb.sheets[0].cells[c.ref].raw = c.raw;
  wb.sheets.push_back(testing::make_sheet("F", {}));
  for (size_t k = 0; k < copies; ++k) {
    for (size_t i = 0; i < formulas.size(); ++i) {
      wb.sheets[1].cells[column_cell(k * formulas.size() + i)].raw = "=" + formulas[i];
    }
  }
  return wb;
}

struct Shown {
  std::string display;
  std::optional<double> number;
  bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Shown& s) {
  os << s.display;
  if (s.number) os << " (" << std::hexfloat << *s.number << std::defaultfloat << ")";
  return os;
}
Shown shown(const workbook::XlsxCell& c) { return {c.display, c.numeric}; }

// Each formula alone, walking its ranges.
std::vector<Shown> walked(bool edited, const std::vector<std::string>& formulas) {
  std::vector<Shown> out;
  for (const auto& f : formulas) {
    auto wb = make_workbook(edited, {f});
    evaluate_workbook_formulas(wb);
    out.push_back(shown(testing::cell(wb, 1, "A1")));
  }
  return out;
}

void expect_displays(const workbook::XlsxWorkbook& wb, const std::vector<std::string>& formulas,
                     const std::vector<Shown>& want, size_t copies, const char* where) {
  for (size_t k = 0; k < copies; ++k) {
    for (size_t i = 0; i < formulas.size(); ++i) {
      const Shown got = shown(testing::cell(wb, 1, column_cell(k * formulas.size() + i)));
      EXPECT_EQ(got, want[i]) << where << ": " << formulas[i];
    }
  }
}

TEST(RangeIndex, AnswersAsTheWalkDoes) {
  const auto formulas = case_formulas();
  const auto want = walked(false, formulas);
  // One ordered run, and enough formulas for the run on several threads.
  for (size_t copies : {size_t{1}, size_t{4096} / formulas.size() + 1}) {
    auto wb = make_workbook(false, formulas, copies);
    evaluate_workbook_formulas(wb);
    expect_displays(wb, formulas, want, copies, copies == 1 ? "ordered" : "threads");
  }
}

TEST(RangeIndex, EditsToTheRangesReachTheKeptRecalculation) {
  const auto formulas = case_formulas();
  const auto want = walked(true, formulas);
  auto wb = make_workbook(false, formulas);
  XlsxCalcSession session(wb);
  session.recalculate_all();  // indexes made for the cells before the edits
  auto done = session.execute(
      {SetCell{"S", "A7", "5", std::nullopt}, SetCell{"S", "F60", "4", std::nullopt},
       SetCell{"S", "A20", raw_for_text("apple"), std::nullopt},
       SetCell{"S", "B3", "99.25", std::nullopt}, SetCell{"S", "H9", "7", std::nullopt},
       SetCell{"S", "H17", "3", std::nullopt}, SetCell{"S", "K12", "0.1", std::nullopt}});
  ASSERT_TRUE(done.has_value()) << done.error();
  expect_displays(wb, formulas, want, 1, "after the batch");
  session.recalculate_all();
  expect_displays(wb, formulas, want, 1, "kept recalculation");
}

}  // namespace
}  // namespace tavro::calc
