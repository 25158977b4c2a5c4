// Calculation sessions against the one-shot batch: after every batch the
// workbook a session keeps must equal the one execute_xlsx_batch gives on a
// copy, whether the session re-evaluated a few formulas or all of them.
#include <gtest/gtest.h>

#include <random>

#include "calc/calc_test_util.h"

namespace tavro::calc {
namespace {

using testing::make_sheet;

// Builds a cell edit that carries no style. `raw` is what a user would type, so a leading "="
// makes the edit a formula, and a formula sends the session through a full recalculation where a
// literal need not.
XlsxBatchCommand set(std::string sheet, std::string coord, std::string raw) {
  return SetCell{std::move(sheet), std::move(coord), std::move(raw), std::nullopt};
}

// An absent `format` with `bold` set gives a style that touches no number format, so a batch can
// restyle a cell without changing how its value is shown.
workbook::XlsxCellStyle style_with_format(std::optional<std::string> format, bool bold = false) {
  workbook::XlsxCellStyle s;
  s.format = std::move(format);
  s.bold = bold;
  return s;
}

// Runs the batch both ways and expects equal workbooks and counters.
void expect_same(XlsxCalcSession& session, workbook::XlsxWorkbook& live,
                 workbook::XlsxWorkbook& copy, const std::vector<XlsxBatchCommand>& batch,
                 const std::string& where) {
  // `session` must have been built on `live`, and `live` and `copy` must be equal on entry: the
  // session takes only the batch and its changes are looked for in `live`, while the one-shot call
  // works on `copy`.
  auto got = session.execute(batch);
  auto want = execute_xlsx_batch(copy, batch);
  // A failed ASSERT leaves only this helper, not the test that called it, so a caller that must
  // stop has to ask for the failure itself.
  ASSERT_EQ(got.has_value(), want.has_value()) << where;
  if (got) {
    EXPECT_EQ(got->applied_ops, want->applied_ops) << where;
    EXPECT_EQ(got->mutated_cells, want->mutated_cells) << where;
    EXPECT_EQ(got->sheets_total, want->sheets_total) << where;
  } else {
    // A batch may fail, but then it has to fail with the same error both ways. The workbooks are
    // still compared below, so whatever the commands before the failing one left behind must match
    // too.
    EXPECT_EQ(got.error(), want.error()) << where;
  }
  // This comparison decides the outcome. The loop below runs only once the workbooks are known to
  // differ, to name the cells at fault instead of printing two whole workbooks.
  if (live == copy) return;
  // The smaller count keeps the indexing in bounds when one side has gained a sheet the other
  // lacks.
  for (size_t s = 0; s < std::min(live.sheets.size(), copy.sheets.size()); ++s) {
    for (const auto& [ref, cell] : copy.sheets[s].cells) {
      auto it = live.sheets[s].cells.find(ref);
      ASSERT_TRUE(it != live.sheets[s].cells.end()) << where << " missing " << ref;
      EXPECT_EQ(it->second.display, cell.display)
          << where << " sheet " << s << " " << ref << " raw " << cell.raw;
      EXPECT_EQ(it->second.numeric, cell.numeric) << where << " sheet " << s << " " << ref;
      EXPECT_EQ(it->second.style, cell.style) << where << " sheet " << s << " " << ref;
    }
  }
  // Reached for every difference, also one the loop can't name: a cell that only `live` has,
  // another raw text, a named range or a further sheet.
  ADD_FAILURE() << where << ": workbooks differ";
}

// --- Targeted edits --------------------------------------------------------------------

struct EditCase {
  std::string name;
  // Raw texts for the first sheet, "S1"; `s2` below fills the second, "Other Sheet", and may be
  // empty.
  std::vector<testing::CellSpec> s1;
  std::vector<testing::CellSpec> s2;
  // Applied as one batch after the workbook has been evaluated once, so `want` holds the displays
  // after the edit, not before it.
  std::vector<XlsxBatchCommand> batch;
  std::vector<std::pair<std::string, std::string>> want;  // "S1!A1" -> display
  bool full;  // whether the session must have recalculated everything
};

// Sets raw texts only and evaluates nothing. Both sheets exist even when a case leaves the second
// one empty, which keeps index 0 for "S1" and index 1 for "Other Sheet" in the checks.
workbook::XlsxWorkbook workbook_of(const EditCase& c) {
  workbook::XlsxWorkbook wb;
  wb.sheets.resize(2);
  wb.sheets[0].name = "S1";
  wb.sheets[1].name = "Other Sheet";
  for (const auto& spec : c.s1) wb.sheets[0].cells[spec.ref].raw = spec.raw;
  for (const auto& spec : c.s2) wb.sheets[1].cells[spec.ref].raw = spec.raw;
  return wb;
}

// What a cell on a cycle displays, and also a cell that reads one, since the error is passed on
// like any other.
const std::string kCircular = "#ERR (Circular reference)";

TEST(Session, TargetedEditsMatchTheBatch) {
  const workbook::XlsxCellStyle percent = style_with_format("percent");
  const workbook::XlsxCellStyle number = style_with_format("number");
  // In "chain" A1 becomes 10, so A2 to A4 are 11, 12 and 13 and A5 is 26. In the first case about
  // sums A1 becomes 0: B1 turns into the text "no", B2 is 1 and B3 is 5, so SUM gives 6, COUNT 2,
  // and AVERAGE times COUNT 3*2 = 6; the other sheet adds the maximum, 6+5 = 11. A case expects
  // `full` where the edit closes a cycle, writes a formula or sets a named range.
  const EditCase cases[] = {
      {"chain",
       {{"A1", "1"}, {"A2", "=A1+1"}, {"A3", "=A2+1"}, {"A4", "=A3+1"}, {"A5", "=A4*2"}},
       {},
       {set("S1", "A1", "10")},
       {{"S1!A5", "26"}, {"S1!A3", "12"}},
       false},
      {"diamond",
       {{"A1", "3"}, {"B1", "=A1*2"}, {"C1", "=A1+1"}, {"D1", "=B1+C1"}, {"E1", "=D1-B1"}},
       {},
       {set("S1", "A1", "5")},
       {{"S1!D1", "16"}, {"S1!E1", "6"}},
       false},
      {"other sheet reads the edited cell",
       {{"A1", "2"}, {"A2", "='Other Sheet'!B1+1"}},
       {{"B1", "=S1!A1*3"}, {"B2", "=SUM(S1!A1:A3)"}, {"B3", "=Other_Sheet!B1"}},
       {set("S1", "A1", "4")},
       {{"Other Sheet!B1", "12"},
        {"S1!A2", "13"},
        {"Other Sheet!B2", "17"},
        {"Other Sheet!B3", "12"}},
       false},
      {"text arriving from another sheet",
       {{"A1", "2"}},
       {{"B1", "=S1!A1*3"}, {"B2", "=S1!A1"}, {"B3", "=S1!A1+1"}},
       {set("S1", "A1", "a-b")},
       {{"Other Sheet!B2", "a-b"},
        {"Other Sheet!B1", "#ERR (VALUE!)"},
        {"Other Sheet!B3", "#ERR (VALUE!)"}},
       false},
      {"edit closes a cycle",
       {{"A1", "=IF(B1>0,C1,5)"}, {"B1", "0"}, {"C1", "=A1+1"}, {"D1", "=C1*2"}},
       {},
       {set("S1", "B1", "1")},
       {{"S1!A1", kCircular}, {"S1!C1", kCircular}, {"S1!D1", kCircular}},
       true},
      {"edit of a cell read through a range",
       {{"A1", "1"}, {"A2", "2"}, {"B1", "=SUM(A1:A4)"}, {"B2", "=COUNT(A1:A4)"}, {"B3", "=B1*10"}},
       {},
       {set("S1", "A4", "7"), ClearRange{"S1", "A2"}},
       {{"S1!B1", "8"}, {"S1!B2", "2"}, {"S1!B3", "80"}},
       false},
      {"a new cell inside a looked-up table",
       {{"A1", "k1"},
        {"B1", "10"},
        {"A2", "k2"},
        {"D1", "=VLOOKUP(\"k2\",A1:B3,2)"},
        {"D2", "=MATCH(\"k2\",A1:A3)"},
        {"D3", "=INDEX(B1:B3,D2)"}},
       {},
       {set("S1", "B2", "20")},
       {{"S1!D1", "20"}, {"S1!D2", "2"}, {"S1!D3", "20"}},
       false},
      {"a format merged into read cells",
       {{"A1", "0.5"}, {"B1", "=A1*2"}, {"B2", "=LEN(A1)"}, {"C1", "=B1+1"}},
       {},
       {ApplyStyle{"S1", "A1", percent}, ApplyStyle{"S1", "B1", number}},
       // A number's text is its value's, whatever its format shows.
       {{"S1!A1", "50.0%"}, {"S1!B1", "1"}, {"S1!B2", "3"}, {"S1!C1", "2"}},
       false},
      {"a formula written recalculates everything",
       {{"A1", "1"}, {"A2", "=A1+1"}},
       {},
       {set("S1", "A3", "=A2*5")},
       {{"S1!A3", "10"}},
       true},
      {"a named range set recalculates everything",
       {{"A1", "1"}, {"A2", "=RATE*2"}},
       {},
       {SetNamedRange{"Rate", "A1"}},
       {{"S1!A2", "2"}},
       true},
      // Sums over formula cells take a final formula's number without its
      // cell: each kind a result turns into must reach them.
      {"formula results read by sums turn text and number",
       {{"A1", "1"},
        {"B1", "=IF(A1>0,A1*2,\"no\")"},
        {"B2", "=1/(A1+1)"},
        {"B3", "=A1+5"},
        {"C1", "=SUM(B1:B3)"},
        {"C2", "=COUNT(B1:B3)"},
        {"C3", "=AVERAGE(B1:B3)*C2"}},
       {{"A1", "=SUM(S1!B1:B3)+MAX(S1!B1:B3)"}},
       {set("S1", "A1", "0")},
       {{"S1!C1", "6"}, {"S1!C2", "2"}, {"S1!C3", "6"}, {"Other Sheet!A1", "11"}},
       false},
      {"formula results read by sums turn error and number",
       {{"A1", "0"},
        {"B1", "=IF(A1>0,A1*2,\"no\")"},
        {"B2", "=1/(A1-1)"},
        {"B3", "=A1+5"},
        {"C1", "=SUM(B1:B3)"},
        {"C2", "=COUNT(B1:B3)"},
        {"C3", "=SUM(B1,B3)"}},
       {{"A1", "=SUM(S1!B1:B3)+MAX(S1!B1:B3)"}},
       {set("S1", "A1", "3")},
       {{"S1!C1", "14.5"}, {"S1!C2", "3"}, {"S1!C3", "14"}, {"Other Sheet!A1", "22.5"}},
       false},
      {"an edit that changes no value stops the spread",
       {{"A1", "1"}, {"A2", "=A1*0"}, {"A3", "=A2+7"}},
       {},
       {set("S1", "A1", "9")},
       {{"S1!A3", "7"}},
       false},
  };
  for (const auto& c : cases) {
    workbook::XlsxWorkbook live = workbook_of(c);
    workbook::XlsxWorkbook copy = live;
    evaluate_workbook_formulas(copy);
    // `live` holds bare raw texts up to here. Building the session has to evaluate it, or the
    // comparison with the evaluated copy on the next line fails.
    XlsxCalcSession session(live);
    ASSERT_EQ(live, copy) << c.name;
    expect_same(session, live, copy, c.batch, c.name);
    // `last_run` describes the latest batch, so it is read after the comparison has executed it.
    // Equal workbooks alone would not show whether the session took the short way.
    EXPECT_EQ(session.last_run().full, c.full) << c.name;
    for (const auto& [where, display] : c.want) {
      // "Other Sheet!B1" splits at index 11 into the sheet name and "B1"; any name but "S1" is
      // taken as the second sheet.
      const size_t bang = where.find('!');
      const size_t s = where.substr(0, bang) == "S1" ? 0 : 1;
      // Written-out values catch what the comparison can't: the session and the one-shot batch
      // being wrong in the same way.
      EXPECT_EQ(live.sheets[s].cells.at(where.substr(bang + 1)).display, display)
          << c.name << " " << where;
    }
  }
}

TEST(Session, BreakingACycleAndEditingAgain) {
  // The cycle sends the first batch through a full recalculation; once it is
  // gone, edits are incremental again.
  workbook::XlsxWorkbook live;
  // With B1 at 1, A1 reads C1 and C1 reads A1. With B1 at 0 the IF takes its other branch, A1 is 5
  // and C1 is 6, although the formulas still name each other.
  live.sheets.push_back(make_sheet("S", {{"A1", "=IF(B1>0,C1,5)"}, {"B1", "1"}, {"C1", "=A1+1"}}));
  workbook::XlsxWorkbook copy = live;
  evaluate_workbook_formulas(copy);
  XlsxCalcSession session(live);
  EXPECT_EQ(live.sheets[0].cells.at("C1").display, kCircular);
  expect_same(session, live, copy, {set("S", "B1", "0")}, "break");
  EXPECT_EQ(live.sheets[0].cells.at("C1").display, "6");
  // -3 keeps the condition false, so no cycle comes back and this edit has to be handled without a
  // full run. It also shows that the session's records were usable again after the cycle.
  expect_same(session, live, copy, {set("S", "B1", "-3")}, "edit");
  EXPECT_FALSE(session.last_run().full);
}

TEST(Session, OneEditInALargeSheetEvaluatesWhatItReaches) {
  workbook::XlsxWorkbook live;
  live.sheets.push_back(make_sheet("S", {}));
  auto& cells = live.sheets[0].cells;
  // Row r holds r, 2r and their sum 3r, and no formula reads another row. An edit of one A cell
  // therefore concerns exactly the two formulas beside it, out of 6000.
  for (int r = 1; r <= 3000; ++r) {
    const std::string n = std::to_string(r);
    cells["A" + n].raw = n;
    cells["B" + n].raw = "=A" + n + "*2";
    cells["C" + n].raw = "=SUM(A" + n + ":B" + n + ")";
  }
  workbook::XlsxWorkbook copy = live;
  evaluate_workbook_formulas(copy);
  XlsxCalcSession session(live);
  // Row 1500 goes from 1500, 3000 and 4500 to 1, 2 and 3. C1500 reads both the edited cell and
  // B1500, so it must wait for B1500 and still be evaluated only once.
  expect_same(session, live, copy, {set("S", "A1500", "1")}, "edit");
  EXPECT_FALSE(session.last_run().full);
  EXPECT_EQ(session.last_run().evaluated, 2u);  // B1500 and C1500
  EXPECT_EQ(live.sheets[0].cells.at("C1500").numeric, 3);
}

// Workbooks shaped as the bench's loan book and grade book (a running total
// down a column, averages read by every row, lookups into a scale, criteria
// and texts): each edit, kept in the session, leaves what a full
// recalculation of the edited workbook gives.
TEST(Session, EditsOfLoanAndGradeBooksMatchTheFreshRecalculation) {
  workbook::XlsxWorkbook live;
  live.sheets.push_back(make_sheet("Model", {}));
  live.sheets.push_back(make_sheet("Grades", {}));
  live.sheets.push_back(make_sheet("Bands", {}));
  // The formula on the Check sheet and some of the edits spell out row 400, so they have to change
  // together with this number.
  constexpr int kRows = 400;
  auto& model = live.sheets[0].cells;
  auto& grades = live.sheets[1].cells;
  for (int r = 1; r <= kRows; ++r) {
    const std::string n = std::to_string(r);
    model["A" + n].raw = std::to_string(10000 + (r * 37) % 90000);
    model["B" + n].raw = std::to_string(0.01 + (r % 40) / 1000.0);
    model["C" + n].raw = std::to_string(5 + r % 26);
    // The yearly rate and the years are turned into months, and the amount is negated because PMT
    // gives a payment of the opposite sign: column D comes out positive.
    model["D" + n].raw = "=PMT(B" + n + "/12,C" + n + "*12,-A" + n + ")";
    model["E" + n].raw = "=D" + n + "*C" + n + "*12-A" + n;
    model["F" + n].raw = "=IF(E" + n + ">A" + n + "*0.5,\"high\",\"ok\")";
    // Each row adds to the total of the row above, so an edit in row 1 travels down all 400 rows,
    // one formula after the other.
    model["G" + n].raw = r == 1 ? "=E1/1000" : "=G" + std::to_string(r - 1) + "+E" + n + "/1000";
    // The product of the two comparisons stands for "and": truth values count as 1 and 0 in
    // arithmetic, so the condition holds only when both do.
    model["H" + n].raw = "=IF((B" + n + ">0.03)*(C" + n + "<20),ABS(E" + n + "-D" + n + "),0)";
    grades["A" + n].raw = "Student " + n;
    for (int k = 1; k <= 4; ++k)
      grades[std::string(1, static_cast<char>('A' + k)) + n].raw =
          std::to_string((r * k * 7 + k * 13) % 101);
    grades["F" + n].raw = "=AVERAGE(B" + n + ":E" + n + ")";
    grades["G" + n].raw = "=COUNTIF(B" + n + ":E" + n + ",\">=60\")";
    // The last argument asks for the nearest key not above the average, so the keys on Bands must
    // stay in ascending order, also after an edit.
    grades["H" + n].raw = "=VLOOKUP(F" + n + ",Bands!$A$1:$B$5,2,1)";
    grades["I" + n].raw = "=UPPER(LEFT(A" + n + ",3))&\"-\"&H" + n + "&\"-\"&ROUND(F" + n + ",1)";
    // Bands!D1 averages every row's F, so changing one mark can alter this column in all rows, not
    // just in the student's own.
    grades["J" + n].raw = "=LEN(I" + n + ")+F" + n + "-Bands!$D$1";
    // Adds up the first marks of the students with a higher average. Every row's criterion runs
    // over the whole F column, which makes each average an input of 400 formulas.
    grades["K" + n].raw = "=SUMIF($F$1:$F$" + std::to_string(kRows) + ",\">\"&F" + n + ",$B$1:$B$" +
                          std::to_string(kRows) + ")";
  }
  auto& bands = live.sheets[2].cells;
  const char* letters[] = {"F", "D", "C", "B", "A"};
  for (int k = 0; k < 5; ++k) {
    // Gives the keys 0, 60, 70, 80 and 90. The later edit of A4 from 80 to 75 keeps them
    // ascending.
    bands["A" + std::to_string(k + 1)].raw = std::to_string(k == 0 ? 0 : 50 + 10 * k);
    bands["B" + std::to_string(k + 1)].raw = letters[k];
  }
  bands["D1"].raw = "=AVERAGE(Grades!F1:F" + std::to_string(kRows) + ")";
  // The summed rectangles hold texts as well (the flags, bands and labels), which SUM passes over
  // in a range.
  live.sheets.push_back(make_sheet("Check", {{"A1", "=SUM(Model!D1:H400)+SUM(Grades!F1:K400)"}}));
  workbook::XlsxWorkbook copy = live;
  evaluate_workbook_formulas(copy);
  XlsxCalcSession session(live);
  // The edits pile up on one session, so a reader missed or a value left stale by one of them can
  // still show in a later one. The name "Stud" gives the same first three letters as "Student 9",
  // so the label built from it ends as it was.
  const std::vector<std::vector<XlsxBatchCommand>> edits = {
      {set("Model", "A1", "7")},       // the head of the running total
      {set("Model", "B200", "0.05")},  // a flag and a payment in the middle
      {set("Model", "C400", "3")},
      {set("Grades", "B1", "99")},  // the average every row reads, the criteria range
      {set("Grades", "C77", "0")},
      {set("Bands", "A4", "75")},  // the scale
      {set("Grades", "A9", "Stud")},
      {set("Model", "A1", "8"), set("Grades", "E400", "100")},
  };
  for (size_t i = 0; i < edits.size(); ++i) {
    expect_same(session, live, copy, edits[i], "edit " + std::to_string(i));
    // All edits replace literals by literals and close no cycle, so none may fall back to
    // recalculating everything; otherwise the comparison would say nothing about incremental work.
    EXPECT_FALSE(session.last_run().full) << "edit " << i;
  }
  // A whole recalculation on top of the incremental ones must change nothing.
  session.recalculate_all();
  EXPECT_TRUE(live == copy);
}

TEST(Session, FailingBatchLeavesTheBatchResultAndRecovers) {
  workbook::XlsxWorkbook live;
  live.sheets.push_back(make_sheet("S", {{"A1", "1"}, {"A2", "=A1+1"}}));
  workbook::XlsxWorkbook copy = live;
  evaluate_workbook_formulas(copy);
  XlsxCalcSession session(live);
  // The third command names no cell to start from and fails after the first two have been applied.
  // Nothing is rolled back: A1 stays 5, which the last check relies on.
  const std::vector<XlsxBatchCommand> bad = {set("S", "A1", "5"), ClearRange{"S", "A2"},
                                             SetRangeValues{"S", "nowhere", {{"1"}}, std::nullopt}};
  expect_same(session, live, copy, bad, "failing");
  // Writing a formula right after the failure shows that the session still knows the cells as the
  // failed batch left them: 5*3 gives 15.
  expect_same(session, live, copy, {set("S", "B1", "=A1*3")}, "after");
  EXPECT_EQ(live.sheets[0].cells.at("B1").numeric, 15);
}

// --- Recalculating everything -----------------------------------------------------------

// `rows` rows of literals on S1 and Data, with row sums, a chain down a
// column, reads across the two sheets both ways, lookups into a table on
// Data, whole-column sums and an array formula.
workbook::XlsxWorkbook chains_and_lookups(int rows) {
  workbook::XlsxWorkbook wb;
  wb.sheets.resize(2);
  wb.sheets[0].name = "S1";
  wb.sheets[1].name = "Data";
  auto& s1 = wb.sheets[0].cells;
  auto& data = wb.sheets[1].cells;
  // The lookup table: keys 0 to 19 in column C with a value beside each in D.
  for (int k = 1; k <= 20; ++k) {
    data["C" + std::to_string(k)].raw = std::to_string(k - 1);
    data["D" + std::to_string(k)].raw = std::to_string((k * 37) % 101);
  }
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    // Always between 0 and 19, so every exact lookup in column F finds its key. Row 1 holds 7,
    // found in the table's eighth row, whose value is 8*37 % 101 = 94.
    s1["A" + n].raw = std::to_string((r * 7) % 20);
    // Every 97th row holds a text, which the row's SUM passes over. Only the large workbooks have
    // enough rows for one.
    s1["B" + n].raw = r % 97 == 0 ? "x" : std::to_string((r * 3) % 50);
    s1["C" + n].raw = "=SUM(A" + n + ":B" + n + ")";
    // Each row needs the one above, so the column can't be evaluated in any other order. Halving
    // the carried value keeps the numbers small however many rows there are.
    s1["D" + n].raw = r == 1 ? "=C1" : "=C" + n + "+D" + std::to_string(r - 1) + "*0.5";
    s1["E" + n].raw = "=Data!A" + n + "+D" + n;
    s1["F" + n].raw = r % 5 == 0 ? "=VLOOKUP(A" + n + ",Data!$C$1:$D$20,2,0)"
                                 : "=INDEX(Data!$D$1:$D$20,MATCH(A" + n + ",Data!$C$1:$C$20,0))";
    data["A" + n].raw = std::to_string(r % 13);
    // Reads S1's column E, which itself reads Data's column A. The sheets depend on each other
    // both ways, yet no cell does, so there is no cycle.
    data["B" + n].raw = "=S1!E" + n + "*2-A" + n;
  }
  s1["G1"].raw = "=SUM(A:B)";
  s1["G2"].raw = "=SUM(Data!A:A)+COUNT(C:C)";
  s1["G3"].raw = "=AVERAGE(Data!B:B)";
  s1["H1"].raw = "=A1:A3*2";
  // Without this entry H1 would take only the cell in its own row. As an array formula over H1:H3
  // it doubles all of A1:A3: 7, 14 and 1 give 14, 28 and 2.
  wb.sheets[0].array_formulas["H1"] = "H1:H3";
  return wb;
}

// A column of formulas that every row's formula sums: few rows keep each
// formula's readers in a table, many rows (more readers than the table
// keeps) find them through the reverse index; edits reach them either way.
TEST(Session, EditsReachEveryReaderOfASummedColumnOfFormulas) {
  for (const int rows : {20, 300}) {
    const std::string n = std::to_string(rows);
    workbook::XlsxWorkbook live;
    live.sheets.push_back(make_sheet("S1", {}));
    auto& cells = live.sheets[0].cells;
    cells["C1"].raw = "2";
    for (int r = 1; r <= rows; ++r) {
      const std::string k = std::to_string(r);
      // C1 feeds every A, each B reads all of the A cells, and D1 sums the B cells: one edit of C1
      // reaches every formula on the sheet.
      cells["A" + k].raw = "=$C$1*" + k;
      cells["B" + k].raw = "=SUM($A$1:$A$" + n + ")+A" + k;
    }
    cells["D1"].raw = "=SUM(B1:B" + n + ")";
    workbook::XlsxWorkbook copy = live;
    evaluate_workbook_formulas(copy);
    XlsxCalcSession session(live);
    const std::string where = std::to_string(rows) + " rows";
    expect_same(session, live, copy, {set("S1", "C1", "3")}, where + ", every A");
    EXPECT_FALSE(session.last_run().full) << where;
    // All A formulas, all B formulas and D1, each counted once although a B cell has as many
    // changed inputs as there are rows: 41 for 20 rows, 601 for 300.
    EXPECT_EQ(session.last_run().evaluated, static_cast<uint64_t>(2 * rows + 1)) << where;
    // A text in C1 turns every A into an error, which the sums must take over; the next edit has
    // to bring all the numbers back.
    expect_same(session, live, copy, {set("S1", "C1", "text")}, where + ", errors");
    expect_same(session, live, copy, {set("S1", "C1", "1")}, where + ", back");
    session.recalculate_all();
    EXPECT_TRUE(live == copy) << where;
  }
}

// A table that every row looks up is one rectangle with many readers: an
// edit inside it reaches each of them, one outside it none.
TEST(Session, EditsOfATableManyRowsLookUpReachEveryLookup) {
  workbook::XlsxWorkbook live;
  live.sheets.push_back(make_sheet("Prices", {}));
  live.sheets.push_back(make_sheet("Orders", {}));
  for (int r = 1; r <= 50; ++r) {
    const std::string k = std::to_string(r);
    live.sheets[0].cells["A" + k].raw = std::to_string(100 + r);
    live.sheets[0].cells["B" + k].raw = std::to_string(r * 3);
  }
  for (int r = 1; r <= 200; ++r) {
    const std::string k = std::to_string(r);
    // Keys run from 101 to 150, exactly those on Prices, so every order finds a price before the
    // edits begin.
    live.sheets[1].cells["A" + k].raw = std::to_string(101 + r % 50);
    live.sheets[1].cells["B" + k].raw =
        "=VLOOKUP(A" + k + ",Prices!$A$1:$B$50,2,0)+SUM(Prices!$B$1:$B$20)";
  }
  workbook::XlsxWorkbook copy = live;
  evaluate_workbook_formulas(copy);
  XlsxCalcSession session(live);
  struct Case {
    std::string name;
    std::vector<XlsxBatchCommand> batch;
    uint64_t evaluated;
  };
  // Readers are found by the rectangle they read, not by the row they end up using: B30 is the
  // price of only 4 orders, yet all 200 formulas are evaluated. B7 lies in both rectangles and
  // still counts each formula once. B51 is just below the table and reaches none.
  const Case cases[] = {
      {"a price both rectangles hold", {set("Prices", "B7", "1000")}, 200},
      {"a price only the lookup table holds", {set("Prices", "B30", "7")}, 200},
      {"a key", {set("Prices", "A9", "999")}, 200},
      {"outside the table", {set("Prices", "B51", "5")}, 0},
  };
  for (const Case& c : cases) {
    expect_same(session, live, copy, c.batch, c.name);
    EXPECT_FALSE(session.last_run().full) << c.name;
    EXPECT_EQ(session.last_run().evaluated, c.evaluated) << c.name;
  }
}

TEST(Session, RecalculateAllGivesTheFreshRecalculation) {
  struct Case {
    std::string name;
    int rows;
    std::vector<XlsxBatchCommand> before;  // edits the session takes first
  };
  // 6000 rows hold more formulas than are evaluated on one thread.
  const Case cases[] = {
      {"small, as built", 30, {}},
      {"small, after edits",
       30,
       {set("S1", "A3", "17"), set("Data", "C2", "5"), ClearRange{"S1", "B4"}}},
      {"small, formula cells given formats",
       30,
       {ApplyStyle{"S1", "C1:E8", style_with_format("percent")},
        ApplyStyle{"Data", "B2:B5", style_with_format("number")}}},
      {"large, as built", 6000, {}},
      {"large, after edits", 6000, {set("S1", "A1", "-4"), set("Data", "A4000", "oops")}},
  };
  for (const Case& c : cases) {
    workbook::XlsxWorkbook live = chains_and_lookups(c.rows);
    workbook::XlsxWorkbook copy = live;
    // `copy` is left unevaluated at this point: it takes the same edits through the one-shot batch
    // and is then evaluated afresh, to serve as the expected result.
    XlsxCalcSession session(live);
    if (!c.before.empty()) {
      ASSERT_TRUE(session.execute(c.before)) << c.name;
      ASSERT_TRUE(execute_xlsx_batch(copy, c.before)) << c.name;
    }
    evaluate_workbook_formulas(copy);
    // Every result is computed again, not kept: wiped, each one comes back
    // (every other one is wiped; the rest show what the session wrote).
    uint64_t formulas = 0;
    for (auto& sheet : live.sheets) {
      for (auto& [ref, cell] : sheet.cells) {
        if (!cell.formula) continue;
        if (formulas++ % 2 != 0) continue;
        cell.numeric.reset();
        cell.display = "stale";
      }
    }
    session.recalculate_all();
    EXPECT_TRUE(session.last_run().full) << c.name;
    // Each formula is evaluated exactly once, whether its old result was wiped or not.
    EXPECT_EQ(session.last_run().evaluated, formulas) << c.name;
    for (size_t s = 0; s < copy.sheets.size(); ++s) {
      // Equal counts, together with finding every expected cell below, rule out cells that only
      // the session's workbook has.
      ASSERT_EQ(live.sheets[s].cells.size(), copy.sheets[s].cells.size()) << c.name;
      for (const auto& [ref, cell] : copy.sheets[s].cells) {
        auto it = live.sheets[s].cells.find(ref);
        ASSERT_TRUE(it != live.sheets[s].cells.end()) << c.name << " missing " << ref;
        EXPECT_EQ(it->second, cell) << c.name << " sheet " << s << " " << ref << " raw " << cell.raw
                                    << " shows " << it->second.display << " for " << cell.display;
      }
    }
    // What the session keeps still serves the next edit.
    expect_same(session, live, copy, {set("S1", "B10", "9")}, c.name + ", edit after");
    // A full recalculation must not cost the session its records of who reads what; a literal edit
    // afterwards is still incremental.
    EXPECT_FALSE(session.last_run().full) << c.name;
  }
}

// --- Random workbooks and batches ------------------------------------------------------

class Random {
 public:
  // The seed alone fixes the run, so a failure that names its seed can be repeated with the same
  // build. Other compilers or standard libraries may draw a different workbook from it.
  explicit Random(uint32_t seed) : rng_(seed) {}
  // Gives 0 to n-1, so `n` must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  // Only the 30 cells from A1 to E6, so that formulas, edits and ranges keep hitting one another
  // and cycles come up on their own.
  std::string coord() { return std::string(1, "ABCDE"[pick(5)]) + std::to_string(1 + pick(6)); }
  // The columns are put in order, and the first row is at most 3 while the last is at least 3, so
  // the corners are never reversed. Drawing D and B with rows 2 and 5 gives "B2:D5".
  std::string range() {
    const char a = "ABCDE"[pick(5)], b = "ABCDE"[pick(5)];
    return std::string(1, std::min(a, b)) + std::to_string(1 + pick(3)) + ":" +
           std::string(1, std::max(a, b)) + std::to_string(3 + pick(4));
  }
  // The last two spellings mean the same sheet, since an underscore may stand for the space in a
  // name.
  std::string sheet_ref() {
    switch (pick(3)) {
      case 0: return "S1!";
      case 1: return "'S 2'!";
      default: return "S_2!";
    }
  }

  // The texts "k0" to "k3" are the keys the random lookups search for. "1,5" reads as 15, because
  // the comma groups digits, and "a+b" is a text although it looks like a sum.
  std::string literal() {
    switch (pick(8)) {
      case 0: return std::to_string(pick(40) - 10);
      case 1: return "2.5";
      case 2: return "k" + std::to_string(pick(4));
      case 3: return "";
      case 4: return "1,5";
      case 5: return "a+b";
      case 6: return "50%";
      default: return std::to_string(pick(5));
    }
  }

  std::string expr(int depth) {
    // Below the third level only the first four cases can be drawn, and none of them calls `expr`
    // again; this is what ends the recursion. A new case that recurses must come after them, and
    // the 21 must grow with the number of cases.
    const int k = pick(depth > 2 ? 4 : 21);
    switch (k) {
      case 0: return std::to_string(pick(9));
      case 1:
      case 2: return coord();
      case 3: return sheet_ref() + coord();
      case 4: return expr(depth + 1) + std::string(1, "+-*/"[pick(4)]) + expr(depth + 1);
      case 5: return "SUM(" + range() + ")";
      case 6:
        return "IF(" + expr(depth + 1) + ">" + expr(depth + 1) + "," + expr(depth + 1) + "," +
               expr(depth + 1) + ")";
      case 7:
        return "VLOOKUP(\"k" + std::to_string(pick(4)) + "\"," + range() + "," +
               std::to_string(1 + pick(2)) + ")";
      case 8: return "INDEX(" + range() + "," + expr(depth + 1) + ")";
      case 9: return "MATCH(" + expr(depth + 1) + "," + range() + ")";
      // Which cell this reads is known only once its arguments are computed, so it can't be told
      // from the formula's text.
      case 10: return "OFFSET(A1," + std::to_string(pick(4)) + "," + expr(depth + 1) + ")";
      case 11: return "COUNTIF(" + range() + ",\">1\")";
      case 12: return "SUM(" + sheet_ref() + range() + ")";
      case 13: return "CONCAT(" + coord() + "," + sheet_ref() + coord() + ")";
      case 14: return "RATE*" + expr(depth + 1);
      // The name may be undefined, in which case the formula is an error. Names ignore letter
      // case, so this one also meets the "Rate" that a command sets.
      case 15: return "LEN(" + coord() + ")";
      case 16:
        // Whole columns of some sheet and whole rows of the formula's own; the two rows may come
        // in either order, and the formula can easily contain its own cell.
        return "SUM(" + sheet_ref() + "A:B)+COUNT(" + std::to_string(1 + pick(4)) + ":" +
               std::to_string(1 + pick(4)) + ")";
      case 17: return "SUMPRODUCT(" + sheet_ref() + "A1:A4," + sheet_ref() + "B1:B4)";
      case 18:
        return "VLOOKUP(\"k" + std::to_string(pick(4)) + "\"," + sheet_ref() + range() +
               ",2,FALSE)";
      case 19: return "COUNTIF(" + sheet_ref() + "A:A," + coord() + ")";
      default: return "(" + expr(depth + 1) + ")";
    }
  }

  std::string raw() { return chance(25) ? "=" + expr(0) : literal(); }

  std::optional<workbook::XlsxCellStyle> style() {
    switch (pick(6)) {
      case 0: return style_with_format("percent");
      case 1: return style_with_format("number");
      case 2: return style_with_format(std::nullopt, true);
      default: return std::nullopt;
    }
  }

  XlsxBatchCommand command() {
    const std::optional<std::string> sheet =
        pick(2) ? std::optional<std::string>("S1") : std::optional<std::string>("S 2");
    // One draw from 0 to 99 sets the shares: 45 literal edits, 10 formulas, 12 blocks of values,
    // 10 clears, 16 styles, 4 named ranges, 1 new sheet and 2 commands with a malformed start
    // cell.
    const int k = pick(100);
    // Mostly literal edits, which a session handles without recalculating
    // everything; now and then something structural.
    if (k < 45) return SetCell{sheet, coord(), literal(), chance(10) ? style() : std::nullopt};
    if (k < 55) return SetCell{sheet, coord(), "=" + expr(0), std::nullopt};
    if (k < 67) {
      std::vector<std::vector<std::string>> values(1 + pick(2));
      // Each row gets its own length, so the block may be ragged. Starting no further than C4,
      // with at most 2 rows and 3 columns, it stays within A1 to E6.
      for (auto& row : values) row.resize(1 + pick(3));
      for (auto& row : values) {
        for (auto& v : row) v = literal();
      }
      return SetRangeValues{sheet, std::string(1, "ABC"[pick(3)]) + std::to_string(1 + pick(4)),
                            values, std::nullopt};
    }
    if (k < 77) return ClearRange{sheet, pick(3) ? coord() : range()};
    if (k < 93) {
      auto s = style();
      return ApplyStyle{sheet, pick(3) ? coord() : range(), s ? *s : style_with_format("number")};
    }
    if (k < 97) return SetNamedRange{"Rate", coord()};
    // A later batch may add the same name again. Whatever comes of that, the session and the
    // one-shot batch must agree on it.
    if (k < 98) return AddSheet{"S3", std::nullopt, std::nullopt, false};
    return SetRangeValues{sheet, "bad", {{"1"}}, std::nullopt};
  }

 private:
  std::mt19937 rng_;
};

workbook::XlsxWorkbook random_workbook(Random& g) {
  workbook::XlsxWorkbook wb;
  wb.sheets.resize(2);
  wb.sheets[0].name = "S1";
  wb.sheets[1].name = "S 2";
  for (auto& sheet : wb.sheets) {
    // The same cell can be drawn twice and the later text wins, so a sheet starts with at most 14
    // cells.
    for (int i = 0; i < 14; ++i) sheet.cells[g.coord()].raw = g.raw();
  }
  if (g.chance(50)) wb.named_ranges["RATE"] = g.coord();
  return wb;
}

// A formula outside the library keeps the value its cell holds when the
// whole recalculation starts, and without one shows what is missing: as a
// fresh recalculation of the same cells does.
TEST(Session, RecalculateAllKeepsForeignValuesAsTheFreshRecalculation) {
  workbook::XlsxWorkbook live;
  live.sheets.push_back(make_sheet("S", {{"A1", "3"},
                                         {"B1", "=Table1[Qty]*2"},
                                         {"B2", "=Table1[Qty]*2"},
                                         {"B3", "=B1+B2"},
                                         {"B4", "=IFERROR(NOW(),0)"},
                                         {"B5", "=IFERROR(NOW(),0)"},
                                         {"B6", "=Gone!A1+A1"}}));
  // Built before the values below are written, so the session has already evaluated these formulas
  // without any. The recalculation must take what the cells hold when it starts, not what the
  // session saw earlier.
  XlsxCalcSession session(live);
  auto& cells = live.sheets[0].cells;
  // Values a file might bring, and cells left without one.
  for (const char* ref : {"B1", "B4", "B6"}) {
    cells[ref].numeric = 5;
    cells[ref].display = "5";
  }
  for (const char* ref : {"B2", "B5"}) {
    // Evaluating without a value left an error in these cells. They are emptied so that they hold
    // nothing that could be kept.
    cells[ref].numeric.reset();
    cells[ref].display.clear();
  }
  workbook::XlsxWorkbook copy = live;
  evaluate_workbook_formulas(copy);
  // The second run starts from cells that now show the first run's errors. Those must not be taken
  // for values to keep, so both runs have to give the same result.
  for (int run = 0; run < 2; ++run) {
    session.recalculate_all();
    for (const auto& [ref, cell] : copy.sheets[0].cells) {
      EXPECT_EQ(cells.at(ref), cell) << "run " << run << " " << ref << " shows "
                                     << cells.at(ref).display << " for " << cell.display;
    }
  }
  EXPECT_EQ(cells.at("B1").numeric, 5);
  EXPECT_EQ(cells.at("B2").display, "#ERR (Invalid token: [)");
  EXPECT_EQ(cells.at("B5").display, "#ERR (Unknown function: NOW)");
}

TEST(Session, EditsReachingForeignFormulasKeepTheirValuesAsTheBatch) {
  workbook::XlsxWorkbook live;
  live.sheets.push_back(make_sheet("S", {{"A1", "3"},
                                         {"B1", "=Gone!A1+A1"},
                                         {"B2", "=Gone!A1+A1"},
                                         {"B3", "=IFERROR(NOW(),0)+A1"},
                                         {"B4", "=IFERROR(NOW(),0)+A1"},
                                         {"C1", "=B1+B3+A1"},
                                         {"C2", "=SUM(B1:B4)"}}));
  auto& cells = live.sheets[0].cells;
  // Values a file brings to two of the foreign formulas.
  for (const char* ref : {"B1", "B3"}) {
    // Set before the copy is taken and the session is built, so both sides start with the same two
    // values and the same two formulas without one.
    cells[ref].numeric = 5;
    cells[ref].display = "5";
  }
  workbook::XlsxWorkbook copy = live;
  XlsxCalcSession session(live);
  evaluate_workbook_formulas(copy);
  // Every edit reaches all four foreign formulas, since each reads A1. B1 and B3 stay at 5
  // whatever A1 holds, so with A1 at 4 the cell C1 is 5+5+4 = 14; the text makes C1 an error, and
  // the last edit must undo that.
  for (const char* raw : {"4", "9", "text", "4"}) {
    expect_same(session, live, copy, {set("S", "A1", raw)}, std::string("A1 = ") + raw);
  }
  EXPECT_EQ(cells.at("B1").display, "5");
  EXPECT_EQ(cells.at("B2").display, "#ERR (Unknown sheet: Gone)");
  EXPECT_EQ(cells.at("B3").display, "5");
}

TEST(Session, RandomBatchesMatchTheOneShotBatch) {
  for (uint32_t seed = 1; seed <= 1500; ++seed) {
    Random g(seed);
    workbook::XlsxWorkbook live = random_workbook(g);
    workbook::XlsxWorkbook copy = live;
    evaluate_workbook_formulas(copy);
    XlsxCalcSession session(live);
    ASSERT_EQ(live, copy) << "seed " << seed << " at start";
    // All five batches go to one session, so what it keeps must survive failed batches, full
    // recalculations and incremental ones in any order.
    for (int b = 0; b < 5; ++b) {
      std::vector<XlsxBatchCommand> batch(1 + static_cast<size_t>(g.pick(3)));
      for (auto& c : batch) c = g.command();
      expect_same(session, live, copy, batch,
                  "seed " + std::to_string(seed) + " batch " + std::to_string(b));
      // Once the two workbooks have parted, later batches would only report the consequences. The
      // check is needed here because the helper's own ASSERT does not end this test.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tavro::calc
