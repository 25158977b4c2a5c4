#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pptx/pptx.h"

namespace tavro::pptx {

using deck::pptx_chart_points;
using deck::PptxChartPoint;
using deck::PptxElement;

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Points = std::vector<PptxChartPoint>;

PptxElement chart(std::optional<Rows> rows, std::optional<std::string> subtext = std::nullopt) {
  PptxElement e;
  e.kind = "chart";
  e.table_rows = std::move(rows);
  e.subtext = std::move(subtext);
  return e;
}

size_t count_of(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

const Points kFixed = {{"Q1", 420}, {"Q2", 510}, {"Q3", 615}, {"Q4", 740}};

TEST(PptxChartPoints, OneRuleForEverySource) {
  struct Case {
    const char* name;
    PptxElement element;
    Points expected;
  };
  const Case cases[] = {
      {"nothing gives the fixed series", chart(std::nullopt), kFixed},
      {"header skipped, comma decimal, percent",
       chart(Rows{{"Categoria", "Valore"}, {"Nord", "1,5"}, {"Sud", "20 %"}}),
       {{"Nord", 1.5}, {"Sud", 20}}},
      {"numeric first row is data", chart(Rows{{"A", "10"}, {"B", "20"}}), {{"A", 10}, {"B", 20}}},
      {"single row has no header test", chart(Rows{{"Totale", "x"}}), {{"Totale", 0}}},
      {"short rows fall to the subtext",
       chart(Rows{{"a"}, {"b"}}, "Nord: 10, Sud: \xE2\x82\xAC 5"),
       {{"Nord", 10}, {"Sud", 5}}},
      {"subtext without colon falls back", chart(std::nullopt, "1,5"), kFixed},
      {"currency sign in header cell counts as header",
       chart(Rows{{"A", "$10"}, {"B", "$20"}}),
       {{"B", 20}}},
      // Texts that name no finite number never reach an output as inf or nan.
      {"non-finite values count as zero",
       chart(Rows{{"A", "1"}, {"B", "inf"}, {"C", "nan"}, {"D", "1e999"}}),
       {{"A", 1}, {"B", 0}, {"C", 0}, {"D", 0}}},
      {"empty rows use the subtext", chart(Rows{}, "x:3"), {{"x", 3}}},
      // A file's chart of no data is given none of ours.
      {"empty rows give no points", chart(Rows{}), {}},
      {"rows of no values give no points", chart(Rows{{"a"}, {"b"}}, "1,5"), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pptx_chart_points(c.element), c.expected) << c.name;
}

TEST(PptxChartXml, DefaultChartIsTheFixedBarSeries) {
  PptxElement e = chart(std::nullopt);
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"\n"
      "              xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"\n"
      "              "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">\n"
      "  <c:lang val=\"it-IT\"/>\n"
      "  <c:chart>\n"
      "    <c:title><c:tx><c:rich><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>Serie Dati Tavro "
      "Deck</a:t></a:r></a:p>"
      "</c:rich></c:tx><c:overlay val=\"0\"/></c:title>\n"
      "    <c:plotArea>\n"
      "      <c:layout/>\n"
      "      <c:barChart>\n"
      "        <c:barDir val=\"col\"/><c:grouping val=\"clustered\"/>\n"
      "        <c:ser>\n"
      "          <c:idx val=\"0\"/>\n"
      "          <c:order val=\"0\"/>\n"
      "          <c:tx><c:v>Serie Dati Tavro Deck</c:v></c:tx>\n"
      "          <c:spPr><a:solidFill><a:srgbClr val=\"F98105\"/></a:solidFill></c:spPr>\n"
      "          <c:cat><c:strLit><c:ptCount val=\"4\"/><c:pt idx=\"0\"><c:v>Q1</c:v></c:pt><c:pt "
      "idx=\"1\"><c:v>Q2"
      "</c:v></c:pt><c:pt idx=\"2\"><c:v>Q3</c:v></c:pt><c:pt "
      "idx=\"3\"><c:v>Q4</c:v></c:pt></c:strLit></c:cat>\n"
      "          <c:val><c:numLit><c:formatCode>General</c:formatCode><c:ptCount val=\"4\"/><c:pt "
      "idx=\"0\"><c:v>420"
      "</c:v></c:pt><c:pt idx=\"1\"><c:v>510</c:v></c:pt><c:pt "
      "idx=\"2\"><c:v>615</c:v></c:pt><c:pt idx=\"3\">"
      "<c:v>740</c:v></c:pt></c:numLit></c:val>\n"
      "        </c:ser>\n"
      "        <c:axId val=\"201\"/><c:axId val=\"202\"/>\n"
      "      </c:barChart>\n"
      "      <c:catAx><c:axId val=\"201\"/><c:scaling><c:orientation "
      "val=\"minMax\"/></c:scaling><c:delete "
      "val=\"0\"/><c:axPos val=\"b\"/><c:crossAx val=\"202\"/></c:catAx><c:valAx><c:axId "
      "val=\"202\"/><c:scaling>"
      "<c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/><c:axPos "
      "val=\"l\"/><c:crossAx "
      "val=\"201\"/></c:valAx>\n"
      "    </c:plotArea>\n"
      "    <c:legend><c:legendPos val=\"b\"/><c:overlay val=\"0\"/></c:legend>\n"
      "  </c:chart>\n"
      "</c:chartSpace>";
  EXPECT_EQ(build_pptx_chart_space_xml(e), expected);
}

// A chart read from another format is written with every series of its
// rows, each plotted as its type, stacked as it stood; a scatter with its x
// and y values on two value axes.
TEST(PptxChartXml, EverySeriesOfTheRowsIsWrittenAsItsType) {
  PptxElement combo = chart(Rows{{"Categoria", "Units", "Target"}, {"Jan", "20", "21"}});
  combo.text = "Plan";
  combo.chart_series_types = std::vector<std::string>{"bar", "line"};
  std::string xml = build_pptx_chart_space_xml(combo, PptxSeriesColour::kTheme);
  const size_t bar = xml.find("<c:barChart>"), line = xml.find("<c:lineChart>");
  ASSERT_NE(bar, std::string::npos) << xml;
  ASSERT_NE(line, std::string::npos) << xml;
  EXPECT_LT(xml.find("<c:v>Units</c:v>"), line);
  EXPECT_GT(xml.find("<c:v>Target</c:v>"), line);
  EXPECT_NE(xml.find("<c:pt idx=\"0\"><c:v>21</c:v></c:pt>"), std::string::npos);
  EXPECT_NE(xml.find("<c:idx val=\"1\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<c:legend>"), std::string::npos);

  PptxElement stacked =
      chart(Rows{{"Categoria", "East", "West", "Centre"}, {"Jan", "5", "3", "1"}});
  stacked.chart_grouping = "stacked";
  xml = build_pptx_chart_space_xml(stacked, PptxSeriesColour::kTheme);
  EXPECT_NE(xml.find("<c:grouping val=\"stacked\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<c:overlap val=\"100\"/>"), std::string::npos);
  EXPECT_EQ(count_of(xml, "<c:ser>"), 3u);
  EXPECT_NE(xml.find("<c:v>Centre</c:v>"), std::string::npos);

  PptxElement scatter = chart(Rows{{"Categoria", "Height"}, {"1", "2.5"}, {"2", "3.1"}});
  scatter.chart_type = "scatter";
  xml = build_pptx_chart_space_xml(scatter, PptxSeriesColour::kTheme);
  EXPECT_NE(xml.find("<c:scatterChart>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<c:xVal><c:numLit><c:formatCode>General</c:formatCode><c:ptCount val=\"2\"/>"
                     "<c:pt idx=\"0\"><c:v>1</c:v></c:pt>"),
            std::string::npos);
  EXPECT_NE(xml.find("<c:yVal><c:numLit>"), std::string::npos);
  EXPECT_EQ(xml.find("<c:catAx>"), std::string::npos);
  EXPECT_EQ(count_of(xml, "<c:valAx>"), 2u);
  // Its points stand alone, whatever the colours: no line joins them.
  EXPECT_EQ(count_of(xml, "<c:spPr><a:ln w=\"19050\"><a:noFill/></a:ln></c:spPr>"), 1u) << xml;
  xml = build_pptx_chart_space_xml(scatter, PptxSeriesColour::kAccent);
  EXPECT_EQ(count_of(xml, "<a:ln w=\"19050\"><a:noFill/></a:ln></c:spPr>"), 1u) << xml;
}

// Bars lying across are written so, stacked or side by side, with their
// categories down the left; read again they lie across. Columns say "col"
// and read back as the default, and a line is no bar whatever it says.
TEST(PptxChartXml, BarsLieAcrossAsTheyWereRead) {
  struct Case {
    std::string type;
    std::optional<std::string> grouping, bar_dir;
    std::string_view settings;
    std::string_view category_axis;
  };
  const Case cases[] = {
      {"bar", "stacked", "bar", "<c:barDir val=\"bar\"/><c:grouping val=\"stacked\"/>", "l"},
      {"bar", {}, "bar", "<c:barDir val=\"bar\"/><c:grouping val=\"clustered\"/>", "l"},
      {"bar", "percent", "bar", "<c:barDir val=\"bar\"/><c:grouping val=\"percentStacked\"/>", "l"},
      {"bar", "stacked", {}, "<c:barDir val=\"col\"/><c:grouping val=\"stacked\"/>", "b"},
      {"line", {}, "bar", "<c:grouping val=\"standard\"/>", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.grouping.value_or("-") + " " + c.bar_dir.value_or("-"));
    PptxElement e =
        chart(Rows{{"Categoria", "East", "West"}, {"Jan", "5", "3"}, {"Feb", "4", "2"}});
    e.text = "Regioni";
    e.chart_type = c.type;
    e.chart_grouping = c.grouping;
    e.chart_bar_dir = c.bar_dir;
    const std::string xml = build_pptx_chart_space_xml(e, PptxSeriesColour::kTheme);
    EXPECT_NE(xml.find(c.settings), std::string::npos) << xml;
    EXPECT_NE(xml.find("<c:delete val=\"0\"/><c:axPos val=\"" + std::string(c.category_axis) +
                       "\"/><c:crossAx val=\"202\"/></c:catAx>"),
              std::string::npos)
        << xml;
    const PptxChartSummary read = parse_pptx_chart_summary(xml);
    EXPECT_EQ(read.bar_dir, c.type == "bar" ? c.bar_dir.value_or("") : "");
    EXPECT_EQ(read.rows, *e.table_rows);
  }
  // A combo's line over bars across: the bars lie across, the line stays one.
  PptxElement combo = chart(Rows{{"Categoria", "Units", "Target"}, {"Jan", "20", "21"}});
  combo.chart_series_types = std::vector<std::string>{"bar", "line"};
  combo.chart_bar_dir = "bar";
  const std::string xml = build_pptx_chart_space_xml(combo, PptxSeriesColour::kTheme);
  EXPECT_NE(xml.find("<c:barDir val=\"bar\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<c:lineChart>"), std::string::npos) << xml;
  EXPECT_EQ(parse_pptx_chart_summary(xml).series_types, *combo.chart_series_types);
}

// A chart whose file gave it no data is written without a series, a legend
// or a title of ours.
TEST(PptxChartXml, AChartWithoutDataHasNone) {
  for (const char* type : {"bar", "line", "pie"}) {
    SCOPED_TRACE(type);
    PptxElement e = chart(Rows{});
    e.chart_type = type;
    const std::string xml = build_pptx_chart_space_xml(e);
    EXPECT_EQ(xml.find("<c:ser>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("Q1"), std::string::npos);
    EXPECT_EQ(xml.find("Tavro"), std::string::npos);
    EXPECT_EQ(xml.find("<c:legend>"), std::string::npos);
    EXPECT_NE(xml.find("<c:autoTitleDeleted val=\"1\"/>"), std::string::npos);
    e.text = "Ricavi";
    EXPECT_NE(build_pptx_chart_space_xml(e).find("<a:t>Ricavi</a:t>"), std::string::npos);
  }
}

TEST(PptxChartXml, KindsTitlesAndNumbers) {
  PptxElement pie = chart(Rows{{"A", "420.0"}, {"B", "12.25"}});
  pie.chart_type = "pie";
  PptxElement donut = pie;
  donut.chart_type = "donut";
  const std::string pie_xml = build_pptx_chart_space_xml(pie);
  EXPECT_EQ(pie_xml, build_pptx_chart_space_xml(donut));
  EXPECT_NE(pie_xml.find("<c:doughnutChart>"), std::string::npos);
  EXPECT_EQ(pie_xml.find("<c:pieChart"), std::string::npos);
  EXPECT_EQ(pie_xml.find("<c:catAx>"), std::string::npos);
  // The hole size stands after the series, where chart readers expect it.
  EXPECT_LT(pie_xml.find("</c:ser>"), pie_xml.find("<c:holeSize val=\"55\"/>"));
  EXPECT_NE(pie_xml.find("<c:v>420</c:v>"), std::string::npos);
  EXPECT_NE(pie_xml.find("<c:v>12.25</c:v>"), std::string::npos);

  PptxElement capital = pie;
  capital.chart_type = "Pie";
  EXPECT_NE(build_pptx_chart_space_xml(capital).find("<c:barChart>"), std::string::npos);
  PptxElement line = pie;
  line.chart_type = "line";
  EXPECT_NE(build_pptx_chart_space_xml(line).find(
                "<c:lineChart>\n        <c:grouping val=\"standard\"/>"),
            std::string::npos);

  PptxElement titled = chart(std::nullopt);
  titled.text = " a<b & c ";
  const std::string xml = build_pptx_chart_space_xml(titled);
  EXPECT_NE(xml.find("<a:t>a&lt;b &amp; c</a:t>"), std::string::npos);
  EXPECT_NE(xml.find("<c:tx><c:v>a&lt;b &amp; c</c:v></c:tx>"), std::string::npos);
}

// A series is named by its data's header where that names one, else by the
// title; on a deck's own theme it takes the theme's colour.
TEST(PptxChartXml, SeriesNameAndColour) {
  struct Case {
    const char* name;
    PptxElement element;
    PptxSeriesColour colour;
    std::string series;
    bool accent;
  };
  PptxElement titled = chart(Rows{{"Categoria", "Sales"}, {"North", "120"}});
  titled.text = "Revenue";
  PptxElement placeholder = chart(Rows{{"Categoria", "Valore"}, {"North", "120"}});
  placeholder.text = "Revenue";
  const Case cases[] = {
      {"the header names the series", chart(Rows{{"Categoria", "Sales & co"}, {"North", "120"}}),
       PptxSeriesColour::kTheme, "<c:tx><c:v>Sales &amp; co</c:v></c:tx>", false},
      {"the header before the title", titled, PptxSeriesColour::kAccent,
       "<c:tx><c:v>Sales</c:v></c:tx>", true},
      {"the reader's placeholder names nothing", placeholder, PptxSeriesColour::kTheme,
       "<c:tx><c:v>Revenue</c:v></c:tx>", false},
      {"a first data row is no header", chart(Rows{{"A", "10"}, {"B", "20"}}),
       PptxSeriesColour::kAccent, "<c:tx><c:v></c:v></c:tx>", true},
  };
  for (const auto& c : cases) {
    const std::string xml = build_pptx_chart_space_xml(c.element, c.colour);
    EXPECT_NE(xml.find(c.series), std::string::npos) << c.name << "\n" << xml;
    EXPECT_EQ(xml.find("F98105") != std::string::npos, c.accent) << c.name;
    EXPECT_EQ(xml.find("<c:spPr>") != std::string::npos, c.accent) << c.name;
  }
}

// A series' own fill (not a point's, nor its labels') and the legend's place
// are read from another program's chart part and written back so; a ring's
// slices keep their own fills, so its series gives none.
TEST(PptxChartXml, SeriesFillsAndTheLegendsPlaceAreKeptAsRead) {
  const std::string fill = "<a:solidFill><a:srgbClr val=\"%\"/></a:solidFill>";
  auto filled = [&](std::string_view hex) {
    std::string out = fill;
    out.replace(out.find('%'), 1, hex);
    return out;
  };
  auto series = [&](int k, std::string_view own) {
    const std::string n = std::to_string(k);
    return "<c:ser><c:idx val=\"" + n + "\"/><c:order val=\"" + n + "\"/><c:tx><c:v>S" + n +
           "</c:v></c:tx>" + std::string(own) + "<c:dPt><c:idx val=\"0\"/><c:spPr>" +
           filled("FF0000") + "</c:spPr></c:dPt><c:dLbls><c:spPr>" + filled("00FF00") +
           "</c:spPr></c:dLbls><c:cat><c:strLit><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>Jan"
           "</c:v></c:pt></c:strLit></c:cat><c:val><c:numLit><c:ptCount val=\"1\"/><c:pt "
           "idx=\"0\"><c:v>" +
           n + "</c:v></c:pt></c:numLit></c:val></c:ser>";
  };
  auto part = [&](std::string_view plot, std::string_view legend) {
    return "<c:chartSpace xmlns:c=\"c\" xmlns:a=\"a\"><c:chart><c:plotArea><c:" +
           std::string(plot) + ">" + series(0, "<c:spPr>" + filled("4472c4") + "</c:spPr>") +
           series(1, "") +
           series(2, "<c:spPr><a:ln>" + filled("123456") + "</a:ln>" + filled("A5A5A5") +
                         "</c:spPr>") +
           "</c:" + std::string(plot) + "></c:plotArea>" + std::string(legend) +
           "</c:chart></c:chartSpace>";
  };
  const PptxChartSummary read =
      parse_pptx_chart_summary(part("barChart", "<c:legend><c:legendPos val=\"r\"/></c:legend>"));
  EXPECT_EQ(read.series_colors, (std::vector<std::string>{"#4472C4", "", "#A5A5A5"}));
  EXPECT_EQ(read.legend, "right");

  PptxElement e = chart(read.rows);
  e.text = "Regioni";
  e.chart_series_colors = read.series_colors;
  e.chart_legend = read.legend;
  const std::string xml = build_pptx_chart_space_xml(e, PptxSeriesColour::kTheme);
  EXPECT_EQ(count_of(xml, "<a:srgbClr val=\"4472C4\"/>"), 1u) << xml;
  EXPECT_EQ(count_of(xml, "<a:srgbClr val=\"A5A5A5\"/>"), 1u) << xml;
  EXPECT_EQ(count_of(xml, "<c:spPr>"), 2u) << xml;
  EXPECT_NE(xml.find("<c:legendPos val=\"r\"/>"), std::string::npos) << xml;
  const PptxChartSummary again = parse_pptx_chart_summary(xml);
  EXPECT_EQ(again.series_colors, read.series_colors);
  EXPECT_EQ(again.legend, "right");

  // A legend of one series and no title stands where its file placed it.
  PptxElement lone = chart(Rows{{"Jan", "3"}});
  lone.chart_legend = "top-right";
  EXPECT_NE(build_pptx_chart_space_xml(lone).find("<c:legendPos val=\"tr\"/>"), std::string::npos);
  // A legend at a place the model does not name, and none at all.
  EXPECT_EQ(parse_pptx_chart_summary(part("barChart",
                                          "<c:legend><c:legendPos val=\"x\"/>"
                                          "</c:legend>"))
                .legend,
            "");
  EXPECT_EQ(parse_pptx_chart_summary(part("barChart", "")).legend, "");
  EXPECT_TRUE(parse_pptx_chart_summary(part("pieChart", "")).series_colors.empty());

  // A line's colour is its stroke's, a scatter's its markers', where the
  // series gives itself no fill; written back so, they read the same.
  auto one = [](std::string_view plot, std::string_view own) {
    return "<c:chartSpace xmlns:c=\"c\" xmlns:a=\"a\"><c:chart><c:plotArea><c:" +
           std::string(plot) + "><c:ser><c:idx val=\"0\"/>" + std::string(own) +
           "<c:val><c:numLit><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>2</c:v></c:pt>"
           "</c:numLit></c:val></c:ser></c:" +
           std::string(plot) + "></c:plotArea></c:chart></c:chartSpace>";
  };
  const std::pair<std::string, std::string> strokes[] = {
      {"lineChart",
       "<c:spPr><a:ln w=\"9525\"><a:solidFill><a:srgbClr val=\"112233\"/>"
       "</a:solidFill></a:ln></c:spPr>"},
      {"scatterChart",
       "<c:spPr><a:ln><a:noFill/></a:ln></c:spPr><c:marker><c:spPr><a:solidFill>"
       "<a:srgbClr val=\"112233\"/></a:solidFill></c:spPr></c:marker>"}};
  for (const auto& [plot, own] : strokes) {
    SCOPED_TRACE(plot);
    const PptxChartSummary stroked = parse_pptx_chart_summary(one(plot, own));
    EXPECT_EQ(stroked.series_colors, std::vector<std::string>{"#112233"});
    PptxElement e = chart(stroked.rows);
    e.chart_type = stroked.chart_type;
    e.chart_series_colors = stroked.series_colors;
    const std::string xml = build_pptx_chart_space_xml(e, PptxSeriesColour::kTheme);
    EXPECT_NE(xml.find(plot == "lineChart" ? "<a:ln w=\"28575\" cap=\"rnd\"><a:solidFill>"
                                           : "<c:marker><c:symbol val=\"circle\"/>"),
              std::string::npos)
        << xml;
    EXPECT_EQ(parse_pptx_chart_summary(xml).series_colors, stroked.series_colors);
  }
}

// Each series' data labels are read from its own c:dLbls, else from its
// plot's, and written on each series again; a series whose labels are
// deleted shows none, and a ring, drawn as a doughnut, takes no place.
TEST(PptxChartXml, DataLabelsAreKeptPerSeries) {
  auto series = [](int k, std::string_view labels) {
    const std::string n = std::to_string(k);
    return "<c:ser><c:idx val=\"" + n + "\"/><c:order val=\"" + n + "\"/><c:tx><c:v>S" + n +
           "</c:v></c:tx>" + std::string(labels) +
           "<c:cat><c:strLit><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>Jan</c:v></c:pt>"
           "</c:strLit></c:cat><c:val><c:numLit><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>" +
           n + "</c:v></c:pt></c:numLit></c:val></c:ser>";
  };
  const std::string part =
      "<c:chartSpace xmlns:c=\"c\"><c:chart><c:plotArea><c:barChart>" +
      series(0, "<c:dLbls><c:dLblPos val=\"inEnd\"/><c:showVal val=\"1\"/></c:dLbls>") +
      series(1, "") + series(2, "<c:dLbls><c:delete val=\"1\"/></c:dLbls>") +
      "<c:dLbls><c:showSerName val=\"1\"/></c:dLbls></c:barChart></c:plotArea></c:chart>"
      "</c:chartSpace>";
  const PptxChartSummary read = parse_pptx_chart_summary(part);
  const std::vector<ChartLabels> want = {
      {true, false, false, false, "inside"}, {false, false, false, true, {}}, {}};
  EXPECT_EQ(read.series_labels, want);

  PptxElement e = chart(read.rows);
  e.text = "Regioni";
  e.chart_series_labels = read.series_labels;
  const std::string xml = build_pptx_chart_space_xml(e, PptxSeriesColour::kTheme);
  EXPECT_EQ(count_of(xml, "<c:dLbls>"), 2u) << xml;
  EXPECT_EQ(parse_pptx_chart_summary(xml).series_labels, want);
  // No series shows any: the chart says nothing of labels.
  EXPECT_TRUE(parse_pptx_chart_summary(series(0, "")).series_labels.empty());

  PptxElement ring = chart(Rows{{"Jan", "3"}, {"Feb", "4"}});
  ring.chart_type = "pie";
  ring.chart_series_labels = std::vector<ChartLabels>{{false, true, true, false, "outside"}};
  const std::string pie = build_pptx_chart_space_xml(ring);
  EXPECT_EQ(pie.find("<c:dLblPos"), std::string::npos) << pie;
  EXPECT_EQ(parse_pptx_chart_summary(pie).series_labels,
            (std::vector<ChartLabels>{{false, true, true, false, {}}}));
}

}  // namespace
}  // namespace tavro::pptx
