// The DrawingML chart part of one chart: a single series over ranges of the
// holding sheet, with the current cell contents as literal caches.
#include "core/util/hex.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/xlsx/sheet_pieces.h"
#include "core/xlsx/xlsx.h"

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

std::string xml_escape_text(std::string_view text) { return xml::escape(text); }

}  // namespace

std::string chart_anchor_xml(size_t j, const XlsxEmbeddedChart& chart) {
  const std::string from_row = std::to_string(15 * (j - 1) + 2);
  const std::string to_row = std::to_string(15 * (j - 1) + 16);
  std::string out;
  out += "<xdr:twoCellAnchor>\n";
  out += "    <xdr:from><xdr:col>7</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" + from_row +
         "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>\n";
  out += "    <xdr:to><xdr:col>13</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" + to_row +
         "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>\n";
  out += "    <xdr:graphicFrame macro=\"\">\n";
  out += "      <xdr:nvGraphicFramePr>\n";
  out += "        <xdr:cNvPr id=\"" + std::to_string(j + 1) + "\" name=\"" +
         xml_escape_text(chart.title) + "\"/>\n";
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

std::string build_drawingml_chart_xml(const XlsxSheet& sheet, const XlsxEmbeddedChart& chart) {
  const std::string prefix = "'" + quoted_sheet(sheet.name) + "'!";
  const std::string cat_formula = prefix + std::string(trim_white_space(chart.categories_range));
  const std::string val_formula = prefix + std::string(trim_white_space(chart.values_range));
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
  std::string val_points;
  for (size_t i = 0; i < val_refs.size(); ++i) {
    auto it = sheet.cells.find(val_refs[i]);
    double v = 0;
    if (it != sheet.cells.end()) {
      if (it->second.numeric)
        v = *it->second.numeric;
      else
        v = parse_f64(trim_white_space(it->second.raw)).value_or(0);
    }
    val_points += point(i, format_f64(v));
  }

  std::string element = "c:barChart";
  std::string settings = "<c:barDir val=\"col\"/><c:grouping val=\"clustered\"/>";
  std::string axis_ids = "<c:axId val=\"101\"/><c:axId val=\"102\"/>";
  std::string axes =
      "<c:catAx><c:axId val=\"101\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
      "<c:delete val=\"0\"/><c:axPos val=\"b\"/><c:crossAx val=\"102\"/></c:catAx>"
      "<c:valAx><c:axId val=\"102\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling>"
      "<c:delete val=\"0\"/><c:axPos val=\"l\"/><c:crossAx val=\"101\"/></c:valAx>";
  if (chart.chart_type == "line" || chart.chart_type == "area") {
    element = chart.chart_type == "line" ? "c:lineChart" : "c:areaChart";
    settings = "<c:grouping val=\"standard\"/>";
  } else if (chart.chart_type == "pie") {
    element = "c:pieChart";
    settings = "<c:varyColors val=\"1\"/>";
    axis_ids.clear();
    axes.clear();
  }
  const std::string& series = chart.series_name ? *chart.series_name : chart.title;
  const size_t c = cat_refs.size(), v = val_refs.size();

  std::string out;
  auto line = [&](int indent, std::string_view text) {
    if (!out.empty()) out += '\n';
    out.append(static_cast<size_t>(indent), ' ');
    out += text;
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
  line(6, "<" + element + ">");
  line(8, settings);
  line(8, "<c:ser>");
  line(10, "<c:idx val=\"0\"/>");
  line(10, "<c:order val=\"0\"/>");
  line(10, "<c:tx><c:v>" + xml_escape(series) + "</c:v></c:tx>");
  // A chart of the file's keeps its own fill, or none; ours takes the accent.
  const std::string fill = chart.series_colour ? hex_colour6(*chart.series_colour) : "F98105";
  if (!fill.empty()) {
    line(10, "<c:spPr><a:solidFill><a:srgbClr val=\"" + fill + "\"/></a:solidFill></c:spPr>");
  }
  line(10, "<c:cat><c:strRef><c:f>" + xml_escape(cat_formula) +
               "</c:f><c:strCache><c:ptCount val=\"" + std::to_string(std::max(c, v)) + "\"/>" +
               cat_points + "</c:strCache></c:strRef></c:cat>");
  line(10, "<c:val><c:numRef><c:f>" + xml_escape(val_formula) +
               "</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"" +
               std::to_string(v) + "\"/>" + val_points + "</c:numCache></c:numRef></c:val>");
  line(8, "</c:ser>");
  line(8, axis_ids);
  line(6, "</" + element + ">");
  line(6, axes);
  line(4, "</c:plotArea>");
  line(4, "<c:legend><c:legendPos val=\"b\"/><c:overlay val=\"0\"/></c:legend>");
  line(4, "<c:plotVisOnly val=\"1\"/>");
  line(2, "</c:chart>");
  line(0, "</c:chartSpace>");
  return out;
}

}  // namespace tavro::xlsx
