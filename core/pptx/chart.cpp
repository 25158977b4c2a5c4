// The DrawingML chart part of a chart element: one series, literal caches,
// no embedded workbook.
#include "core/pptx/pptx.h"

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
constexpr std::string_view kAxisIds = "<c:axId val=\"201\"/><c:axId val=\"202\"/>";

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

  std::string_view plot, before, after, axes;
  if (type == "line") {
    plot = "c:lineChart";
    before = "<c:grouping val=\"standard\"/>";
    after = kAxisIds;
    axes = kAxes;
  } else if (type == "pie" || type == "donut") {
    // The hole size follows the series: chart readers that check the
    // element order refuse it in front.
    plot = "c:doughnutChart";
    before = "<c:varyColors val=\"1\"/>";
    after = "<c:holeSize val=\"55\"/>";
  } else {
    plot = "c:barChart";
    before = "<c:barDir val=\"col\"/><c:grouping val=\"clustered\"/>";
    after = kAxisIds;
    axes = kAxes;
  }

  const std::string count = std::to_string(points.size());
  std::string categories = "<c:cat><c:strLit><c:ptCount val=\"" + count + "\"/>";
  std::string values =
      "<c:val><c:numLit><c:formatCode>General</c:formatCode><c:ptCount val=\"" + count + "\"/>";
  for (size_t i = 0; i < points.size(); ++i) {
    const std::string idx = std::to_string(i);
    categories += "<c:pt idx=\"" + idx + "\"><c:v>" + xml_escape(points[i].label) + "</c:v></c:pt>";
    values += "<c:pt idx=\"" + idx + "\"><c:v>" + format_f64(points[i].value) + "</c:v></c:pt>";
  }
  categories += "</c:strLit></c:cat>";
  values += "</c:numLit></c:val>";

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
  line(out, 6, "<" + std::string(plot) + ">");
  line(out, 8, before);
  // A chart without data is written without a series.
  if (!points.empty()) {
    line(out, 8, "<c:ser>");
    line(out, 10, "<c:idx val=\"0\"/>");
    line(out, 10, "<c:order val=\"0\"/>");
    const std::string series = series_header(element);
    line(out, 10, "<c:tx><c:v>" + (series.empty() ? title : xml_escape(series)) + "</c:v></c:tx>");
    if (colour == PptxSeriesColour::kAccent) {
      line(out, 10, "<c:spPr><a:solidFill><a:srgbClr val=\"F98105\"/></a:solidFill></c:spPr>");
    }
    line(out, 10, categories);
    line(out, 10, values);
    line(out, 8, "</c:ser>");
  }
  line(out, 8, after);
  line(out, 6, "</" + std::string(plot) + ">");
  line(out, 6, axes);
  line(out, 4, "</c:plotArea>");
  // The legend of a bar or line chart names its one series by the title; a
  // ring's legend names its slices.
  if (!points.empty() && (!title.empty() || type == "pie" || type == "donut")) {
    line(out, 4, "<c:legend><c:legendPos val=\"b\"/><c:overlay val=\"0\"/></c:legend>");
  }
  line(out, 2, "</c:chart>");
  line(out, 0, "</c:chartSpace>", true);
  return out;
}

}  // namespace tavro::pptx
