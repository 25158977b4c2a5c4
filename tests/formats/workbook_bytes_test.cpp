// Workbooks made here write the same bytes whatever a reader keeps of the
// files it reads: the sample workbook and a new workbook made by the batch
// commands, as XLSX and as ODS, hashed. A change of these digests is a change
// of what every workbook made here looks like in its file, to be made on
// purpose (the new workbook's XLSX changed once, when a conditional rule of
// ours came to show its colour through a differential format; the ODS of
// both changed once, when their cells' fills, text colours and alignments
// came to be written in the ODS too, and the new workbook's ODS when its
// rule came to be written there, filling with its colour through a named
// cell style; the XLSX of both changed once, when a grid larger than its
// cells need came to be written as the sheet's dimension, so that it reads
// back: the sample's first sheet of 30 rows, the new workbook's 50 by 16;
// the new workbook's ODS once more when its list validation came to be
// written there as a content validation, which it had lost).
#include <gtest/gtest.h>

#include "core/calc/calc.h"
#include "core/formats/formats.h"
#include "core/util/json.h"
#include "core/util/sha256.h"
#include "core/xlsx/xlsx.h"

namespace tavro::formats {
namespace {

// A new workbook as the tool server starts one, filled by the batch commands.
workbook::XlsxWorkbook new_workbook() {
  workbook::XlsxWorkbook wb;
  wb.title = "Workbook.xlsx";
  wb.engine = "test";
  workbook::XlsxSheet sheet;
  sheet.id = "sheet-1";
  sheet.name = "Foglio 1";
  sheet.rows = 50;
  sheet.cols = 16;
  sheet.freeze_rows = 1;
  wb.sheets.push_back(std::move(sheet));
  const std::string commands = R"json([
    {"op": "set_range_values", "sheet": "Foglio 1", "start_coord": "A1",
     "values": [["Mese", "Ricavi", "Quota"], ["Gen", "1200", "0.25"], ["Feb", "1350.5", "0.3"],
                ["Totale", "=SUM(B2:B3)", "=C2+C3"]]},
    {"op": "apply_style", "sheet": "Foglio 1", "range": "A1:C1",
     "style": {"bold": true, "bg": "#292724", "fg": "#F98105", "align": "center"}},
    {"op": "apply_style", "sheet": "Foglio 1", "range": "B2:B4", "style": {"format": "currency"}},
    {"op": "apply_style", "sheet": "Foglio 1", "range": "C2:C4", "style": {"format": "percent"}},
    {"op": "add_sheet", "name": "Note", "rows": 20, "cols": 8},
    {"op": "set_cell", "sheet": "Note", "coord": "A1", "raw": "Appunti & <idee>"},
    {"op": "set_named_range", "name": "RICAVI", "reference": "B2:B3"},
    {"op": "add_chart", "sheet": "Foglio 1", "title": "Ricavi", "chart_type": "line",
     "categories_range": "A2:A3", "values_range": "B2:B3", "series_name": null},
    {"op": "add_validation", "sheet": "Foglio 1", "sqref": "D2:D3", "validation_type": "list",
     "operator": null, "formula1": "Sì,No", "formula2": null},
    {"op": "add_conditional_format", "sheet": "Foglio 1", "range": "B2:B3", "rule_type": "gt",
     "threshold": 1300}
  ])json";
  auto parsed = json::from_json<std::vector<calc::XlsxBatchCommand>>(commands);
  EXPECT_TRUE(parsed) << parsed.error();
  if (parsed) {
    auto stats = calc::execute_xlsx_batch(wb, *parsed);
    EXPECT_TRUE(stats) << stats.error();
  }
  return wb;
}

TEST(WorkbookBytes, WorkbooksMadeHereWriteTheSameBytes) {
  auto sample = xlsx::create_sample_xlsx();
  ASSERT_TRUE(sample) << sample.error();
  struct Case {
    const char* what;
    workbook::XlsxWorkbook workbook;
    const char* extension;
    const char* sha256;
  };
  const Case cases[] = {
      {"sample", sample->workbook, "xlsx",
       "94108662ceb27129e97aeec9340f8ca82e6fc1969077088409746242cbb1ee73"},
      {"sample", sample->workbook, "ods",
       "d750a550f9b1e640c9862db624873d21da78109d74071cf7de28fcea1181e5f8"},
      {"new workbook", new_workbook(), "xlsx",
       "32ed84b8e9051c4cd8ee1896e3782336d7b3ad9f02acd5d0386c2430ab97e9cc"},
      {"new workbook", new_workbook(), "ods",
       "3d3d47f81a66672af2e1c7a93d9ef5bc4f1e7197505c68b98b0df79e46533f7e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " as " + c.extension);
    auto bytes =
        write_workbook(writing_format(DocumentFamily::kSheet, std::string("a.") + c.extension),
                       workbook::XlsxWorkbook(c.workbook));
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(sha256_hex(*bytes), c.sha256);
  }
  // The sample's own bytes are the workbook's XLSX.
  EXPECT_EQ(sha256_hex(sample->bytes), cases[0].sha256);
}

}  // namespace
}  // namespace tavro::formats
