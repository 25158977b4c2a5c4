// Charts of a spreadsheet read into the model: every series with its
// range, name, fill and type, from frames drawn on a sheet and frames
// anchored in cells; their frames kept and written back while they hold.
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

using workbook::XlsxChartSeries;
using workbook::XlsxEmbeddedChart;

TEST(OdsChartRanges, RangesComeInA1FormWithoutTheirSheet) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Sheet1.B2:Sheet1.B7", "B2:B7"},
      {"$Sheet1.$B$2:.$B$7", "B2:B7"},
      {"'My sheet'.C1:'My sheet'.C4", "C1:C4"},
      {"'It''s.odd'.$A$1", "A1"},
      {"Sheet1.A1:Sheet1.A2 Sheet1.C1:Sheet1.C2", "A1:A2"},
      {"B3", "B3"},
  };
  for (const auto& [ods, a1] : cases) EXPECT_EQ(ods_chart_range(ods), a1) << ods;
}

constexpr std::string_view kNamespaces =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:chart=\"urn:oasis:names:tc:opendocument:xmlns:chart:1.0\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
    "xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\"";

// A chart sub-document as LibreOffice writes one: its class, title, the
// categories on the x axis and each series with its style.
std::string chart_part(std::string_view chart_class, std::string_view title,
                       std::string_view series) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content " +
         std::string(kNamespaces) +
         "><office:automatic-styles><style:style style:name=\"ch1\" style:family=\"chart\">"
         "<style:graphic-properties draw:stroke=\"none\" draw:fill-color=\"#8000ff\"/>"
         "</style:style><style:style style:name=\"ch2\" style:family=\"chart\">"
         "<style:graphic-properties draw:fill-color=\"#FF420E\"/></style:style>"
         "</office:automatic-styles><office:body><office:chart><chart:chart chart:class=\"" +
         std::string(chart_class) + "\">" + std::string(title) +
         "<chart:plot-area><chart:axis chart:dimension=\"x\"><chart:title><text:p>Trimestre"
         "</text:p></chart:title><chart:categories table:cell-range-address=\"Dati.A2:Dati.A5\"/>"
         "</chart:axis><chart:axis chart:dimension=\"y\"/>" +
         std::string(series) +
         "</chart:plot-area></chart:chart></office:chart></office:body></office:document-content>";
}

std::string frame(std::string_view object, std::string_view x) {
  return "<draw:frame draw:z-index=\"0\" draw:style-name=\"gr1\" svg:width=\"4in\" "
         "svg:height=\"2in\" svg:x=\"" +
         std::string(x) + "\" svg:y=\"0.5in\"><draw:object xlink:href=\"./" + std::string(object) +
         "\" xlink:type=\"simple\"><loext:p/></draw:object><draw:image xlink:href=\""
         "./ObjectReplacements/" +
         std::string(object) + "\"/></draw:frame>";
}

// Three charts: a bar chart of three series (the last a line) drawn on the
// sheet beside a picture, and a ring chart with no title, slices of their
// own fills and a slice of none, anchored in a cell.
std::string chart_package() {
  const std::string bars = chart_part(
      "chart:bar", "<chart:title><text:p>Vendite</text:p></chart:title>",
      "<chart:series chart:style-name=\"ch1\" chart:values-cell-range-address=\"Dati.B2:Dati.B5\" "
      "chart:label-cell-address=\"Dati.B1:Dati.B1\" chart:class=\"chart:bar\">"
      "<chart:data-point chart:repeated=\"4\"/></chart:series>"
      "<chart:series chart:style-name=\"ch2\" "
      "chart:values-cell-range-address=\"$Dati.$C$2:.$C$5\" chart:class=\"chart:bar\"/>"
      "<chart:series chart:values-cell-range-address=\"Dati.D2:Dati.D5\" "
      "chart:label-cell-address=\"Dati.D1\" chart:class=\"chart:line\"/>");
  const std::string ring = chart_part(
      "chart:ring", "",
      "<chart:series chart:values-cell-range-address=\"Dati.B2:Dati.B5\">"
      "<chart:data-point chart:style-name=\"ch2\"/><chart:data-point chart:repeated=\"2\"/>"
      "<chart:data-point chart:style-name=\"ch1\"/><chart:data-point/></chart:series>");
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content " +
      std::string(kNamespaces) +
      "><office:body><office:spreadsheet><table:table table:name=\"Dati\"><table:shapes>" +
      frame("Object 1", "1in") +
      "<draw:frame svg:width=\"1in\" svg:height=\"1in\"><draw:image xlink:href=\"Pictures/p.png\"/>"
      "</draw:frame></table:shapes><table:table-column table:number-columns-repeated=\"4\"/>"
      "<table:table-row><table:table-cell/><table:table-cell office:value-type=\"string\">"
      "<text:p>Nord</text:p></table:table-cell><table:table-cell/><table:table-cell "
      "office:value-type=\"string\"><text:p>Est</text:p></table:table-cell></table:table-row>"
      "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>Q1</text:p>"
      "</table:table-cell><table:table-cell office:value-type=\"float\" office:value=\"10\">"
      "<text:p>10</text:p>" +
      frame("Object 2", "0.1in") +
      "</table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>"
      "</office:document-content>";
  return test_support::make_zip({{"mimetype", std::string(kOdsMimeType)},
                                 {"content.xml", content},
                                 {"Object 1/content.xml", bars},
                                 {"ObjectReplacements/Object 1", "picture 1"},
                                 {"Object 2/content.xml", ring},
                                 {"ObjectReplacements/Object 2", "picture 2"},
                                 {"Pictures/p.png", "png"}});
}

std::map<std::string, std::string> parts_of(const std::string& bytes) {
  return test_support::zip_entries(bytes);
}

// The chart's fields as the model compares them, without its kept form.
XlsxEmbeddedChart fields_of(XlsxEmbeddedChart chart) {
  chart.kept.reset();
  return chart;
}

TEST(OdsCharts, EveryChartIsReadWithEverySeries) {
  auto read = parse_ods_bytes(chart_package(), "c.ods");
  ASSERT_TRUE(read.has_value()) << read.error();
  const workbook::XlsxSheet& sheet = read->sheets.at(0);
  ASSERT_EQ(sheet.charts.size(), 2u);

  XlsxEmbeddedChart bars;
  bars.id = "chart-1";
  bars.title = "Vendite";
  bars.chart_type = "bar";
  bars.categories_range = "A2:A5";
  bars.values_range = "B2:B5";
  bars.series_name = "Nord";
  bars.series_colour = "8000ff";
  bars.more_series = {XlsxChartSeries{"C2:C5", std::nullopt, "FF420E", std::nullopt},
                      XlsxChartSeries{"D2:D5", "Est", std::nullopt, "line"}};
  // 1in and 0.5in from the sheet's corner, 4in by 2in, on columns of 2.258cm
  // and rows of 0.452cm.
  bars.place = "B3:F15";
  bars.absolute_ranges = true;
  EXPECT_EQ(fields_of(sheet.charts[0]), bars);

  XlsxEmbeddedChart ring;
  ring.id = "chart-2";
  ring.title = "Grafico 2";
  ring.title_deleted = true;
  ring.chart_type = "pie";
  ring.categories_range = "A2:A5";
  ring.values_range = "B2:B5";
  ring.series_name = "";
  ring.series_colour = "";
  ring.point_colours = {"FF420E", "", "", "8000ff"};
  ring.place = "B4:F16";  // from B2's corner
  ring.absolute_ranges = true;
  EXPECT_EQ(fields_of(sheet.charts[1]), ring);

  // Each keeps its frame whole, standing alone, digested from its fields;
  // the one in a cell keeps the cell. The picture stays among the drawn
  // objects, and the charts' objects in the workbook's kept parts.
  for (const XlsxEmbeddedChart& chart : sheet.charts) {
    ASSERT_TRUE(chart.kept);
    EXPECT_EQ(chart.kept->digest, kept_digest(workbook::chart_fields(chart)));
    const std::string& kept_frame = chart.kept->xml.at(std::string(kOdsChartFrame));
    EXPECT_TRUE(kept_frame.starts_with("<draw:frame xmlns:draw=")) << kept_frame;
    EXPECT_TRUE(xml::is_one_element(kept_frame, "frame"));
  }
  EXPECT_FALSE(sheet.charts[0].kept->xml.contains(std::string(kOdsChartCell)));
  EXPECT_EQ(sheet.charts[1].kept->xml.at(std::string(kOdsChartCell)), "B2");
  const std::string* shapes = kept_xml(sheet.kept, kOdsShapes);
  ASSERT_NE(shapes, nullptr);
  EXPECT_NE(shapes->find("Pictures/p.png"), std::string::npos);
  EXPECT_EQ(shapes->find("Object 1"), std::string::npos);
  ASSERT_TRUE(read->kept);
  EXPECT_TRUE(read->kept->xml.contains("part:Object 1/content.xml"));
  EXPECT_TRUE(read->kept->xml.contains("part:Object 2/content.xml"));
}

TEST(OdsCharts, AChartAloneOnItsSheetLeavesNoDrawnObjectsBehind) {
  const std::string bars =
      chart_part("chart:area", "<chart:title><text:p/></chart:title>",
                 "<chart:series chart:values-cell-range-address=\"Dati.B2:Dati.B5\"/>");
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content " +
      std::string(kNamespaces) +
      "><office:body><office:spreadsheet><table:table table:name=\"Dati\"><table:shapes>" +
      frame("Object 1", "1in") +
      "</table:shapes><table:table-row><table:table-cell/></table:table-row></table:table>"
      "</office:spreadsheet></office:body></office:document-content>";
  auto read = parse_ods_bytes(test_support::make_zip({{"mimetype", std::string(kOdsMimeType)},
                                                      {"content.xml", content},
                                                      {"Object 1/content.xml", bars}}),
                              "a.ods");
  ASSERT_TRUE(read.has_value()) << read.error();
  const workbook::XlsxSheet& sheet = read->sheets.at(0);
  ASSERT_EQ(sheet.charts.size(), 1u);
  // A title of no text names the chart but is shown.
  EXPECT_EQ(sheet.charts[0].title, "Grafico 1");
  EXPECT_FALSE(sheet.charts[0].title_deleted);
  EXPECT_EQ(sheet.charts[0].chart_type, "area");
  EXPECT_FALSE(sheet.kept);
}

TEST(OdsCharts, AChartAsReadIsWrittenBackAsItsFrame) {
  auto read = parse_ods_bytes(chart_package(), "c.ods");
  ASSERT_TRUE(read.has_value()) << read.error();
  auto bytes = build_ods_bytes(*read);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  auto parts = parts_of(*bytes);
  const std::string& content = parts["content.xml"];
  for (const char* piece : {"xlink:href=\"./Object 1\"", "xlink:href=\"./Object 2\"",
                            "Pictures/p.png", "<table:shapes"}) {
    EXPECT_NE(content.find(piece), std::string::npos) << piece;
  }
  // The frame anchored in B2 stands on the sheet where B2 does, one column
  // and one row of the default size from its corner.
  EXPECT_NE(
      content.find("svg:x=\"0.9890in\" svg:y=\"0.6780in\"><draw:object xlink:href=\"./Object 2\""),
      std::string::npos);
  EXPECT_EQ(parts["ObjectReplacements/Object 2"], "picture 2");
  EXPECT_TRUE(parts.contains("Object 1/content.xml"));

  // Read again, the charts are the same, with the same frames.
  auto again = parse_ods_bytes(*bytes, "c.ods");
  ASSERT_TRUE(again.has_value()) << again.error();
  const auto& first = read->sheets[0].charts;
  const auto& back = again->sheets[0].charts;
  ASSERT_EQ(back.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(fields_of(back[i]), fields_of(first[i])) << i;
  EXPECT_EQ(back[0].kept->xml.at(std::string(kOdsChartFrame)),
            first[0].kept->xml.at(std::string(kOdsChartFrame)));
  // The one from a cell now stands on the sheet.
  EXPECT_NE(back[1].kept->xml.at(std::string(kOdsChartFrame)).find("svg:x=\"0.9890in\""),
            std::string::npos);
  EXPECT_FALSE(back[1].kept->xml.contains(std::string(kOdsChartCell)));

  // A chart whose fields changed is not written as its old frame.
  workbook::XlsxWorkbook edited = *read;
  edited.sheets[0].charts[0].values_range = "C2:C5";
  auto saved = build_ods_bytes(edited);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(parts_of(*saved)["content.xml"].find("xlink:href=\"./Object 1\""), std::string::npos);
}

}  // namespace
}  // namespace tavro::odf
