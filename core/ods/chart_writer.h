// The charts an ODS save writes: each chart's kept frame put back while it
// holds, the others as chart objects of ours (kept_pieces.h says which);
// private to the ods module.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ods/kept_pieces.h"

namespace tavro::odf {

// The charts a save writes: by sheet, the frames its table:shapes gains
// after its kept drawn objects (one after another, kept or ours), and the
// parts of the chart objects written afresh with their manifest entries.
struct OdsCharts {
  std::vector<std::string> frames;
  std::vector<std::pair<std::string, std::string>> parts;  // path, text
  std::vector<OdfManifestEntry> manifest;
};
OdsCharts ods_charts(const std::vector<workbook::XlsxSheet>& sheets,
                     const std::optional<KeptForm>& kept);
// The cells under the corners of a frame at (x, y) of the size given on
// `sheet` ("B7:G21"), all in centimetres, from the corner of the cell it is
// anchored in (`cell`, A1) or else of the sheet, as our ODS shows the sheet:
// its columns and rows of the size they take by default, hidden ones of
// none. None for a length out of the sheet.
std::optional<std::string> ods_frame_place(const workbook::XlsxSheet& sheet, std::string_view cell,
                                           double x, double y, double width, double height);
// The cell of `sheet` a point (x, y) from the sheet's corner falls in, by
// the lengths its file gave its columns and rows where the sheet keeps them
// (kOdsPlacedColumns, kOdsPlacedRows) and the model still holds their
// sizes, else as our ODS shows the sheet, with the point's distance from
// that cell's corner, all in centimetres; none for a point out of the sheet.
struct OdsCellPoint {
  workbook::CellCoords cell = {};
  double dx = 0, dy = 0;
};
std::optional<OdsCellPoint> ods_cell_under(const workbook::XlsxSheet& sheet, double x, double y);
// The package path a link inside the package names ("./Object 1/" as
// "Object 1"), its reference text as written; none for a link out of it.
std::optional<std::string> ods_linked_path(std::string_view href);

// The content.xml of one chart written afresh, its ranges on `sheet`.
std::string ods_chart_content_xml(const workbook::XlsxSheet& sheet,
                                  const std::vector<workbook::XlsxSheet>& sheets,
                                  const workbook::XlsxEmbeddedChart& chart);

// The name of the table a chart object of its own data holds.
inline constexpr std::string_view kLocalChartTable = "local-table";

// The content.xml of a chart object that holds its own data, as a
// presentation embeds one: `rows` (a header row, a corner cell then each
// series' name, and a row per category: its label and each series' value)
// written as the object's table, which the chart's ranges then name; the
// chart's own ranges are not read. A series of `chart.more_series` gives
// its name and type; columns beyond them are series of the chart's type.
std::string ods_local_chart_content_xml(workbook::XlsxEmbeddedChart chart,
                                        const std::vector<std::vector<std::string>>& rows);

// The styles.xml of a chart object written afresh.
std::string_view ods_chart_styles_xml();

}  // namespace tavro::odf
