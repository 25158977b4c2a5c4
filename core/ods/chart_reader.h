// The charts of a spreadsheet package read into the workbook model: each
// frame that shows an office:chart sub-document ("Object 1/content.xml")
// becomes a chart of its sheet, keeping its frame as written (ods_kept.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/util/function_ref.h"
#include "core/util/zip.h"
#include "core/workbook/model.h"

namespace tavro::odf {

// A cell range as a chart names it ("Sheet1.B2:Sheet1.B7",
// "$'My sheet'.$B$2:.$B$7") in A1 form without its sheet ("B2:B7"), as the
// XLSX reader gives a chart's ranges; of several ranges, the first.
std::string ods_chart_range(std::string_view address);

// The chart `n` of a sheet (its id "chart-N") from the content part of its
// sub-document; `cell_text` gives the text of a cell a series takes its name
// from, by its address as the chart names it. Nothing for a part that holds
// no chart, or a chart of no series with values.
std::optional<workbook::XlsxEmbeddedChart> read_ods_chart(
    std::string_view chart_xml, size_t n,
    FunctionRef<std::optional<std::string>(std::string_view address)> cell_text);

// The sheets' chart frames made charts of the model: the frames of a
// sheet's kept drawn objects ("table:shapes") that show a chart leave that
// piece, and the frames the reader found in cells (charts holding only their
// kept frame) get their fields, or are dropped when they show no chart.
// Each chart's kept frame is digested from its fields.
void read_ods_charts(zip::Archive& archive, workbook::XlsxWorkbook& workbook);

}  // namespace tavro::odf
