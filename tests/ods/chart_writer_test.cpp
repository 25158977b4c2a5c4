// The charts of a spreadsheet written as ODS: a chart of a file written
// afresh as a chart object with every series, its type, name and fill; a
// chart's kept frame put back while it holds; a chart made here left out.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/ods/ods.h"
#include "core/ods/chart_reader.h"
#include "core/ods/chart_writer.h"
#include "core/util/zip.h"
#include "support/zip_entries.h"

namespace tavro::odf {
namespace {

using workbook::XlsxCell;
using workbook::XlsxChartSeries;
using workbook::XlsxEmbeddedChart;
using workbook::XlsxSheet;
using workbook::XlsxWorkbook;

XlsxCell cell(std::string raw, std::optional<double> numeric = {}) {
  XlsxCell c;
  c.display = raw;
  c.raw = std::move(raw);
  c.numeric = numeric;
  return c;
}

XlsxSheet data_sheet(std::string name) {
  XlsxSheet s;
  s.id = "s-" + name;
  s.name = std::move(name);
  s.rows = 3;
  s.cols = 4;
  s.cells["A1"] = cell("Zona");
  s.cells["B1"] = cell("Vendite");
  s.cells["C1"] = cell("Costi");
  s.cells["A2"] = cell("Nord");
  s.cells["A3"] = cell("Sud");
  for (const auto& [ref, v] : std::vector<std::pair<std::string, double>>{
           {"B2", 10}, {"B3", 20}, {"C2", 3}, {"C3", 4}, {"D2", 7}, {"D3", 8}})
    s.cells[ref] = cell(std::to_string(static_cast<int>(v)), v);
  return s;
}

// A chart of the first series' fields, the rest left as a new one has them.
XlsxEmbeddedChart chart_with(std::string type, std::string title) {
  XlsxEmbeddedChart c;
  c.id = "chart-1";
  c.title = std::move(title);
  c.chart_type = std::move(type);
  c.categories_range = "A2:A3";
  c.values_range = "B2:B3";
  c.series_name = "Vendite";
  return c;
}

// A chart as the XLSX reader gives one of another program's: its kept form
// is the XLSX one's.
XlsxEmbeddedChart xlsx_chart(std::string type, std::vector<XlsxChartSeries> more) {
  XlsxEmbeddedChart c = chart_with(std::move(type), "Andamento");
  c.series_colour = "4472C4";
  c.more_series = std::move(more);
  c.kept = KeptForm{kept_digest(workbook::chart_fields(c)), {{"c:chartSpace", "<c:chartSpace/>"}}};
  return c;
}

std::map<std::string, std::string> parts_of(const XlsxWorkbook& wb) {
  auto bytes = build_ods_bytes(wb);
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  return bytes ? test_support::zip_entries(*bytes) : std::map<std::string, std::string>{};
}

bool has(const std::string& text, std::string_view piece) {
  return text.find(piece) != std::string::npos;
}

size_t count(const std::string& text, std::string_view piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(OdsCharts, AChartOfAFileIsWrittenWithEverySeries) {
  XlsxWorkbook wb;
  wb.title = "Grafici";
  wb.sheets.push_back(data_sheet("Dati"));
  wb.sheets.push_back(data_sheet("Altro foglio"));
  wb.sheets[0].charts.push_back(xlsx_chart(
      "bar", {{"C2:C3", "Costi", "ED7D31", "line"}, {"'Altro foglio'!D2:D3", "Margine", {}, {}}}));
  auto parts = parts_of(wb);

  const std::string& content = parts["content.xml"];
  EXPECT_EQ(count(content, "<table:shapes>"), 1u);
  EXPECT_TRUE(has(content, "xlink:href=\"./Object 1\""));
  EXPECT_TRUE(has(content,
                  "draw:notify-on-update-of-ranges=\"Dati.A2:Dati.A3 Dati.B2:Dati.B3 "
                  "Dati.C2:Dati.C3 &apos;Altro foglio&apos;.D2:&apos;Altro foglio&apos;.D3\""));
  // Where the XLSX writer anchors the first chart: column H, row 3.
  EXPECT_TRUE(has(content, "svg:x=\"15.806cm\" svg:y=\"0.904cm\""));

  const std::string& chart = parts["Object 1/content.xml"];
  EXPECT_TRUE(has(chart,
                  "<chart:chart svg:width=\"13.548cm\" svg:height=\"6.328cm\" "
                  "chart:class=\"chart:bar\">"));
  EXPECT_TRUE(has(chart, "<chart:title><text:p>Andamento</text:p></chart:title>"));
  EXPECT_TRUE(has(chart, "<chart:legend chart:legend-position=\"bottom\"/>"));
  EXPECT_TRUE(has(chart, "<chart:categories table:cell-range-address=\"Dati.A2:Dati.A3\"/>"));
  EXPECT_EQ(count(chart, "<chart:series "), 3u);
  // Each series with its values, its name by its cell or as written, its
  // own type where it differs, and its fill.
  EXPECT_TRUE(has(chart,
                  "<chart:series chart:style-name=\"ch_series1\" "
                  "chart:values-cell-range-address=\"Dati.B2:Dati.B3\" "
                  "chart:label-cell-address=\"Dati.B1\"/>"));
  EXPECT_TRUE(has(chart,
                  "<chart:series chart:style-name=\"ch_series2\" "
                  "chart:values-cell-range-address=\"Dati.C2:Dati.C3\" "
                  "chart:label-cell-address=\"Dati.C1\" chart:class=\"chart:line\"/>"));
  EXPECT_TRUE(has(chart,
                  "<chart:series chart:values-cell-range-address=\"&apos;Altro foglio&apos;.D2:"
                  "&apos;Altro foglio&apos;.D3\" loext:label-string=\"Margine\"/>"));
  EXPECT_TRUE(has(chart,
                  "style:name=\"ch_series1\" style:family=\"chart\"><style:graphic-properties "
                  "draw:fill=\"solid\" draw:fill-color=\"#4472C4\""));
  EXPECT_TRUE(has(chart, "draw:fill-color=\"#ED7D31\""));
  EXPECT_FALSE(has(chart, "ch_series3"));

  EXPECT_TRUE(parts.contains("Object 1/styles.xml"));
  const std::string& manifest = parts["META-INF/manifest.xml"];
  EXPECT_TRUE(has(manifest,
                  "manifest:full-path=\"Object 1/\" "
                  "manifest:media-type=\"application/vnd.oasis.opendocument.chart\""));
  EXPECT_TRUE(has(manifest, "manifest:full-path=\"Object 1/content.xml\""));
}

TEST(OdsCharts, EachTypeHasItsClassAndAxes) {
  struct Case {
    std::string type;
    std::string_view chart_class;
    bool y_axis;
  };
  for (const Case& c : std::vector<Case>{{"bar", "chart:bar", true},
                                         {"line", "chart:line", true},
                                         {"area", "chart:area", true},
                                         {"pie", "chart:circle", false}}) {
    XlsxSheet sheet = data_sheet("Dati");
    XlsxEmbeddedChart chart = xlsx_chart(c.type, {{"C2:C3", "Costi", {}, c.type}});
    chart.title_deleted = true;
    const std::string xml = ods_chart_content_xml(sheet, {sheet}, chart);
    EXPECT_TRUE(has(xml, "chart:class=\"" + std::string(c.chart_class) + "\">")) << c.type;
    EXPECT_EQ(count(xml, "chart:class="), 1u) << c.type;  // the series' type is the chart's
    EXPECT_TRUE(has(xml, "chart:dimension=\"y\"")) << c.type;
    EXPECT_TRUE(has(xml, "<chart:categories ")) << c.type;
    EXPECT_EQ(count(xml, "chart:style-name=\"ch_axis\""), c.y_axis ? 2u : 1u) << c.type;
    EXPECT_FALSE(has(xml, "<chart:title>")) << c.type;
    // A pie shows no values' axis, and goes round clockwise, as an XLSX's.
    EXPECT_EQ(has(xml,
                  "chart:dimension=\"y\" chart:name=\"primary-y\" "
                  "chart:style-name=\"ch_round\""),
              !c.y_axis)
        << c.type;
    EXPECT_EQ(has(xml, "chart:reverse-direction=\"true\""), !c.y_axis) << c.type;
    EXPECT_TRUE(
        xml::is_one_element(xml.substr(xml.find("<office:document-content")), "document-content"))
        << c.type;
  }
}

// The first series' points with fills of their own are written as its data
// points, each with a style of its fill; a point of none has no style.
TEST(OdsCharts, SlicesKeepTheirFills) {
  XlsxSheet sheet = data_sheet("Dati");
  XlsxEmbeddedChart chart = xlsx_chart("pie", {});
  chart.point_colours = {"004586", "", "ffd320"};
  const std::string xml = ods_chart_content_xml(sheet, {sheet}, chart);
  EXPECT_TRUE(has(xml,
                  "chart:label-cell-address=\"Dati.B1\"><chart:data-point "
                  "chart:style-name=\"ch_point1\"/><chart:data-point/><chart:data-point "
                  "chart:style-name=\"ch_point3\"/></chart:series>"))
      << xml;
  EXPECT_TRUE(has(xml,
                  "style:name=\"ch_point3\" style:family=\"chart\"><style:graphic-properties "
                  "draw:fill=\"solid\" draw:fill-color=\"#FFD320\"/>"));
  EXPECT_FALSE(has(xml, "ch_point2"));
  EXPECT_TRUE(
      xml::is_one_element(xml.substr(xml.find("<office:document-content")), "document-content"));
}

// A file's chart stands over the cells of its place, on columns and rows of
// the size they take by default, hidden ones of none; read back, its frame
// gives the same place.
TEST(OdsCharts, AChartStandsWhereItsFilePutIt) {
  XlsxWorkbook wb;
  wb.sheets.push_back(data_sheet("Dati"));
  XlsxSheet& sheet = wb.sheets[0];
  sheet.hidden_cols = {1};  // B
  sheet.hidden_rows = {3};
  XlsxEmbeddedChart chart = xlsx_chart("bar", {});
  chart.place = "C5:F20";
  sheet.charts.push_back(chart);
  auto parts = parts_of(wb);
  // C5 has one column and three rows shown before it; F20 four and 18.
  EXPECT_TRUE(has(parts["content.xml"],
                  "svg:width=\"6.774cm\" svg:height=\"6.780cm\" svg:x=\"2.258cm\" "
                  "svg:y=\"1.356cm\""))
      << parts["content.xml"];
  EXPECT_TRUE(has(parts["Object 1/content.xml"],
                  "<chart:chart svg:width=\"6.774cm\" svg:height=\"6.780cm\""));

  auto bytes = build_ods_bytes(wb);
  ASSERT_TRUE(bytes.has_value());
  auto back = parse_ods_bytes(*bytes, "c.ods");
  ASSERT_TRUE(back.has_value()) << back.error();
  ASSERT_EQ(back->sheets.at(0).charts.size(), 1u);
  EXPECT_EQ(back->sheets[0].charts[0].place, "C5:F20");

  struct Case {
    std::string_view cell;
    double x, y, width, height;
    std::optional<std::string> place;
  };
  const Case cases[] = {
      // A corner on an edge is in the cell after it, hidden ones passed over.
      {"", 0, 0, 2.258, 0.452, "A1:C2"},   {"", 2.3, 0.5, 4.0, 1.0, "C2:D5"},
      {"B2", 0.1, 0.1, 0.1, 0.1, "C2:C2"},  // from the cell's corner
      {"", -1, 0, 1, 1, std::nullopt},      // off the sheet
      {"", 0, 0, 1e12, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ods_frame_place(sheet, c.cell, c.x, c.y, c.width, c.height), c.place)
        << c.cell << " " << c.x << " " << c.y;
  }
}

// A chart made here has no kept form: the ODS writer leaves it out, so the
// package is that of the workbook without it.
TEST(OdsCharts, AChartMadeHereIsNotWritten) {
  XlsxWorkbook wb;
  wb.title = "Nostro";
  wb.sheets.push_back(data_sheet("Dati"));
  XlsxWorkbook with = wb;
  XlsxEmbeddedChart chart = chart_with("bar", "Vendite");
  chart.series_name.reset();
  chart.more_series = {{"C2:C3", "Costi", {}, "line"}};
  with.sheets[0].charts.push_back(chart);
  auto plain = build_ods_bytes(wb);
  auto charted = build_ods_bytes(with);
  ASSERT_TRUE(plain.has_value() && charted.has_value());
  EXPECT_EQ(*plain, *charted);
}

constexpr std::string_view kShapes =
    "<table:shapes xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><draw:frame><draw:object "
    "xlink:href=\"./Object 1\"/></draw:frame></table:shapes>";

constexpr std::string_view kKeptFrame =
    "<draw:frame xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" draw:name=\"Kept\"><draw:object "
    "xlink:href=\"./Object 2\"/></draw:frame>";

// A workbook as the ODS reader gives one: a sheet whose kept shapes show
// "Object 1", a chart whose kept frame shows "Object 2", both objects kept.
XlsxWorkbook ods_workbook() {
  XlsxWorkbook wb;
  wb.title = "Da file";
  wb.sheets.push_back(data_sheet("Dati"));
  XlsxSheet& sheet = wb.sheets[0];
  sheet.kept =
      KeptForm{kept_digest(ods_sheet_modelled(sheet)), {{"table:shapes", std::string(kShapes)}}};
  XlsxEmbeddedChart chart = chart_with("line", "Andamento");
  chart.series_colour = "";
  chart.more_series = {{"C2:C3", "Costi", "ED7D31", "bar"}};
  chart.kept = KeptForm{kept_digest(workbook::chart_fields(chart)),
                        {{"draw:frame", std::string(kKeptFrame)}}};
  sheet.charts.push_back(chart);
  wb.kept = KeptForm{"",
                     {{"part:Object 1/content.xml", "PG9uZS8+"},
                      {"manifest:Object 1/", "application/vnd.oasis.opendocument.chart"},
                      {"part:Object 2/content.xml", "PHR3by8+"},
                      {"manifest:Object 2/", "application/vnd.oasis.opendocument.chart"}}};
  return wb;
}

TEST(OdsCharts, AKeptFrameIsWrittenBackWhileItsChartHolds) {
  XlsxWorkbook wb = ods_workbook();
  auto parts = parts_of(wb);
  const std::string& content = parts["content.xml"];
  // One table:shapes: the kept drawn objects, then the chart's frame as written.
  EXPECT_EQ(count(content, "<table:shapes "), 1u);
  EXPECT_TRUE(has(content, "<draw:object xlink:href=\"./Object 1\"/></draw:frame>" +
                               std::string(kKeptFrame) + "</table:shapes>"));
  EXPECT_EQ(parts["Object 1/content.xml"], "<one/>");
  EXPECT_EQ(parts["Object 2/content.xml"], "<two/>");
  EXPECT_FALSE(parts.contains("Object 3/content.xml"));

  // A chart the user changed is ours: a new object past the kept ones, and
  // its old object is left behind.
  wb.sheets[0].charts[0].more_series[0].name = "Spese";
  parts = parts_of(wb);
  const std::string& changed = parts["content.xml"];
  EXPECT_FALSE(has(changed, "draw:name=\"Kept\""));
  EXPECT_TRUE(has(changed, "xlink:href=\"./Object 1\"/></draw:frame><draw:frame "));
  EXPECT_TRUE(has(changed, "xlink:href=\"./Object 3\""));
  EXPECT_EQ(parts["Object 1/content.xml"], "<one/>");
  EXPECT_FALSE(parts.contains("Object 2/content.xml"));
  const std::string& chart = parts["Object 3/content.xml"];
  EXPECT_TRUE(has(chart, "chart:class=\"chart:line\">"));
  EXPECT_TRUE(has(chart, "loext:label-string=\"Spese\" chart:class=\"chart:bar\"/>"));
  EXPECT_TRUE(has(parts["META-INF/manifest.xml"], "manifest:full-path=\"Object 3/\""));

  // A renamed sheet no longer matches what the kept frame names.
  wb = ods_workbook();
  wb.sheets[0].name = "Rinominato";
  parts = parts_of(wb);
  EXPECT_FALSE(has(parts["content.xml"], "draw:name=\"Kept\""));
  EXPECT_TRUE(has(parts["Object 3/content.xml"], "Rinominato.B2:Rinominato.B3"));
}

// A scatter is written as one, each series naming its x values, and a
// stacked chart says so in its plot area; both read back as they were.
TEST(OdsCharts, ScatterAndStackingGoBothWays) {
  XlsxSheet sheet = data_sheet("Dati");
  XlsxEmbeddedChart scatter = xlsx_chart("scatter", {{"D2:D3", "Margine", {}, {}}});
  scatter.categories_range = "C2:C3";
  const std::string xml = ods_chart_content_xml(sheet, {sheet}, scatter);
  EXPECT_TRUE(has(xml, "chart:class=\"chart:scatter\">")) << xml;
  EXPECT_EQ(count(xml, "<chart:domain table:cell-range-address=\"Dati.C2:Dati.C3\"/>"), 2u) << xml;
  EXPECT_FALSE(has(xml, "<chart:categories "));
  EXPECT_FALSE(has(xml, "chart:stacked"));
  // Its points show as markers, with no line joining them, in each series.
  EXPECT_EQ(count(xml, "<style:chart-properties chart:symbol-type=\"automatic\"/>"), 2u) << xml;
  EXPECT_EQ(count(xml, " draw:stroke=\"none\"/></style:style>"), 2u) << xml;
  EXPECT_EQ(count(xml, "chart:style-name=\"ch_series"), 2u) << xml;
  auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  auto back = read_ods_chart(xml, 1, none);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->chart_type, "scatter");
  EXPECT_EQ(back->categories_range, "C2:C3");
  EXPECT_EQ(back->values_range, "B2:B3");
  ASSERT_EQ(back->more_series.size(), 1u);
  EXPECT_EQ(back->more_series[0].values_range, "D2:D3");
  EXPECT_FALSE(back->more_series[0].chart_type);

  for (const auto& [grouping, property] : std::vector<std::pair<std::string, std::string>>{
           {"stacked", "chart:stacked=\"true\""},
           {"percentStacked", "chart:percentage=\"true\""}}) {
    XlsxEmbeddedChart bars = xlsx_chart("bar", {{"C2:C3", "Costi", {}, {}}});
    bars.grouping = grouping;
    const std::string written = ods_chart_content_xml(sheet, {sheet}, bars);
    EXPECT_TRUE(has(written, "<chart:plot-area chart:style-name=\"ch_plot\" ")) << written;
    EXPECT_TRUE(has(written, "<style:chart-properties " + property + "/>")) << written;
    auto read = read_ods_chart(written, 1, none);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->chart_type, "bar");
    EXPECT_EQ(read->grouping, grouping);
    EXPECT_TRUE(has(written, "<chart:categories "));
  }
  // Side by side: the plot area has no style.
  const std::string plain = ods_chart_content_xml(sheet, {sheet}, xlsx_chart("bar", {}));
  EXPECT_FALSE(has(plain, "ch_plot"));
  EXPECT_FALSE(read_ods_chart(plain, 1, none)->grouping);
}

// Bars lying across say so in the plot area's style, beside their stacking,
// and read back lying across; a line's plot area says nothing of it.
TEST(OdsCharts, BarsLieAcrossBothWays) {
  XlsxSheet sheet = data_sheet("Dati");
  auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  struct Case {
    std::string type;
    std::optional<std::string> grouping, bar_dir;
    std::string plot_properties;  // empty: the plot area has no style
  };
  const Case cases[] = {
      {"bar", "stacked", "bar", "chart:stacked=\"true\" chart:vertical=\"true\""},
      {"bar", {}, "bar", "chart:vertical=\"true\""},
      {"bar", "stacked", {}, "chart:stacked=\"true\""},
      {"line", {}, "bar", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.grouping.value_or("-") + " " + c.bar_dir.value_or("-"));
    XlsxEmbeddedChart bars = xlsx_chart(c.type, {{"C2:C3", "Costi", {}, {}}});
    bars.grouping = c.grouping;
    bars.bar_dir = c.bar_dir;
    const std::string written = ods_chart_content_xml(sheet, {sheet}, bars);
    if (c.plot_properties.empty()) {
      EXPECT_FALSE(has(written, "ch_plot")) << written;
    } else {
      EXPECT_TRUE(has(written, "<chart:plot-area chart:style-name=\"ch_plot\" ")) << written;
      EXPECT_TRUE(has(written, "<style:chart-properties " + c.plot_properties + "/>")) << written;
    }
    auto read = read_ods_chart(written, 1, none);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->grouping, c.grouping);
    EXPECT_EQ(read->bar_dir, c.type == "bar" ? c.bar_dir : std::nullopt);
  }
}

// A legend stands where its file placed it, in the chart's own words, and
// reads back so; at the bottom the model says nothing.
TEST(OdsCharts, TheLegendStandsWhereItsFilePlacedIt) {
  XlsxSheet sheet = data_sheet("Dati");
  auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  const std::pair<std::optional<std::string>, std::string> cases[] = {{"right", "end"},
                                                                      {"left", "start"},
                                                                      {"top", "top"},
                                                                      {"top-right", "top-end"},
                                                                      {{}, "bottom"}};
  for (const auto& [place, position] : cases) {
    SCOPED_TRACE(position);
    XlsxEmbeddedChart chart = xlsx_chart("bar", {});
    chart.legend_position = place;
    const std::string written = ods_chart_content_xml(sheet, {sheet}, chart);
    EXPECT_TRUE(has(written, "<chart:legend chart:legend-position=\"" + position + "\"/>"))
        << written;
    auto read = read_ods_chart(written, 1, none);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->legend_position, place);
  }
}

// Data labels are the series' chart properties, read back as written; a
// series without shows none, and so does one whose style says "none".
TEST(OdsCharts, DataLabelsAreEachSeriesChartProperties) {
  XlsxSheet sheet = data_sheet("Dati");
  auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  struct Case {
    ChartLabels labels;
    std::string properties;
  };
  const Case cases[] = {
      {{true, false, false, false, {}}, "chart:data-label-number=\"value\""},
      {{true, true, false, false, "outside"},
       "chart:data-label-number=\"value-and-percentage\" chart:label-position=\"outside\""},
      {{false, true, true, true, "avoid-overlap"},
       "chart:data-label-number=\"percentage\" chart:data-label-text=\"true\" "
       "chart:data-label-series=\"true\" chart:label-position=\"avoid-overlap\""},
      {{false, false, true, false, {}}, "chart:data-label-text=\"true\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    XlsxEmbeddedChart chart = xlsx_chart("bar", {{"C2:C3", "Costi", {}, {}}});
    chart.data_labels = c.labels;
    const std::string written = ods_chart_content_xml(sheet, {sheet}, chart);
    EXPECT_TRUE(has(written, "<style:chart-properties " + c.properties + "/>")) << written;
    auto read = read_ods_chart(written, 1, none);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->data_labels, c.labels);
    ASSERT_EQ(read->more_series.size(), 1u);
    EXPECT_EQ(read->more_series[0].data_labels, std::nullopt);
  }
  // A series of no labels of its own, under a plot area that shows values.
  XlsxEmbeddedChart chart = xlsx_chart("bar", {});
  std::string written = ods_chart_content_xml(sheet, {sheet}, chart);
  const std::string plot =
      "<style:style style:name=\"ch_plot\" style:family=\"chart\">"
      "<style:chart-properties chart:data-label-number=\"value\"/>"
      "</style:style><style:style style:name=\"ch_off\" "
      "style:family=\"chart\"><style:chart-properties "
      "chart:data-label-number=\"none\"/></style:style>";
  written.insert(written.find("</office:automatic-styles>"), plot);
  const std::string area = "<chart:plot-area";
  written.replace(written.find(area), area.size(), area + " chart:style-name=\"ch_plot\"");
  auto read = read_ods_chart(written, 1, none);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->data_labels, (ChartLabels{true, false, false, false, {}}));
  const std::string own = "chart:style-name=\"ch_series1\"";
  ASSERT_TRUE(has(written, own)) << written;
  written.replace(written.find(own), own.size(), "chart:style-name=\"ch_off\"");
  read = read_ods_chart(written, 1, none);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->data_labels, std::nullopt);
}

// A chart's ranges are fixed in an ODS with '$' or without, and read so:
// into an XLSX they go fixed ("$B$2:$B$3"). The ODS writes them as
// LibreOffice does, without.
TEST(OdsCharts, RangesReadFixed) {
  XlsxSheet sheet = data_sheet("Dati");
  auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  XlsxEmbeddedChart chart = xlsx_chart("bar", {{"C2:C3", "Costi", {}, {}}});
  std::string written = ods_chart_content_xml(sheet, {sheet}, chart);
  EXPECT_TRUE(has(written, "chart:values-cell-range-address=\"Dati.B2:Dati.B3\"")) << written;
  for (const bool fixed : {false, true}) {
    if (fixed) {
      const std::string plain = "Dati.B2:Dati.B3";
      for (size_t at = written.find(plain); at != std::string::npos; at = written.find(plain))
        written.replace(at, plain.size(), "$Dati.$B$2:.$B$3");
    }
    auto read = read_ods_chart(written, 1, none);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->absolute_ranges, true);
    EXPECT_EQ(read->values_range, "B2:B3");
    EXPECT_EQ(read->more_series.at(0).values_range, "C2:C3");
  }
}

}  // namespace
}  // namespace tavro::odf
