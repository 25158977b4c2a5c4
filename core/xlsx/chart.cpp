// The DrawingML chart part of one chart: its series over the categories of
// the holding sheet, each group of one type in the same plot area, with the
// current cell contents as literal caches.
#include "core/xlsx/xlsx.h"

#include <algorithm>
#include <string>

#include "core/util/chart_labels.h"
#include "core/util/chart_legend.h"
#include "core/util/hex.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/xlsx/sheet_pieces.h"

namespace tavro::xlsx {

using workbook::expand_range;
using workbook::XlsxEmbeddedChart;
using workbook::XlsxSheet;

namespace {

std::string quoted_sheet(std::string_view name) {
  std::string out;
  for (char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::string point(size_t i, std::string_view escaped) {
  return "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + std::string(escaped) + "</c:v></c:pt>";
}

constexpr std::string_view kChartNamespace =
    "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

}  // namespace

std::string chart_anchor_xml(size_t j, const XlsxEmbeddedChart& chart) {
  // A chart made here stands in columns H to N, 15 rows a chart from row 3;
  // a file's where the file put it.
  uint64_t from_col = 7, to_col = 13;
  uint64_t from_row = 15 * (j - 1) + 2, to_row = 15 * (j - 1) + 16;
  if (chart.place) {
    if (auto range = workbook::parse_cell_range(*chart.place)) {
      from_col = range->first.col;
      from_row = range->first.row;
      to_col = range->last.col;
      to_row = range->last.row;
    }
  }
  std::string out;
  out += "<xdr:twoCellAnchor>\n";
  out += "    <xdr:from><xdr:col>" + std::to_string(from_col) +
         "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" + std::to_string(from_row) +
         "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>\n";
  out += "    <xdr:to><xdr:col>" + std::to_string(to_col) +
         "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" + std::to_string(to_row) +
         "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>\n";
  out += "    <xdr:graphicFrame macro=\"\">\n";
  out += "      <xdr:nvGraphicFramePr>\n";
  out += "        <xdr:cNvPr id=\"" + std::to_string(j + 1) + "\" name=\"" +
         xml_escape(chart.title) + "\"/>\n";
  out += "        <xdr:cNvGraphicFramePr/>\n";
  out += "      </xdr:nvGraphicFramePr>\n";
  out += "      <xdr:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/></xdr:xfrm>\n";
  out += "      <a:graphic>\n";
  out += "        <a:graphicData uri=\"" + std::string(kChartNamespace) + "\">\n";
  out += "          <c:chart xmlns:c=\"" + std::string(kChartNamespace) + "\"\n";
  out += "                   xmlns:r=\"" + std::string(kRelationshipsNamespace) + "\"\n";
  out += "                   r:id=\"rIdChart" + std::to_string(j) + "\"/>\n";
  out += "        </a:graphicData>\n";
  out += "      </a:graphic>\n";
  out += "    </xdr:graphicFrame>\n";
  out += "    <xdr:clientData/>\n";
  out += "  </xdr:twoCellAnchor>";
  return out;
}

namespace {

// The cached points of a range of numbers; cells missing or not numbers
// count as zero.
std::string value_points(const XlsxSheet* sheet, const std::vector<std::string>& refs) {
  std::string out;
  for (size_t i = 0; i < refs.size(); ++i) {
    double v = 0;
    if (sheet) {
      auto it = sheet->cells.find(refs[i]);
      if (it != sheet->cells.end()) {
        if (it->second.numeric)
          v = *it->second.numeric;
        else
          v = parse_f64(trim_white_space(it->second.raw)).value_or(0);
      }
    }
    out += point(i, format_f64(v));
  }
  return out;
}

// The element of a chart group of `type`, with its settings before the series.
struct ChartGroup {
  std::string element = {};
  std::string settings = {};
  bool has_axes = true;
  std::string after_series = {};  // the settings that follow the series
};

// The stroke of a scatter's series: none, so that only its markers show,
// as a scatter of points is drawn.
constexpr std::string_view kNoLine = "<a:ln w=\"19050\"><a:noFill/></a:ln>";

// The markers of a scatter's series of a colour of its own: programs take a
// scatter's colour from its markers, where its series has no line.
std::string scatter_marker(std::string_view fill) {
  return "<c:marker><c:spPr><a:solidFill><a:srgbClr val=\"" + std::string(fill) +
         "\"/></a:solidFill></c:spPr></c:marker>";
}

// A stacked group says so; its bars overlap wholly, one on the other.
// Bars lie across when `bar_dir` says "bar".
ChartGroup chart_group_of(std::string_view type, const std::optional<std::string>& grouping,
                          const std::optional<std::string>& bar_dir = {}) {
  const bool stacked = grouping && (*grouping == "stacked" || *grouping == "percentStacked");
  const std::string stacking = stacked ? *grouping : std::string();
  if (type == "line" || type == "area")
    return {type == "line" ? "c:lineChart" : "c:areaChart",
            "<c:grouping val=\"" + (stacked ? stacking : "standard") + "\"/>"};
  if (type == "pie") return {"c:pieChart", "<c:varyColors val=\"1\"/>", false};
  if (type == "scatter")
    return {"c:scatterChart", "<c:scatterStyle val=\"lineMarker\"/><c:varyColors val=\"0\"/>"};
  const std::string_view direction = bar_dir == "bar" ? "bar" : "col";
  return {"c:barChart",
          "<c:barDir val=\"" + std::string(direction) + "\"/><c:grouping val=\"" +
              (stacked ? stacking : "clustered") + "\"/>",
          true, stacked ? "<c:overlap val=\"100\"/>" : ""};
}

// The type a chart's type is written as: bar for a name this writer does
// not know.
std::string_view known_chart_type(std::string_view type) {
  return type == "line" || type == "area" || type == "pie" || type == "scatter" ? type : "bar";
}

}  // namespace

std::string build_drawingml_chart_xml(const XlsxSheet& sheet, const XlsxEmbeddedChart& chart,
                                      const std::vector<XlsxSheet>* sheets) {
  const std::string prefix = "'" + quoted_sheet(sheet.name) + "'!";
  // Ranges its file fixed are written fixed again.
  const bool absolute = chart.absolute_ranges.value_or(false);
  auto cells_of = [&](std::string_view cells) {
    return absolute ? workbook::absolute_cells_text(cells) : std::string(trim_white_space(cells));
  };
  const std::string cat_formula = prefix + cells_of(chart.categories_range);
  const std::string val_formula = prefix + cells_of(chart.values_range);
  const auto cat_refs = expand_range(chart.categories_range);
  const auto val_refs = expand_range(chart.values_range);

  std::string cat_points;
  for (size_t i = 0; i < cat_refs.size(); ++i) {
    auto it = sheet.cells.find(cat_refs[i]);
    std::string label;
    if (it == sheet.cells.end()) {
      label = cat_refs[i];
    } else {
      label = trim_white_space(it->second.display);
      if (label.empty()) label = trim_white_space(it->second.raw);
    }
    cat_points += point(i, xml_escape(label));
  }
  const std::string val_points = value_points(&sheet, val_refs);

  const std::string_view own_type = known_chart_type(chart.chart_type);
  const ChartGroup first_group = chart_group_of(own_type, chart.grouping, chart.bar_dir);
  const bool stacked_group = chart.grouping && own_type != "pie" && own_type != "scatter";
  // Points placed by two values go over a scale of x values, not categories.
  const bool scatter = own_type == "scatter";
  std::string axis_ids = "<c:axId val=\"101\"/><c:axId val=\"102\"/>";
  // Bars lying across take their categories down the left.
  const bool across = own_type == "bar" && chart.bar_dir == "bar";
  std::string axes =
      scatter
          ? "<c:valAx><c:axId val=\"101\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
            "<c:delete val=\"0\"/><c:axPos val=\"b\"/><c:crossAx val=\"102\"/></c:valAx>"
            "<c:valAx><c:axId val=\"102\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
            "<c:delete val=\"0\"/><c:axPos val=\"l\"/><c:crossAx val=\"101\"/></c:valAx>"
          : "<c:catAx><c:axId val=\"101\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
            "<c:delete val=\"0\"/><c:axPos val=\"" +
                std::string(across ? "l" : "b") +
                "\"/><c:crossAx val=\"102\"/></c:catAx>"
                "<c:valAx><c:axId val=\"102\"/><c:scaling><c:orientation "
                "val=\"minMax\"/></c:scaling>"
                "<c:delete val=\"0\"/><c:axPos val=\"" +
                std::string(across ? "b" : "l") + "\"/><c:crossAx val=\"101\"/></c:valAx>";
  const std::string& series = chart.series_name ? *chart.series_name : chart.title;
  const size_t c = cat_refs.size(), v = val_refs.size();
  const std::string cat_xml =
      scatter ? "<c:xVal><c:numRef><c:f>" + xml_escape(cat_formula) +
                    "</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"" +
                    std::to_string(c) + "\"/>" + value_points(&sheet, cat_refs) +
                    "</c:numCache></c:numRef></c:xVal>"
              : "<c:cat><c:strRef><c:f>" + xml_escape(cat_formula) +
                    "</c:f><c:strCache><c:ptCount val=\"" + std::to_string(std::max(c, v)) +
                    "\"/>" + cat_points + "</c:strCache></c:strRef></c:cat>";
  // The values of a scatter are its y values, and it draws no curve between.
  const std::string val_tag = scatter ? "c:yVal" : "c:val";
  const std::string after_values = scatter ? "<c:smooth val=\"0\"/>" : "";

  // The series after the first, by the group of their type: the chart's own
  // first, then each other type in the order its first series comes.
  // A series' own type: a scatter's points go with no other group, nor
  // another group's with a scatter's.
  auto series_type = [&](const workbook::XlsxChartSeries& s) {
    if (!s.chart_type) return own_type;
    const std::string_view t = known_chart_type(*s.chart_type);
    return (t == "scatter") == scatter ? t : own_type;
  };
  std::vector<std::string_view> group_types{own_type};
  for (const auto& s : chart.more_series) {
    const std::string_view t = series_type(s);
    if (std::find(group_types.begin(), group_types.end(), t) == group_types.end())
      group_types.push_back(t);
  }
  bool any_axes = false;
  for (std::string_view t : group_types) any_axes = any_axes || chart_group_of(t, {}).has_axes;

  std::string out;
  auto line = [&](int indent, std::string_view text) {
    if (!out.empty()) out += '\n';
    out.append(static_cast<size_t>(indent), ' ');
    out += text;
  };
  // One of the series after the first, its index and order one past its place.
  auto more_series = [&](size_t k, std::string_view type) {
    const workbook::XlsxChartSeries& s = chart.more_series[k];
    const std::string n = std::to_string(k + 1);
    line(8, "<c:ser>");
    line(10, "<c:idx val=\"" + n + "\"/>");
    line(10, "<c:order val=\"" + n + "\"/>");
    if (s.name) line(10, "<c:tx><c:v>" + xml_escape(*s.name) + "</c:v></c:tx>");
    const std::string fill = s.colour ? hex_colour6(*s.colour) : "";
    if (!fill.empty()) {
      // A line shows its colour as its stroke.
      const std::string colour = "<a:solidFill><a:srgbClr val=\"" + fill + "\"/></a:solidFill>";
      line(10, "<c:spPr>" + colour + (type == "line" ? "<a:ln>" + colour + "</a:ln>" : "") +
                   std::string(type == "scatter" ? kNoLine : "") + "</c:spPr>");
      if (type == "scatter") line(10, scatter_marker(fill));
    } else if (type == "scatter") {
      line(10, "<c:spPr>" + std::string(kNoLine) + "</c:spPr>");
    }
    if (const std::string labels =
            ooxml_data_labels(s.data_labels, type, type == own_type && stacked_group);
        !labels.empty())
      line(10, labels);
    line(10, cat_xml);
    workbook::SheetRange range = workbook::split_sheet_range(s.values_range);
    const XlsxSheet* from = &sheet;
    if (!range.sheet.empty() && range.sheet != sheet.name) {
      from = nullptr;
      if (sheets) {
        for (const XlsxSheet& other : *sheets) {
          if (other.name == range.sheet) from = &other;
        }
      }
    }
    const std::string formula = "'" + quoted_sheet(range.sheet.empty() ? sheet.name : range.sheet) +
                                "'!" + cells_of(range.cells);
    const auto refs = expand_range(range.cells);
    line(10, "<" + val_tag + "><c:numRef><c:f>" + xml_escape(formula) +
                 "</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"" +
                 std::to_string(refs.size()) + "\"/>" + value_points(from, refs) +
                 "</c:numCache></c:numRef></" + val_tag + ">" + after_values);
    line(8, "</c:ser>");
  };
  auto group_end = [&](const ChartGroup& group) {
    if (!group.after_series.empty()) line(8, group.after_series);
    if (group.has_axes) {
      line(8, axis_ids);
    } else if (!any_axes) {
      line(8, "");
    }
    line(6, "</" + group.element + ">");
  };
  line(0, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
  line(0, "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"");
  line(14, "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"");
  line(14, "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">");
  line(2, "<c:lang val=\"it-IT\"/>");
  line(2, "<c:chart>");
  if (chart.title_deleted.value_or(false)) {
    line(4, "<c:autoTitleDeleted val=\"1\"/>");
  } else {
    line(4, "<c:title><c:tx><c:rich><a:bodyPr/><a:lstStyle/><a:p><a:r><a:t>" +
                xml_escape(chart.title) +
                "</a:t></a:r></a:p></c:rich></c:tx><c:overlay val=\"0\"/></c:title>");
  }
  line(4, "<c:plotArea>");
  line(6, "<c:layout/>");
  line(6, "<" + first_group.element + ">");
  line(8, first_group.settings);
  line(8, "<c:ser>");
  line(10, "<c:idx val=\"0\"/>");
  line(10, "<c:order val=\"0\"/>");
  line(10, "<c:tx><c:v>" + xml_escape(series) + "</c:v></c:tx>");
  // A chart of the file's keeps its own fill, or none; ours takes the accent.
  const std::string fill = chart.series_colour ? hex_colour6(*chart.series_colour) : "F98105";
  const std::string_view no_line = scatter ? kNoLine : std::string_view();
  if (!fill.empty()) {
    line(10, "<c:spPr><a:solidFill><a:srgbClr val=\"" + fill + "\"/></a:solidFill>" +
                 std::string(no_line) + "</c:spPr>");
    if (scatter && chart.series_colour) line(10, scatter_marker(fill));
  } else if (scatter) {
    line(10, "<c:spPr>" + std::string(no_line) + "</c:spPr>");
  }
  for (size_t i = 0; i < chart.point_colours.size(); ++i) {
    const std::string colour = hex_colour6(chart.point_colours[i]);
    if (colour.empty()) continue;
    line(10, "<c:dPt><c:idx val=\"" + std::to_string(i) +
                 "\"/><c:spPr><a:solidFill><a:srgbClr val=\"" + colour +
                 "\"/></a:solidFill></c:spPr></c:dPt>");
  }
  if (const std::string labels = ooxml_data_labels(chart.data_labels, own_type, stacked_group);
      !labels.empty())
    line(10, labels);
  line(10, cat_xml);
  line(10, "<" + val_tag + "><c:numRef><c:f>" + xml_escape(val_formula) +
               "</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"" +
               std::to_string(v) + "\"/>" + val_points + "</c:numCache></c:numRef></" + val_tag +
               ">" + after_values);
  line(8, "</c:ser>");
  for (size_t k = 0; k < chart.more_series.size(); ++k) {
    if (series_type(chart.more_series[k]) == own_type) more_series(k, own_type);
  }
  group_end(first_group);
  for (size_t g = 1; g < group_types.size(); ++g) {
    const ChartGroup group = chart_group_of(group_types[g], {});
    line(6, "<" + group.element + ">");
    line(8, group.settings);
    for (size_t k = 0; k < chart.more_series.size(); ++k) {
      if (series_type(chart.more_series[k]) == group_types[g]) more_series(k, group_types[g]);
    }
    group_end(group);
  }
  line(6, any_axes ? axes : "");
  line(4, "</c:plotArea>");
  // A legend its file placed stands where it stood.
  const std::string_view placed = ooxml_legend(chart.legend_position.value_or(""));
  line(4, "<c:legend><c:legendPos val=\"" + std::string(placed.empty() ? "b" : placed) +
              "\"/><c:overlay val=\"0\"/></c:legend>");
  line(4, "<c:plotVisOnly val=\"1\"/>");
  line(2, "</c:chart>");
  line(0, "</c:chartSpace>");
  return out;
}

}  // namespace tavro::xlsx
