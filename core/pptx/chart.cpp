// The DrawingML chart part of a chart element: its series (one per value
// column of its rows, each plotted as its type), literal caches, no
// embedded workbook.
#include "core/pptx/pptx.h"

#include <algorithm>
#include <cmath>

#include "core/util/chart_labels.h"
#include "core/util/chart_legend.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::pptx {

using deck::pptx_chart_points;
using deck::pptx_chart_title;
using deck::PptxElement;

namespace {

constexpr std::string_view kAxes =
    "<c:catAx><c:axId val=\"201\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
    "<c:delete val=\"0\"/><c:axPos val=\"b\"/><c:crossAx val=\"202\"/></c:catAx>"
    "<c:valAx><c:axId val=\"202\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
    "<c:delete val=\"0\"/><c:axPos val=\"l\"/><c:crossAx val=\"201\"/></c:valAx>";
// The axes of bars lying across: the categories down the left.
constexpr std::string_view kAcrossAxes =
    "<c:catAx><c:axId val=\"201\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
    "<c:delete val=\"0\"/><c:axPos val=\"l\"/><c:crossAx val=\"202\"/></c:catAx>"
    "<c:valAx><c:axId val=\"202\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
    "<c:delete val=\"0\"/><c:axPos val=\"b\"/><c:crossAx val=\"201\"/></c:valAx>";
constexpr std::string_view kAxisIds = "<c:axId val=\"201\"/><c:axId val=\"202\"/>";

// The end of a plot of stacked bars: no gap between a category's series.
constexpr std::string_view kStackedBarEnd =
    "<c:overlap val=\"100\"/><c:axId val=\"201\"/><c:axId val=\"202\"/>";
// The stroke of a scatter's series: none, so that only its markers show.
constexpr std::string_view kNoLine = "<a:ln w=\"19050\"><a:noFill/></a:ln>";

// A scatter's axes: both of values.
constexpr std::string_view kScatterAxes =
    "<c:valAx><c:axId val=\"201\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
    "<c:delete val=\"0\"/><c:axPos val=\"b\"/><c:crossAx val=\"202\"/></c:valAx>"
    "<c:valAx><c:axId val=\"202\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
    "<c:delete val=\"0\"/><c:axPos val=\"l\"/><c:crossAx val=\"201\"/></c:valAx>";

// The literal categories and values of a series' points; a scatter's as its
// x values (numbers while every label reads as one) and y values.
std::pair<std::string, std::string> literal_points(const std::vector<deck::PptxChartPoint>& points,
                                                   bool scatter) {
  const std::string count = std::to_string(points.size());
  const bool numeric_x = scatter && std::ranges::all_of(points, [](const auto& p) {
                           auto x = parse_f64(trim_white_space(p.label));
                           return x && std::isfinite(*x);
                         });
  const std::string_view cat = scatter ? "c:xVal" : "c:cat";
  const std::string_view val = scatter ? "c:yVal" : "c:val";
  std::string categories =
      "<" + std::string(cat) + ">" +
      (numeric_x ? "<c:numLit><c:formatCode>General</c:formatCode>" : "<c:strLit>") +
      "<c:ptCount val=\"" + count + "\"/>";
  std::string values = "<" + std::string(val) +
                       "><c:numLit><c:formatCode>General</c:formatCode><c:ptCount val=\"" + count +
                       "\"/>";
  for (size_t i = 0; i < points.size(); ++i) {
    const std::string idx = std::to_string(i);
    const std::string label = numeric_x ? format_f64(*parse_f64(trim_white_space(points[i].label)))
                                        : xml_escape(points[i].label);
    categories += "<c:pt idx=\"" + idx + "\"><c:v>" + label + "</c:v></c:pt>";
    values += "<c:pt idx=\"" + idx + "\"><c:v>" + format_f64(points[i].value) + "</c:v></c:pt>";
  }
  categories += std::string(numeric_x ? "</c:numLit></" : "</c:strLit></") + std::string(cat) + ">";
  values += "</c:numLit></" + std::string(val) + ">";
  return {categories, values};
}

void line(std::string& out, int indent, std::string_view text, bool last = false) {
  out.append(static_cast<size_t>(indent), ' ');
  out += text;
  if (!last) out += '\n';
}

// The header of the values' column, when the rows the points come from have
// one (a first row whose value is no number) that names a series.
std::string series_header(const PptxElement& element) {
  if (!element.table_rows || element.table_rows->size() < 2) return {};
  const auto& rows = *element.table_rows;
  if (rows[0].size() < 2 || rows[1].size() < 2) return {};
  PptxElement data_only = element;
  data_only.table_rows->erase(data_only.table_rows->begin());
  // The first row is a header only when the points leave it out.
  if (pptx_chart_points(data_only) != pptx_chart_points(element)) return {};
  const std::string_view name = trim_white_space(rows[0][1]);
  return name == kChartValueHeader ? std::string() : std::string(name);
}

}  // namespace

std::string build_pptx_chart_space_xml(const PptxElement& element, PptxSeriesColour colour) {
  const auto points = pptx_chart_points(element);
  // A chart of its own data whose element has no text has no title: none is
  // made up for it. Only the built-in series keeps its built-in title.
  const bool own_data = points.empty() || points != pptx_chart_points(PptxElement{});
  const std::string title = xml_escape(own_data ? std::string(trim_white_space(element.text))
                                                : pptx_chart_title(element));
  const std::string type = element.chart_type.value_or("bar");
  const bool ring = type == "pie" || type == "donut";
  const bool scatter = type == "scatter";
  const std::string grouping = element.chart_grouping.value_or("");
  const bool across = type == "bar" && element.chart_bar_dir == "bar";

  // The series: the first of the points, each further column of the rows
  // one more (a ring shows only its first).
  struct Series {
    std::string name;
    std::vector<deck::PptxChartPoint> points;
    std::string type;
  };
  std::vector<Series> series;
  const std::string first_name = series_header(element);
  if (!points.empty()) series.push_back({first_name, points, type});
  if (!points.empty() && !ring && element.table_rows) {
    const auto& rows = *element.table_rows;
    const bool header = !first_name.empty() ||
                        (!rows.empty() && rows[0].size() >= 2 && rows[0][1] == kChartValueHeader);
    size_t columns = 0;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    for (size_t c = 2; c < columns; ++c) {
      PptxElement column;
      column.table_rows.emplace();
      for (const auto& row : rows)
        column.table_rows->push_back(
            row.size() < 2 ? row : std::vector<std::string>{row[0], c < row.size() ? row[c] : ""});
      Series more{header && c < rows[0].size() ? std::string(trim_white_space(rows[0][c]))
                                               : "Serie " + std::to_string(c),
                  pptx_chart_points(column), type};
      if (element.chart_series_types && c - 1 < element.chart_series_types->size())
        more.type = (*element.chart_series_types)[c - 1];
      // A ring or a scatter of the series after the first cannot share the
      // first's axes: they take the chart's type.
      if (scatter || more.type == "pie" || more.type == "donut" || more.type == "scatter")
        more.type = type;
      series.push_back(std::move(more));
    }
  }

  // The plots: one per type the series take, in the order they first do.
  std::vector<std::string> plot_types = {type};
  for (const Series& s : series) {
    if (std::ranges::find(plot_types, s.type) == plot_types.end()) plot_types.push_back(s.type);
  }

  std::string out;
  line(out, 0, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
  line(out, 0, "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"");
  line(out, 14, "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"");
  line(out, 14, "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">");
  line(out, 2, "<c:lang val=\"it-IT\"/>");
  line(out, 2, "<c:chart>");
  if (title.empty()) {
    line(out, 4, "<c:autoTitleDeleted val=\"1\"/>");
  } else {
    line(out, 4,
         "<c:title><c:tx><c:rich><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>" + title +
             "</a:t></a:r></a:p></c:rich></c:tx><c:overlay val=\"0\"/></c:title>");
  }
  line(out, 4, "<c:plotArea>");
  line(out, 6, "<c:layout/>");
  for (const std::string& plot_type : plot_types) {
    std::string_view plot, after = kAxisIds;
    std::string before;
    const std::string stacked = grouping == "percent"   ? "percentStacked"
                                : grouping == "stacked" ? "stacked"
                                                        : "";
    if (plot_type == "line" || plot_type == "area") {
      plot = plot_type == "line" ? "c:lineChart" : "c:areaChart";
      before =
          "<c:grouping val=\"" + (stacked.empty() ? std::string("standard") : stacked) + "\"/>";
    } else if (plot_type == "pie" || plot_type == "donut") {
      // The hole size follows the series: chart readers that check the
      // element order refuse it in front.
      plot = "c:doughnutChart";
      before = "<c:varyColors val=\"1\"/>";
      after = "<c:holeSize val=\"55\"/>";
    } else if (plot_type == "scatter") {
      plot = "c:scatterChart";
      before = "<c:scatterStyle val=\"lineMarker\"/><c:varyColors val=\"0\"/>";
    } else {
      plot = "c:barChart";
      before = "<c:barDir val=\"" + std::string(across ? "bar" : "col") + "\"/><c:grouping val=\"" +
               (stacked.empty() ? std::string("clustered") : stacked) + "\"/>";
      // Stacked bars stand on one another, not beside.
      if (!stacked.empty()) after = kStackedBarEnd;
    }
    line(out, 6, "<" + std::string(plot) + ">");
    line(out, 8, before);
    // A chart without data is written without a series.
    for (size_t k = 0; k < series.size(); ++k) {
      const Series& s = series[k];
      if (s.type != plot_type) continue;
      line(out, 8, "<c:ser>");
      line(out, 10, "<c:idx val=\"" + std::to_string(k) + "\"/>");
      line(out, 10, "<c:order val=\"" + std::to_string(k) + "\"/>");
      line(out, 10,
           "<c:tx><c:v>" + (s.name.empty() ? title : xml_escape(s.name)) + "</c:v></c:tx>");
      // A scatter shows its points alone: no line joins them.
      const std::string_view no_line = scatter ? kNoLine : std::string_view();
      // A series whose file gave it a fill keeps it.
      const std::string own =
          !ring && element.chart_series_colors && k < element.chart_series_colors->size()
              ? clean_hex6((*element.chart_series_colors)[k], "")
              : std::string();
      if (!own.empty()) {
        // A line shows the colour of its stroke, a scatter of its markers.
        const std::string fill = "<a:solidFill><a:srgbClr val=\"" + own + "\"/></a:solidFill>";
        const std::string stroke =
            s.type == "line" ? "<a:ln w=\"28575\" cap=\"rnd\">" + fill + "</a:ln>" : std::string();
        line(out, 10, "<c:spPr>" + fill + stroke + std::string(no_line) + "</c:spPr>");
        if (scatter)
          line(out, 10,
               "<c:marker><c:symbol val=\"circle\"/><c:size val=\"6\"/><c:spPr>" + fill +
                   "</c:spPr></c:marker>");
      } else if (k == 0 && colour == PptxSeriesColour::kAccent) {
        line(out, 10,
             "<c:spPr><a:solidFill><a:srgbClr val=\"" + std::string(kOwnSeriesColour) +
                 "\"/></a:solidFill>" + std::string(no_line) + "</c:spPr>");
      } else if (scatter) {
        line(out, 10, "<c:spPr>" + std::string(no_line) + "</c:spPr>");
      }
      // A ring is drawn as a doughnut, which places its labels itself.
      if (element.chart_series_labels && k < element.chart_series_labels->size()) {
        const std::string labels =
            ooxml_data_labels((*element.chart_series_labels)[k],
                              plot == "c:doughnutChart" ? "donut" : s.type, !stacked.empty());
        if (!labels.empty()) line(out, 10, labels);
      }
      const auto [categories, values] = literal_points(s.points, scatter);
      line(out, 10, categories);
      line(out, 10, values);
      line(out, 8, "</c:ser>");
    }
    line(out, 8, after);
    line(out, 6, "</" + std::string(plot) + ">");
  }
  line(out, 6, ring ? std::string_view() : scatter ? kScatterAxes : across ? kAcrossAxes : kAxes);
  line(out, 4, "</c:plotArea>");
  // The legend of a bar or line chart names its one series by the title; a
  // ring's legend names its slices.
  // A legend its file placed stands where it stood.
  const std::string_view placed = ooxml_legend(element.chart_legend.value_or(""));
  if (!points.empty() && (!title.empty() || ring || series.size() > 1 || !placed.empty())) {
    line(out, 4,
         "<c:legend><c:legendPos val=\"" + std::string(placed.empty() ? "b" : placed) +
             "\"/><c:overlay val=\"0\"/></c:legend>");
  }
  line(out, 2, "</c:chart>");
  line(out, 0, "</c:chartSpace>", true);
  return out;
}

}  // namespace tavro::pptx
