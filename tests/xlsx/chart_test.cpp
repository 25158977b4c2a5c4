// A chart written afresh holds every series: each after the first with its
// index, name, fill and values, in a group of its own type beside the
// chart's, over the same categories and axes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/util/zip.h"
#include "core/xlsx/xlsx.h"
#include "test_cells.h"

namespace tavro::xlsx {
namespace {

using test_cells::cell;
using workbook::XlsxChartSeries;
using workbook::XlsxEmbeddedChart;
using workbook::XlsxSheet;
using workbook::XlsxWorkbook;

XlsxSheet data_sheet(std::string name) {
  XlsxSheet s;
  s.name = std::move(name);
  s.cells["A2"] = cell("Nord");
  s.cells["A3"] = cell("Sud");
  s.cells["B2"] = cell("10", 10);
  s.cells["B3"] = cell("20", 20);
  s.cells["C2"] = cell("3", 3);
  s.cells["C3"] = cell("4", 4);
  s.cells["D2"] = cell("7", 7);
  s.cells["D3"] = cell("8", 8);
  return s;
}

XlsxEmbeddedChart chart_of(std::string type, std::vector<XlsxChartSeries> more) {
  XlsxEmbeddedChart c;
  c.id = "chart-1";
  c.title = "Vendite";
  c.chart_type = std::move(type);
  c.categories_range = "A2:A3";
  c.values_range = "B2:B3";
  c.series_name = "Nord";
  c.series_colour = "4472C4";
  c.more_series = std::move(more);
  return c;
}

size_t count(const std::string& text, std::string_view piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The chart groups of a plot area in order, by their elements' names.
std::vector<std::string> groups(const std::string& xml) {
  std::vector<std::string> out;
  for (std::string_view g : {"c:barChart", "c:lineChart", "c:areaChart", "c:pieChart"}) {
    for (size_t at = xml.find("<" + std::string(g) + ">"); at != std::string::npos;
         at = xml.find("<" + std::string(g) + ">", at + 1))
      out.push_back(std::to_string(at) + " " + std::string(g));
  }
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return std::stoul(a) < std::stoul(b);
  });
  for (auto& s : out) s = s.substr(s.find(' ') + 1);
  return out;
}

TEST(ChartSeries, EverySeriesInTheGroupOfItsType) {
  const XlsxSheet sheet = data_sheet("Dati");
  struct Case {
    std::string chart_type;
    std::vector<std::optional<std::string>> series_types;
    std::vector<std::string> groups;
    bool axes;
  };
  const std::vector<Case> cases = {
      {"bar", {std::nullopt, "bar"}, {"c:barChart"}, true},
      {"bar", {"line", std::nullopt}, {"c:barChart", "c:lineChart"}, true},
      {"line", {"area", "bar"}, {"c:lineChart", "c:areaChart", "c:barChart"}, true},
      {"area", {"line", "line"}, {"c:areaChart", "c:lineChart"}, true},
      {"pie", {std::nullopt, std::nullopt}, {"c:pieChart"}, false},
      {"pie", {"bar", std::nullopt}, {"c:pieChart", "c:barChart"}, true},
  };
  for (const Case& c : cases) {
    std::vector<XlsxChartSeries> more;
    for (size_t i = 0; i < c.series_types.size(); ++i) {
      more.push_back({i == 0 ? "C2:C3" : "D2:D3", "Serie " + std::to_string(i + 2),
                      i == 0 ? std::optional<std::string>("ED7D31") : std::nullopt,
                      c.series_types[i]});
    }
    const std::string xml = build_drawingml_chart_xml(sheet, chart_of(c.chart_type, more));
    const std::string label = c.chart_type + " " + std::to_string(c.groups.size());
    EXPECT_EQ(groups(xml), c.groups) << label;
    EXPECT_EQ(count(xml, "<c:ser>"), 3u) << label;
    for (std::string_view idx : {"0", "1", "2"}) {
      EXPECT_EQ(count(xml, "<c:idx val=\"" + std::string(idx) + "\"/>"), 1u) << label << idx;
      EXPECT_EQ(count(xml, "<c:order val=\"" + std::string(idx) + "\"/>"), 1u) << label << idx;
    }
    EXPECT_NE(xml.find("<c:tx><c:v>Serie 2</c:v></c:tx>"), std::string::npos) << label;
    EXPECT_NE(xml.find("<c:tx><c:v>Serie 3</c:v></c:tx>"), std::string::npos) << label;
    // The second series has its fill, a line its stroke too; the third gave
    // none and leaves it to the theme.
    const bool second_line = c.series_types[0].value_or(c.chart_type) == "line";
    EXPECT_EQ(count(xml, "<a:srgbClr val=\"ED7D31\"/>"), second_line ? 2u : 1u) << label;
    EXPECT_EQ(count(xml, "<a:ln>"), second_line ? 1u : 0u) << label;
    const size_t third = xml.find("<c:tx><c:v>Serie 3</c:v></c:tx>");
    ASSERT_NE(third, std::string::npos) << label;
    EXPECT_GT(xml.find("<c:spPr>", third), xml.find("</c:ser>", third)) << label;
    EXPECT_NE(xml.find("<c:f>&apos;Dati&apos;!C2:C3</c:f>"), std::string::npos) << label;
    EXPECT_NE(xml.find("<c:pt idx=\"1\"><c:v>8</c:v></c:pt>"), std::string::npos) << label;
    EXPECT_EQ(count(xml, "<c:cat>"), 3u) << label;
    // Every group with axes names the same two; the axes come once.
    size_t with_axes = 0;
    for (const std::string& g : c.groups) with_axes += g != "c:pieChart";
    EXPECT_EQ(count(xml, "<c:axId val=\"101\"/><c:axId val=\"102\"/>"), with_axes) << label;
    EXPECT_EQ(count(xml, "<c:catAx>"), c.axes ? 1u : 0u) << label;
    EXPECT_EQ(count(xml, "<c:valAx>"), c.axes ? 1u : 0u) << label;
  }
}

// The series order of the file stays: a series' index is its place among
// all, whichever group it is in.
TEST(ChartSeries, IndexesFollowThePlaceAmongAllSeries) {
  const std::string xml = build_drawingml_chart_xml(
      data_sheet("Dati"),
      chart_of("bar", {{"C2:C3", "Linea", {}, "line"}, {"D2:D3", "Barre", {}, {}}}));
  const size_t line = xml.find("<c:lineChart>");
  ASSERT_NE(line, std::string::npos);
  EXPECT_LT(xml.find("<c:idx val=\"2\"/>"), line);  // "Barre" goes with the first series
  EXPECT_GT(xml.find("<c:idx val=\"1\"/>"), line);  // "Linea" with the line group
  EXPECT_LT(xml.find("<c:tx><c:v>Barre</c:v></c:tx>"), line);
}

// A series on another sheet names that sheet and caches its values when the
// workbook is written; a name left unset writes no c:tx.
TEST(ChartSeries, ASeriesOnAnotherSheetCachesItsValues) {
  XlsxWorkbook wb;
  wb.title = "Serie";
  wb.sheets.push_back(data_sheet("Dati"));
  XlsxSheet other = data_sheet("Altro foglio");
  other.cells["B2"] = cell("41", 41);
  other.cells["B3"] = cell("42", 42);
  wb.sheets.push_back(other);
  wb.sheets[0].charts.push_back(chart_of("line", {{"'Altro foglio'!$B$2:$B$3", {}, {}, {}}}));

  const std::string alone = build_drawingml_chart_xml(wb.sheets[0], wb.sheets[0].charts[0]);
  EXPECT_NE(alone.find("<c:f>&apos;Altro foglio&apos;!B2:B3</c:f>"), std::string::npos);
  EXPECT_NE(alone.find("<c:pt idx=\"0\"><c:v>0</c:v></c:pt><c:pt idx=\"1\"><c:v>0</c:v>"),
            std::string::npos);
  EXPECT_EQ(count(alone, "<c:tx><c:v>"), 1u);  // the first series' name only

  auto bytes = build_xlsx_bytes(wb);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  auto archive = zip::Archive::open(*bytes);
  ASSERT_TRUE(archive.has_value());
  auto index = archive->find("xl/charts/chart1.xml");
  ASSERT_TRUE(index.has_value());
  auto part = archive->read(*index);
  ASSERT_TRUE(part.has_value());
  EXPECT_NE(part->find("<c:pt idx=\"0\"><c:v>41</c:v></c:pt><c:pt idx=\"1\"><c:v>42</c:v>"),
            std::string::npos);
}

// A chart of one series is written as it always was: no group, index or
// series beyond its own.
TEST(ChartSeries, OneSeriesWritesOneGroup) {
  for (std::string type : {"bar", "line", "area", "pie"}) {
    const std::string xml = build_drawingml_chart_xml(data_sheet("Dati"), chart_of(type, {}));
    EXPECT_EQ(count(xml, "<c:ser>"), 1u) << type;
    EXPECT_EQ(groups(xml).size(), 1u) << type;
    EXPECT_EQ(xml.find("<c:idx val=\"1\"/>"), std::string::npos) << type;
  }
}

// A scatter is written as one, its points placed by x and y values over two
// value axes; a stacked chart stays stacked, its bars one on the other; and
// both read back so.
TEST(ChartTypes, ScatterAndStackedAreWrittenByTheirType) {
  XlsxWorkbook wb;
  wb.sheets.push_back(data_sheet("Dati"));
  XlsxEmbeddedChart scatter = chart_of("scatter", {XlsxChartSeries{"D2:D3", "Sud", {}, {}}});
  scatter.categories_range = "C2:C3";
  const std::string xml = build_drawingml_chart_xml(wb.sheets[0], scatter);
  EXPECT_EQ(count(xml, "<c:scatterChart>"), 1u) << xml;
  EXPECT_EQ(count(xml, "<c:barChart>"), 0u);
  EXPECT_EQ(count(xml, "<c:xVal><c:numRef><c:f>&apos;Dati&apos;!C2:C3</c:f>"), 2u) << xml;
  EXPECT_EQ(count(xml, "<c:yVal>"), 2u);
  EXPECT_EQ(count(xml, "<c:cat>"), 0u);
  EXPECT_EQ(count(xml, "<c:catAx>"), 0u);
  EXPECT_EQ(count(xml, "<c:valAx>"), 2u);
  EXPECT_NE(xml.find("<c:pt idx=\"1\"><c:v>4</c:v></c:pt>"), std::string::npos);
  // Its points stand alone, as a scatter's: no line joins them.
  EXPECT_EQ(count(xml, "<a:ln w=\"19050\"><a:noFill/></a:ln></c:spPr>"), 2u) << xml;
  EXPECT_EQ(count(build_drawingml_chart_xml(wb.sheets[0], chart_of("line", {})), "<a:noFill/>"),
            0u);
  // Series of colours of their own show them on their markers too, which is
  // where LibreOffice takes a scatter's colour from; a series of none, and
  // ours of the accent, keep no marker.
  EXPECT_EQ(count(xml, "<c:marker>"), 1u) << xml;
  EXPECT_EQ(count(xml,
                  "<c:marker><c:spPr><a:solidFill><a:srgbClr val=\"4472C4\"/></a:solidFill>"
                  "</c:spPr></c:marker>"),
            1u);
  XlsxEmbeddedChart coloured = chart_of("scatter", {XlsxChartSeries{"D2:D3", "Sud", "70AD47", {}}});
  coloured.categories_range = "C2:C3";
  EXPECT_EQ(count(build_drawingml_chart_xml(wb.sheets[0], coloured),
                  "<c:marker><c:spPr><a:solidFill><a:srgbClr val=\"70AD47\"/>"),
            1u);
  coloured.series_colour.reset();
  coloured.more_series.clear();
  EXPECT_EQ(count(build_drawingml_chart_xml(wb.sheets[0], coloured), "<c:marker>"), 0u);

  struct Case {
    std::string type;
    std::optional<std::string> grouping;
    std::string settings;
  };
  const Case cases[] = {
      {"bar", "stacked", "<c:grouping val=\"stacked\"/>"},
      {"bar", "percentStacked", "<c:grouping val=\"percentStacked\"/>"},
      {"bar", {}, "<c:grouping val=\"clustered\"/>"},
      {"line", "stacked", "<c:grouping val=\"stacked\"/>"},
      {"area", "percentStacked", "<c:grouping val=\"percentStacked\"/>"},
  };
  for (const Case& c : cases) {
    XlsxEmbeddedChart chart = chart_of(c.type, {XlsxChartSeries{"C2:C3", "Sud", {}, {}}});
    chart.grouping = c.grouping;
    const std::string written = build_drawingml_chart_xml(wb.sheets[0], chart);
    EXPECT_NE(written.find(c.settings), std::string::npos) << c.type << written;
    EXPECT_EQ(written.find("<c:overlap val=\"100\"/>") != std::string::npos,
              c.type == "bar" && c.grouping.has_value())
        << c.type;
  }

  wb.sheets[0].charts = {scatter, chart_of("bar", {XlsxChartSeries{"C2:C3", "Sud", {}, {}}})};
  wb.sheets[0].charts[1].id = "chart-2";
  wb.sheets[0].charts[1].grouping = "percentStacked";
  auto back = parse_xlsx_bytes(build_xlsx_bytes(wb).value_or(""), "t.xlsx");
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->sheets[0].charts.size(), 2u);
  const XlsxEmbeddedChart& s = back->sheets[0].charts[0];
  EXPECT_EQ(s.chart_type, "scatter");
  EXPECT_EQ(s.categories_range, "C2:C3");
  EXPECT_EQ(s.values_range, "B2:B3");
  ASSERT_EQ(s.more_series.size(), 1u);
  EXPECT_EQ(s.more_series[0].values_range, "D2:D3");
  EXPECT_FALSE(s.grouping);
  EXPECT_EQ(back->sheets[0].charts[1].chart_type, "bar");
  EXPECT_EQ(back->sheets[0].charts[1].grouping, "percentStacked");
}

// Bars lying across are written so, stacked or side by side, with their
// categories down the left, and read back lying across; columns read back
// as the default.
TEST(ChartTypes, BarsLieAcrossAsTheyWereRead) {
  XlsxWorkbook wb;
  wb.sheets.push_back(data_sheet("Dati"));
  struct Case {
    std::optional<std::string> grouping, bar_dir;
    std::string settings;
    std::string category_axis;
  };
  const Case cases[] = {
      {"stacked", "bar", "<c:barDir val=\"bar\"/><c:grouping val=\"stacked\"/>", "l"},
      {{}, "bar", "<c:barDir val=\"bar\"/><c:grouping val=\"clustered\"/>", "l"},
      {"percentStacked", "bar", "<c:barDir val=\"bar\"/><c:grouping val=\"percentStacked\"/>", "l"},
      {"stacked", {}, "<c:barDir val=\"col\"/><c:grouping val=\"stacked\"/>", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    XlsxEmbeddedChart chart = chart_of("bar", {XlsxChartSeries{"C2:C3", "Sud", {}, {}}});
    chart.grouping = c.grouping;
    chart.bar_dir = c.bar_dir;
    const std::string written = build_drawingml_chart_xml(wb.sheets[0], chart);
    EXPECT_NE(written.find(c.settings), std::string::npos) << written;
    EXPECT_NE(written.find("<c:axPos val=\"" + c.category_axis +
                           "\"/><c:crossAx val=\"102\"/></c:catAx>"),
              std::string::npos)
        << written;
    wb.sheets[0].charts = {chart};
    auto back = parse_xlsx_bytes(build_xlsx_bytes(wb).value_or(""), "t.xlsx");
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->sheets[0].charts.size(), 1u);
    EXPECT_EQ(back->sheets[0].charts[0].bar_dir, c.bar_dir);
    EXPECT_EQ(back->sheets[0].charts[0].grouping, c.grouping);
  }
}

// A legend stands where its file placed it, written so and read back; at
// the bottom it is where the writer puts one, and the model says nothing.
TEST(ChartTypes, TheLegendStandsWhereItsFilePlacedIt) {
  XlsxWorkbook wb;
  wb.sheets.push_back(data_sheet("Dati"));
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"right", "r"}, {"top", "t"}, {"left", "l"}, {"top-right", "tr"}, {{}, "b"}};
  for (const auto& [place, pos] : cases) {
    SCOPED_TRACE(pos);
    XlsxEmbeddedChart chart = chart_of("bar", {});
    chart.legend_position = place;
    const std::string written = build_drawingml_chart_xml(wb.sheets[0], chart);
    EXPECT_NE(written.find("<c:legend><c:legendPos val=\"" + pos + "\"/>"), std::string::npos)
        << written;
    wb.sheets[0].charts = {chart};
    auto back = parse_xlsx_bytes(build_xlsx_bytes(wb).value_or(""), "t.xlsx");
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->sheets[0].charts.size(), 1u);
    EXPECT_EQ(back->sheets[0].charts[0].legend_position, place);
  }
}

// A series' data labels are written where a chart of its type can show
// them; a place that type cannot take is left to the showing program, as a
// chart of such a place is refused.
TEST(ChartTypes, DataLabelsAreWrittenWhereTheTypeTakesThem) {
  XlsxWorkbook wb;
  wb.sheets.push_back(data_sheet("Dati"));
  struct Case {
    std::string type;
    std::optional<std::string> grouping;
    ChartLabels labels;
    std::string written;  // "" for a place left out
  };
  const Case cases[] = {
      {"bar", {}, {true, false, false, false, "outside"}, "outEnd"},
      {"bar", "stacked", {true, false, false, false, "outside"}, ""},
      {"bar", "stacked", {true, false, true, false, "center"}, "ctr"},
      {"pie", {}, {false, true, true, false, "avoid-overlap"}, "bestFit"},
      {"line", {}, {true, false, false, true, "top"}, "t"},
      {"line", {}, {true, false, false, false, "outside"}, ""},
      {"area", {}, {true, false, false, false, "center"}, ""},
      {"scatter", {}, {true, false, false, false, {}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.labels.position.value_or("-"));
    XlsxEmbeddedChart chart = chart_of(c.type, {XlsxChartSeries{"C2:C3", "Sud", {}, {}}});
    chart.grouping = c.grouping;
    chart.data_labels = c.labels;
    const std::string written = build_drawingml_chart_xml(wb.sheets[0], chart);
    EXPECT_EQ(count(written, "<c:dLbls>"), 1u) << written;
    EXPECT_EQ(written.find("<c:dLblPos"),
              c.written.empty() ? std::string::npos
                                : written.find("<c:dLblPos val=\"" + c.written + "\"/>"))
        << written;
    wb.sheets[0].charts = {chart};
    auto back = parse_xlsx_bytes(build_xlsx_bytes(wb).value_or(""), "t.xlsx");
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->sheets[0].charts.size(), 1u);
    ChartLabels expected = c.labels;
    if (c.written.empty()) expected.position.reset();
    EXPECT_EQ(back->sheets[0].charts[0].data_labels, expected);
    EXPECT_EQ(back->sheets[0].charts[0].more_series.at(0).data_labels, std::nullopt);
  }
}

// A chart whose file fixed every range is written with its ranges fixed
// again, and reads back so; one of a range left free, or made here, is
// written as its ranges are.
TEST(ChartSeries, FixedRangesAreWrittenFixed) {
  XlsxWorkbook wb;
  wb.sheets.push_back(data_sheet("Dati"));
  wb.sheets.push_back(data_sheet("Altro"));
  for (const bool absolute : {true, false}) {
    SCOPED_TRACE(absolute);
    XlsxEmbeddedChart chart = chart_of("bar", {XlsxChartSeries{"Altro!C2:C3", "Sud", {}, {}}});
    if (absolute) chart.absolute_ranges = true;
    const std::string written = build_drawingml_chart_xml(wb.sheets[0], chart, &wb.sheets);
    for (const char* f : {"&apos;Dati&apos;!$A$2:$A$3", "&apos;Dati&apos;!$B$2:$B$3",
                          "&apos;Altro&apos;!$C$2:$C$3"}) {
      std::string want = f;
      if (!absolute) std::erase(want, '$');
      EXPECT_NE(written.find("<c:f>" + want + "</c:f>"), std::string::npos) << want << "\n"
                                                                            << written;
    }
    wb.sheets[0].charts = {chart};
    auto back = parse_xlsx_bytes(build_xlsx_bytes(wb).value_or(""), "t.xlsx");
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->sheets[0].charts.size(), 1u);
    EXPECT_EQ(back->sheets[0].charts[0].absolute_ranges, chart.absolute_ranges);
    EXPECT_EQ(back->sheets[0].charts[0].values_range, "B2:B3");
  }
}

}  // namespace
}  // namespace tavro::xlsx
