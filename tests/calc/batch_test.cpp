// Batch commands: their JSON form, their effect and their counters.
#include <gtest/gtest.h>

#include "calc/calc_test_util.h"

namespace tavro::calc {
namespace {

using Commands = std::vector<XlsxBatchCommand>;

TEST(BatchJson, ReadsAndRefusesCommands) {
  struct Case {
    std::string json;
    std::string error;  // empty: reads
  } cases[] = {
      {R"({"op":"set_cell","coord":"A1","raw":"5"})", ""},
      {R"({"coord":"A1","raw":"5","op":"set_cell"})", ""},
      {R"({"op":"Set_cell","coord":"A1","raw":"5"})", "unknown variant"},
      {R"({"op":"apply_style","range":"A1"})", "missing field `style`"},
      {R"({"op":"add_sheet","name":"Q1","rows":-1})", "invalid value"},
      {R"({"op":"add_sheet","name":"Q1","rows":2.5})", "invalid type"},
      {R"({"op":"add_sheet","name":"Q1","rows":null})", ""},
      {R"({"op":"add_sheet","name":"Q1","activate":null})", "invalid type"},
      {R"({"op":"set_range_values","start_coord":"A1","values":[["1",2]]})", "invalid type"},
      {R"({"op":"clear_range","range":"A1","foo":1})", ""},
      {R"({"op":"clear_range","range":"A1","range":"B1"})", "duplicate field `range`"},
      {R"(["set_named_range","TOTALE","B10"])", ""},
      {R"(["clear_range"])", "struct variant XlsxBatchCommand::ClearRange with 2 elements"},
      {R"({"raw":"5"})", "missing field `op`"},
  };
  for (const auto& c : cases) {
    auto r = json::from_json<XlsxBatchCommand>(c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.json << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.json << ": " << r.error();
    }
  }
  auto chart = json::from_json<XlsxBatchCommand>(
      R"({"op":"add_chart","title":"T","categories_range":"A2:A5","values_range":"B2:B5"})");
  ASSERT_TRUE(chart);
  EXPECT_EQ(std::get<AddChart>(*chart).chart_type, "bar");
  auto cf = json::from_json<XlsxBatchCommand>(
      R"({"op":"add_conditional_format","range":"A2:A5","rule_type":"gt","threshold":10})");
  ASSERT_TRUE(cf);
  EXPECT_EQ(std::get<AddConditionalFormat>(*cf).color, "#10B981");
  auto set = json::from_json<XlsxBatchCommand>(R"({"op":"set_cell","coord":"A1","raw":"5"})");
  EXPECT_EQ(json::to_pretty_json(*set).find("\"sheet\": null") != std::string::npos, true);
  EXPECT_EQ(json::to_json(XlsxBatchStats{1, 2, 3, 4}),
            R"({"applied_ops":1,"elapsed_micros":4,"mutated_cells":2,"sheets_total":3})");
}

TEST(Batch, EmptyWorkbookGetsADefaultSheet) {
  workbook::XlsxWorkbook wb;
  auto stats = execute_xlsx_batch(wb, {});
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->applied_ops, 0u);
  EXPECT_EQ(stats->mutated_cells, 0u);
  EXPECT_EQ(stats->sheets_total, 1u);
  EXPECT_EQ(wb.sheets[0].id, "sheet-1");
  EXPECT_EQ(wb.sheets[0].name, "Foglio 1");
  EXPECT_EQ(wb.sheets[0].rows, 32u);
  EXPECT_EQ(wb.sheets[0].cols, 12u);
}

TEST(Batch, CommandsEditAndCount) {
  workbook::XlsxWorkbook wb;
  workbook::XlsxCellStyle bold;
  bold.bold = true;
  workbook::XlsxCellStyle bg;
  bg.bg = "#fff";
  Commands cmds = {
      AddSheet{"Q1", 5, 3, true},
      AddSheet{" q1 ", 500, 40, false},
      SetCell{std::nullopt, "c5", " 12,5 ", std::nullopt},
      SetCell{std::nullopt, "A1", "=C5*2", bold},
      SetRangeValues{"Q1", "Y1", {{"1,000", "1e3", "x"}, {"   "}}, std::nullopt},
      ApplyStyle{std::nullopt, "A1:B2", bg},
      ClearRange{std::nullopt, "Z1:Z2"},
      SetNamedRange{" total ", " C5 "},
      SetCell{std::nullopt, "A2", "=TOTAL+1", std::nullopt},
      AddChart{std::nullopt, " T ", " LINE ", "a1:a2", "b1:b2", std::nullopt},
      AddChart{std::nullopt, "U", "bar", "a1", "b1", std::nullopt},
      AddConditionalFormat{std::nullopt, "a1:a5", " GT ", 3.0, " #000 "},
  };
  auto stats = execute_xlsx_batch(wb, cmds);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->applied_ops, cmds.size());
  EXPECT_EQ(stats->mutated_cells, 2u + 4u + 4u + 1u + 1u);
  EXPECT_EQ(stats->sheets_total, 2u);
  const auto& q1 = wb.sheets[1];
  EXPECT_EQ(q1.id, "sheet-2");
  EXPECT_EQ(q1.rows, 10u);
  EXPECT_EQ(q1.cols, 27u);  // grown to cover AA1
  EXPECT_EQ(q1.freeze_rows, 1u);
  EXPECT_EQ(wb.active_sheet, 1u);
  EXPECT_EQ(q1.cells.at("C5").numeric, 125);  // priming reads the comma as a separator
  EXPECT_EQ(q1.cells.at("C5").raw, " 12,5 ");
  EXPECT_EQ(q1.cells.at("A1").numeric, 250);
  EXPECT_TRUE(q1.cells.at("A1").style->bold);
  EXPECT_EQ(q1.cells.at("A1").style->bg, "#fff");
  EXPECT_EQ(q1.cells.at("B2").raw, "");
  EXPECT_EQ(q1.cells.at("Y1").numeric, 1000);
  EXPECT_EQ(q1.cells.count("Z1"), 0u);  // cleared again
  EXPECT_FALSE(q1.cells.at("Y2").numeric);
  EXPECT_EQ(q1.cells.at("A2").numeric, 126);
  EXPECT_EQ(wb.named_ranges.at("TOTAL"), "C5");
  ASSERT_EQ(q1.charts.size(), 2u);
  EXPECT_EQ(q1.charts[1].id, "chart-2");
  EXPECT_EQ(q1.charts[0].chart_type, "line");
  EXPECT_EQ(q1.charts[0].categories_range, "A1:A2");
  EXPECT_EQ(q1.conditional_rules[0].id, "cf-1");
  EXPECT_EQ(q1.conditional_rules[0].rule_type, "gt");
  EXPECT_EQ(q1.conditional_rules[0].color, "#000");
}

// A cell style as a batch's JSON gives it.
workbook::XlsxCellStyle style(const char* json) {
  auto s = json::from_json<workbook::XlsxCellStyle>(json);
  EXPECT_TRUE(s) << s.error();
  return s.value_or(workbook::XlsxCellStyle{});
}

// A style's turn of the text is applied over what the cells have, and a
// turn of 0 or stacked false takes it away again.
TEST(Batch, ApplyStyleTurnsTheText) {
  workbook::XlsxWorkbook wb;
  Commands cmds = {
      SetCell{std::nullopt, "A1", "su", style(R"({"bold":true})")},
      ApplyStyle{std::nullopt, "A1:B1", style(R"({"rotation":-45})")},
      ApplyStyle{std::nullopt, "B1", style(R"({"stacked":true})")},
      ApplyStyle{std::nullopt, "A2", style(R"({"rotation":30,"stacked":true})")},
      ApplyStyle{std::nullopt, "A2", style(R"({"rotation":0,"stacked":false})")},
  };
  auto stats = execute_xlsx_batch(wb, cmds);
  ASSERT_TRUE(stats) << stats.error();
  const auto& s = wb.sheets[0];
  EXPECT_TRUE(s.cells.at("A1").style->bold);
  EXPECT_EQ(s.cells.at("A1").style->rotation, -45);
  EXPECT_EQ(s.cells.at("B1").style->rotation, -45);
  EXPECT_EQ(s.cells.at("B1").style->stacked, true);
  EXPECT_EQ(s.cells.at("A2").style->rotation, std::nullopt);
  EXPECT_EQ(s.cells.at("A2").style->stacked, std::nullopt);
}

// A style's font, underline, strike-through and vertical alignment are
// applied over what the cells have; an empty face, a size of 0, underline
// "none", strike false and valign "bottom" take them away again.
TEST(Batch, ApplyStyleSetsAndClearsTheFont) {
  workbook::XlsxWorkbook wb;
  Commands cmds = {
      SetCell{std::nullopt, "A1", "su", style(R"({"bold":true})")},
      ApplyStyle{std::nullopt, "A1:B1",
                 style(R"({"font":"Arial","font_size":14,"underline":"double","strike":true,)"
                       R"("valign":"top"})")},
      ApplyStyle{std::nullopt, "B1", style(R"({"font_size":9.5,"valign":"center"})")},
      ApplyStyle{std::nullopt, "B1", style(R"({"font":"","underline":"none","strike":false})")},
      ApplyStyle{std::nullopt, "A2", style(R"({"font_size":12,"valign":"top"})")},
      ApplyStyle{std::nullopt, "A2", style(R"({"font_size":0,"valign":"bottom"})")},
  };
  auto stats = execute_xlsx_batch(wb, cmds);
  ASSERT_TRUE(stats) << stats.error();
  const auto& s = wb.sheets[0];
  workbook::XlsxCellStyle a1;
  a1.bold = true;
  a1.font = "Arial";
  a1.font_size = 14;
  a1.underline = "double";
  a1.strike = true;
  a1.valign = "top";
  EXPECT_EQ(s.cells.at("A1").style.get(), a1);
  workbook::XlsxCellStyle b1;
  b1.font_size = 9.5;
  b1.valign = "center";
  EXPECT_EQ(s.cells.at("B1").style.get(), b1);
  EXPECT_EQ(s.cells.at("A2").style.get(), workbook::XlsxCellStyle{});
}

TEST(Batch, InvalidCoordinatesStopTheBatch) {
  struct Case {
    XlsxBatchCommand bad;
    std::string error;
  } cases[] = {
      {SetRangeValues{std::nullopt, "nope", {{"1"}}, std::nullopt}, "Invalid start_coord: nope"},
      {SetCell{std::nullopt, "A1:B2", "1", std::nullopt}, "Invalid coord: A1:B2"},
      {SetCell{std::nullopt, "1A", "1", std::nullopt}, "Invalid coord: 1A"},
  };
  for (const auto& c : cases) {
    workbook::XlsxWorkbook wb;
    Commands cmds = {SetCell{std::nullopt, "A1", "=B1", std::nullopt},
                     SetCell{std::nullopt, "B1", "2", std::nullopt}, c.bad,
                     SetCell{std::nullopt, "C1", "3", std::nullopt}};
    auto r = execute_xlsx_batch(wb, cmds);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(wb.sheets[0].cells.count("B1"), 1u);
    EXPECT_EQ(wb.sheets[0].cells.count("C1"), 0u);
    EXPECT_EQ(wb.sheets[0].cells.at("A1").display, "");  // not recalculated
  }
}

// What no file can hold is refused before anything changes: a cell past the
// grid's last cell and a formula that does not parse, named with their
// command and cell.
TEST(Batch, RefusesCellsPastTheGridAndFormulasThatDoNotParse) {
  struct Case {
    XlsxBatchCommand bad;
    std::string error;
  } cases[] = {
      {SetCell{std::nullopt, "XFE1048577", "1", std::nullopt},
       "commands[1] (set_cell XFE1048577) names a cell outside the grid, XFE1048577, whose last "
       "cell is XFD1048576"},
      {SetCell{std::string("Foglio 1"), "A1048577", "1", std::nullopt},
       "commands[1] (set_cell Foglio 1!A1048577) names a cell outside the grid, A1048577, whose "
       "last cell is XFD1048576"},
      {SetRangeValues{std::nullopt, "XFC1", {{"1", "2", "3"}}, std::nullopt},
       "commands[1] (set_range_values XFC1, values[0][2]) names a cell outside the grid, XFE1, "
       "whose last cell is XFD1048576"},
      {ApplyStyle{std::nullopt, "A1:XFE2", {}},
       "commands[1] (apply_style A1:XFE2) names a cell outside the grid, XFE2, whose last cell "
       "is XFD1048576"},
      {SetCell{std::nullopt, "B4", "=SUM(A1:A3", std::nullopt},
       "commands[1] (set_cell B4) holds a formula that does not parse: =SUM(A1:A3 (Unexpected "
       "end of formula)"},
      {SetRangeValues{std::nullopt, "A2", {{"x", " =1+*2"}}, std::nullopt},
       "commands[1] (set_range_values A2, values[0][1]) holds a formula that does not parse: "
       "=1+*2 (Invalid token: *)"},
  };
  for (const auto& c : cases) {
    workbook::XlsxWorkbook wb;
    wb.sheets.push_back(testing::make_sheet("Foglio 1", {{"A1", "7"}}));
    const workbook::XlsxWorkbook before = wb;
    Commands cmds = {SetCell{std::nullopt, "C1", "3", std::nullopt}, c.bad};
    auto r = execute_xlsx_batch(wb, cmds);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(wb.sheets[0].cells.count("C1"), 0u) << c.error;  // nothing applied
    EXPECT_EQ(wb.sheets[0].rows, before.sheets[0].rows);
  }
  // The last cell itself is in the grid.
  workbook::XlsxWorkbook wb;
  ASSERT_TRUE(execute_xlsx_batch(wb, {SetCell{std::nullopt, "XFD1048576", "1", std::nullopt}}));
  EXPECT_EQ(wb.sheets[0].cells.count("XFD1048576"), 1u);
}

TEST(Batch, SheetResolution) {
  workbook::XlsxWorkbook wb;
  wb.sheets.push_back(testing::make_sheet("One", {}));
  wb.sheets.push_back(testing::make_sheet("Two", {}));
  wb.active_sheet = 7;
  EXPECT_EQ(resolve_target_sheet_idx(wb, std::string(" one ")), 0u);
  EXPECT_EQ(resolve_target_sheet_idx(wb, std::string("sheet-One")), 1u);
  EXPECT_EQ(resolve_target_sheet_idx(wb, std::nullopt), 1u);
}

}  // namespace
}  // namespace tavro::calc
