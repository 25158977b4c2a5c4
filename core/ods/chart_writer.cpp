// The charts of a spreadsheet package: a chart's kept frame put back while
// it holds, or a chart object of ours (a frame in the sheet's table:shapes
// and an "Object N/" sub-document) with every series of the chart.
#include "core/ods/chart_writer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "core/ods/kept_pieces.h"
#include "core/util/chart_labels.h"
#include "core/util/chart_legend.h"
#include "core/util/hex.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"

namespace tavro::odf {

namespace {

constexpr std::string_view kChartMimeType = "application/vnd.oasis.opendocument.chart";

// A range of the model ("B2:B7", "Data!C2:C7", "'My data'!C2") split into
// its sheet, `holder` when it names none, and its cells without '$'.
struct ModelRange {
  std::string sheet;
  std::string first, last;  // `last` empty for one cell
};

ModelRange split_range(std::string_view text, std::string_view holder) {
  workbook::SheetRange range = workbook::split_sheet_range(text);
  ModelRange out;
  out.sheet = range.sheet.empty() ? std::string(holder) : std::move(range.sheet);
  const size_t colon = range.cells.find(':');
  out.first = range.cells.substr(0, colon);
  if (colon != std::string::npos) out.last = range.cells.substr(colon + 1);
  return out;
}

// The range as the chart's cell range addresses write it ("Data.C2:Data.C7").
std::string range_address(const ModelRange& r) {
  const std::string sheet = ods_reference_sheet(r.sheet);
  std::string out = sheet + "." + r.first;
  if (!r.last.empty()) out += ":" + sheet + "." + r.last;
  return out;
}

// The chart class of a type of the model.
std::string_view chart_class(std::string_view type) {
  if (type == "line") return "chart:line";
  if (type == "area") return "chart:area";
  if (type == "pie") return "chart:circle";
  if (type == "scatter") return "chart:scatter";
  return "chart:bar";
}

// The cell just above a series' first value, when it shows the series'
// name: the name then stays linked to its cell.
std::optional<std::string> label_cell(const workbook::XlsxSheet* sheet, const ModelRange& values,
                                      std::string_view name) {
  if (!sheet || name.empty()) return std::nullopt;
  auto at = workbook::cell_ref_to_coords(values.first);
  if (!at || at->row == 0) return std::nullopt;
  const std::string above = workbook::coords_to_cell_ref(at->row - 1, at->col);
  auto it = sheet->cells.find(above);
  if (it == sheet->cells.end()) return std::nullopt;
  const std::string_view shown = it->second.display.empty() ? std::string_view(it->second.raw)
                                                            : std::string_view(it->second.display);
  if (trim_white_space(shown) != trim_white_space(name)) return std::nullopt;
  return ods_reference_sheet(values.sheet) + "." + above;
}

const workbook::XlsxSheet* sheet_named(const std::vector<workbook::XlsxSheet>& sheets,
                                       std::string_view name) {
  for (const auto& s : sheets) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// The size a column and a row take where the sheet gives them none (the
// default of our ODS, as of LibreOffice's), in thousandths of a centimetre.
constexpr uint64_t kColumnWidth = 2258, kRowHeight = 452;

// The size a column, or a row, takes in our ODS, in thousandths of a
// centimetre: its own (whole pixels, or points), else the default; none
// when hidden.
uint64_t column_size(const workbook::XlsxSheet& sheet, uint64_t col) {
  if (std::binary_search(sheet.hidden_cols.begin(), sheet.hidden_cols.end(), col)) return 0;
  auto it = sheet.col_widths.find(col);
  if (it == sheet.col_widths.end()) return kColumnWidth;
  return static_cast<uint64_t>(std::llround(it->second * 2540.0 / 96.0));
}
uint64_t row_size(const workbook::XlsxSheet& sheet, uint64_t row) {
  if (std::binary_search(sheet.hidden_rows.begin(), sheet.hidden_rows.end(), row + 1)) return 0;
  auto it = sheet.row_heights.find(row + 1);
  if (it == sheet.row_heights.end()) return kRowHeight;
  return static_cast<uint64_t>(std::llround(it->second * 2540.0 / 72.0));
}

// Where the edge before column, or row, `n` stands: the sum of the sizes
// before it.
uint64_t edge_before(const workbook::XlsxSheet& sheet, uint64_t n, bool rows) {
  uint64_t out = 0;
  for (uint64_t i = 0; i < n; ++i) out += rows ? row_size(sheet, i) : column_size(sheet, i);
  return out;
}

// Where a cell's top-left corner stands on the sheet, in thousandths of a
// centimetre.
std::pair<uint64_t, uint64_t> corner_of(const workbook::XlsxSheet& sheet, workbook::CellCoords at) {
  return {edge_before(sheet, at.col, false), edge_before(sheet, at.row, true)};
}

// A length with its unit ("0.1969in") moved by `cm`, in its own unit.
std::optional<std::string> moved_length(std::string_view length, double cm) {
  const std::string_view unit = length.substr(length.find_last_of("0123456789.") + 1);
  const auto value = centimetres_of(length);
  const auto per = centimetres_of("1" + std::string(unit));
  if (unit.empty() || !value || !per) return std::nullopt;
  return format_fixed((*value + cm) / *per, 4) + std::string(unit);
}

// A frame anchored in a cell placed on the sheet: its position, from the
// cell's corner, moved by where that cell stands.
std::string frame_on_sheet(const std::string& frame, const workbook::XlsxSheet& sheet,
                           std::string_view cell) {
  auto at = workbook::cell_ref_to_coords(cell);
  if (!at) return frame;
  const auto [x, y] = corner_of(sheet, *at);
  bool first = true;
  return xml::rewrite_tags(frame, [&](const xml::Event& ev) {
    xml::TagChange change;
    if (!first) return change;
    first = false;
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const std::string_view local = (*a)->local_name();
      if (local != "x" && local != "y") continue;
      const double by = static_cast<double>(local == "x" ? x : y) / 1000.0;
      if (auto moved = moved_length((*a)->raw_value, by))
        change.attributes.emplace_back((*a)->qname, std::move(*moved));
    }
    return change;
  });
}

// Thousandths of a centimetre as a length.
std::string thousandths_as_centimetres(uint64_t thousandths) {
  std::string frac = std::to_string(thousandths % 1000);
  frac.insert(0, 3 - frac.size(), '0');
  return std::to_string(thousandths / 1000) + "." + frac + "cm";
}

// Where a chart written afresh stands, in thousandths of a centimetre: a
// file's chart over the cells of its place, one made here (chart `j`,
// one-based) where the XLSX writer anchors it, columns H to N, 15 rows a
// chart from row 3.
struct FrameBox {
  uint64_t x = 7 * kColumnWidth, y = 0, width = 6 * kColumnWidth, height = 14 * kRowHeight;
};

FrameBox frame_box(const workbook::XlsxSheet& sheet, const workbook::XlsxEmbeddedChart& chart,
                   size_t j) {
  FrameBox box;
  box.y = (15 * (j - 1) + 2) * kRowHeight;
  if (!chart.place) return box;
  auto range = workbook::parse_cell_range(*chart.place);
  if (!range) return box;
  const auto [x, y] = corner_of(sheet, range->first);
  const auto [right, bottom] = corner_of(sheet, range->last);
  box.x = x;
  box.y = y;
  box.width = std::max(right - x, kColumnWidth);
  box.height = std::max(bottom - y, kRowHeight);
  return box;
}

std::string fresh_frame(size_t j, const FrameBox& box, std::string_view object,
                        std::string_view ranges) {
  return "<draw:frame xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
         " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
         " xmlns:xlink=\"http://www.w3.org/1999/xlink\" draw:z-index=\"" +
         std::to_string(j - 1) + "\" svg:width=\"" + thousandths_as_centimetres(box.width) +
         "\" svg:height=\"" + thousandths_as_centimetres(box.height) + "\" svg:x=\"" +
         thousandths_as_centimetres(box.x) + "\" svg:y=\"" + thousandths_as_centimetres(box.y) +
         "\"><draw:object draw:notify-on-update-of-ranges=\"" + xml_escape(ranges) +
         "\" xlink:href=\"./" + xml_escape(object) +
         "\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\"/></draw:frame>";
}

constexpr std::string_view kChartStylesXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "office:version=\"1.3\"><office:styles/></office:document-styles>";

// The names of the package's top folders that kept parts use ("Object 1").
std::set<std::string, std::less<>> kept_folders(const std::optional<KeptForm>& kept) {
  std::set<std::string, std::less<>> out;
  if (!kept) return out;
  for (std::string_view prefix : {kOdsPartPrefix, kOdsManifestPrefix}) {
    for (auto it = kept->xml.lower_bound(prefix);
         it != kept->xml.end() && it->first.starts_with(prefix); ++it) {
      std::string_view path = std::string_view(it->first).substr(prefix.size());
      out.emplace(path.substr(0, path.find('/')));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> ods_frame_place(const workbook::XlsxSheet& sheet, std::string_view cell,
                                           double x, double y, double width, double height) {
  if (!cell.empty()) {
    auto at = workbook::cell_ref_to_coords(cell);
    if (!at) return std::nullopt;
    const auto [left, top] = corner_of(sheet, *at);
    x += static_cast<double>(left) / 1000.0;
    y += static_cast<double>(top) / 1000.0;
  }
  if (!(x >= 0 && y >= 0 && width >= 0 && height >= 0 && x + width < 1e9 && y + height < 1e9))
    return std::nullopt;
  // The column, or row, a length from the sheet's edge falls in.
  auto index_at = [&](double cm, bool rows, uint64_t limit) {
    const double thousandths = cm * 1000.0;
    uint64_t at = 0;
    double edge = 0;
    while (at + 1 < limit) {
      const auto size = static_cast<double>(rows ? row_size(sheet, at) : column_size(sheet, at));
      if (size > 0 && edge + size > thousandths + 0.5) break;
      edge += size;
      ++at;
    }
    return at;
  };
  const uint64_t col = index_at(x, false, kMaxOdsColumns);
  const uint64_t row = index_at(y, true, kMaxOdsRows);
  const uint64_t last_col = index_at(x + width, false, kMaxOdsColumns);
  const uint64_t last_row = index_at(y + height, true, kMaxOdsRows);
  return workbook::coords_to_cell_ref(row, col) + ":" +
         workbook::coords_to_cell_ref(last_row, last_col);
}

namespace {

// The runs of lengths a sheet kept as its file gave them (kOdsPlaced*), in
// the order written; none for text that does not read as such.
struct PlacedRun {
  uint64_t first = 0, count = 0;
  double size = 0;  // thousandths of a centimetre
  std::optional<uint64_t> model;
};

std::vector<PlacedRun> placed_runs(const workbook::XlsxSheet& sheet, std::string_view name) {
  std::vector<PlacedRun> out;
  const std::string* text = kept_xml(sheet.kept, name);
  if (!text) return out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    const size_t plus = word.find('+'), equals = word.find('='), colon = word.rfind(':');
    if (plus == std::string_view::npos || equals == std::string_view::npos ||
        colon == std::string_view::npos || !(plus < equals && equals < colon))
      return {};
    PlacedRun run;
    auto first = parse_u64(word.substr(0, plus));
    auto count = parse_u64(word.substr(plus + 1, equals - plus - 1));
    auto cm = parse_f64(word.substr(equals + 1, colon - equals - 1));
    const std::string_view model = word.substr(colon + 1);
    if (!first || !count || !cm || !(*cm >= 0 && *cm < 1e4)) return {};
    if (!out.empty() && *first < out.back().first + out.back().count) return {};
    run.first = *first;
    run.count = *count;
    run.size = *cm * 1000.0;
    if (model != "~") {
      auto size = parse_u64(model);
      if (!size) return {};
      run.model = *size;
    }
    out.push_back(run);
  }
  return out;
}

}  // namespace

std::optional<OdsCellPoint> ods_cell_under(const workbook::XlsxSheet& sheet, double x, double y) {
  if (!(x >= 0 && y >= 0 && x < 1e9 && y < 1e9)) return std::nullopt;
  OdsCellPoint out;
  const std::vector<PlacedRun> placed_columns = placed_runs(sheet, kOdsPlacedColumns);
  const std::vector<PlacedRun> placed_rows = placed_runs(sheet, kOdsPlacedRows);
  // A column's or row's length as the file gave it while the model holds
  // the size it took of it, or none (a long run, an optimal height), else
  // the one our ODS gives it.
  auto size_at = [&](bool rows, uint64_t at) {
    const auto ours = static_cast<double>(rows ? row_size(sheet, at) : column_size(sheet, at));
    const auto& runs = rows ? placed_rows : placed_columns;
    auto run = std::upper_bound(runs.begin(), runs.end(), at,
                                [](uint64_t n, const PlacedRun& r) { return n < r.first; });
    if (ours == 0 || run == runs.begin() || at - std::prev(run)->first >= std::prev(run)->count)
      return ours;
    const PlacedRun& r = *std::prev(run);
    std::optional<uint64_t> model;
    if (rows) {
      if (auto it = sheet.row_heights.find(at + 1); it != sheet.row_heights.end())
        model = it->second;
    } else if (auto it = sheet.col_widths.find(at); it != sheet.col_widths.end()) {
      model = it->second;
    }
    return !model || model == r.model ? r.size : ours;
  };
  auto walk = [&](double cm, bool rows, uint64_t limit, uint64_t& at, double& rest) {
    double left = cm * 1000.0;
    while (at + 1 < limit) {
      const double size = size_at(rows, at);
      if (size > 0 && left < size) break;
      left -= size;
      ++at;
    }
    rest = left / 1000.0;
  };
  walk(x, false, kMaxOdsColumns, out.cell.col, out.dx);
  walk(y, true, kMaxOdsRows, out.cell.row, out.dy);
  return out;
}

std::string ods_chart_content_xml(const workbook::XlsxSheet& sheet,
                                  const std::vector<workbook::XlsxSheet>& sheets,
                                  const workbook::XlsxEmbeddedChart& chart) {
  const std::string_view type = chart.chart_type;
  const bool pie = type == "pie";
  // A scatter's series place their points by the x values of the
  // categories' range, each series naming them.
  const bool scatter = type == "scatter";
  struct Series {
    ModelRange values;
    std::optional<std::string> name;
    std::string colour;  // six hex digits, or empty for none
    std::optional<std::string_view> own_class;
    std::string labels = {};  // the chart properties that show its labels
  };
  std::vector<Series> series;
  const std::string first_colour =
      chart.series_colour ? hex_colour6(*chart.series_colour) : std::string("F98105");
  series.push_back({split_range(chart.values_range, sheet.name),
                    chart.series_name ? *chart.series_name : chart.title,
                    first_colour,
                    {},
                    odf_data_labels(chart.data_labels)});
  for (const auto& s : chart.more_series) {
    Series out{split_range(s.values_range, sheet.name),
               s.name,
               s.colour ? hex_colour6(*s.colour) : std::string(),
               {},
               odf_data_labels(s.data_labels)};
    if (s.chart_type && chart_class(*s.chart_type) != chart_class(type))
      out.own_class = chart_class(*s.chart_type);
    series.push_back(std::move(out));
  }
  const std::string categories = range_address(split_range(chart.categories_range, sheet.name));
  std::string all = categories;
  for (const Series& s : series) all += " " + range_address(s.values);

  // The axes show their labels (the categories, the scale of the values).
  std::string styles =
      "<style:style style:name=\"ch_axis\" style:family=\"chart\"><style:chart-properties "
      "chart:display-label=\"true\"/></style:style>";
  // A pie goes round clockwise, as an XLSX's does: its values' axis, which
  // it does not show, is turned.
  // Series stacked one on another, or to a whole, say so in the plot
  // area's style.
  const std::string_view stacking = !chart.grouping                       ? ""
                                    : *chart.grouping == "stacked"        ? "chart:stacked"
                                    : *chart.grouping == "percentStacked" ? "chart:percentage"
                                                                          : "";
  // Bars lying across say so there too.
  const bool across = type == "bar" && chart.bar_dir == "bar";
  const bool plot_styled = !stacking.empty() || across;
  if (plot_styled) {
    styles += "<style:style style:name=\"ch_plot\" style:family=\"chart\"><style:chart-properties";
    if (!stacking.empty()) styles += " " + std::string(stacking) + "=\"true\"";
    if (across) styles += " chart:vertical=\"true\"";
    styles += "/></style:style>";
  }
  if (pie) {
    styles +=
        "<style:style style:name=\"ch_round\" style:family=\"chart\"><style:chart-properties "
        "chart:reverse-direction=\"true\"/></style:style>";
  }
  std::string body;
  for (size_t i = 0; i < series.size(); ++i) {
    const Series& s = series[i];
    const std::string style = "ch_series" + std::to_string(i + 1);
    // A scatter shows its points as markers, with no line between them.
    const bool styled = !s.colour.empty() || scatter || !s.labels.empty();
    if (styled) {
      styles += "<style:style style:name=\"" + style + "\" style:family=\"chart\">";
      if (scatter || !s.labels.empty()) {
        styles += "<style:chart-properties";
        if (scatter) styles += " chart:symbol-type=\"automatic\"";
        styles += s.labels + "/>";
      }
      styles += "<style:graphic-properties";
      if (!s.colour.empty()) {
        styles += " draw:fill=\"solid\" draw:fill-color=\"#" + s.colour +
                  "\" svg:stroke-color=\"#" + s.colour + "\"";
      }
      if (scatter) styles += " draw:stroke=\"none\"";
      styles += "/></style:style>";
    }
    body += "<chart:series";
    if (styled) body += " chart:style-name=\"" + style + "\"";
    body += " chart:values-cell-range-address=\"" + xml_escape(range_address(s.values)) + "\"";
    if (s.name) {
      if (auto cell = label_cell(sheet_named(sheets, s.values.sheet), s.values, *s.name))
        body += " chart:label-cell-address=\"" + xml_escape(*cell) + "\"";
      else if (!s.name->empty())
        body += " loext:label-string=\"" + xml_escape(*s.name) + "\"";
    }
    if (s.own_class) body += " chart:class=\"" + std::string(*s.own_class) + "\"";
    const std::string domain =
        scatter ? "<chart:domain table:cell-range-address=\"" + xml_escape(categories) + "\"/>"
                : std::string();
    if (i > 0 || chart.point_colours.empty()) {
      body += domain.empty() ? "/>" : ">" + domain + "</chart:series>";
      continue;
    }
    // The first series' points with fills of their own, each in a style.
    body += ">" + domain;
    for (size_t p = 0; p < chart.point_colours.size(); ++p) {
      const std::string colour = hex_colour6(chart.point_colours[p]);
      if (colour.empty()) {
        body += "<chart:data-point/>";
        continue;
      }
      const std::string point = "ch_point" + std::to_string(p + 1);
      styles += "<style:style style:name=\"" + point +
                "\" style:family=\"chart\"><style:graphic-properties draw:fill=\"solid\" "
                "draw:fill-color=\"#" +
                colour + "\"/></style:style>";
      body += "<chart:data-point chart:style-name=\"" + point + "\"/>";
    }
    body += "</chart:series>";
  }

  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
      " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
      " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
      " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
      " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
      " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
      " xmlns:chart=\"urn:oasis:names:tc:opendocument:xmlns:chart:1.0\""
      " xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\""
      " office:version=\"1.3\">\n";
  out += "<office:automatic-styles>" + styles + "</office:automatic-styles>";
  const FrameBox box = frame_box(sheet, chart, 1);
  out += "\n<office:body><office:chart><chart:chart svg:width=\"" +
         thousandths_as_centimetres(box.width) + "\" svg:height=\"" +
         thousandths_as_centimetres(box.height) + "\" chart:class=\"" +
         std::string(chart_class(type)) + "\">";
  if (!chart.title_deleted.value_or(false))
    out += "<chart:title><text:p>" + xml_escape(chart.title) + "</text:p></chart:title>";
  // A legend its file placed stands where it stood.
  const std::string_view placed = odf_legend(chart.legend_position.value_or(""));
  out += "<chart:legend chart:legend-position=\"" +
         std::string(placed.empty() ? "bottom" : placed) + "\"/>";
  out += "<chart:plot-area";
  if (plot_styled) out += " chart:style-name=\"ch_plot\"";
  out += " table:cell-range-address=\"" + xml_escape(all) +
         "\" chart:data-source-has-labels=\"none\">";
  // The categories go on the x axis, which a pie shows none of; a
  // scatter's x axis is a scale of its x values.
  if (scatter) {
    out +=
        "<chart:axis chart:dimension=\"x\" chart:name=\"primary-x\" "
        "chart:style-name=\"ch_axis\"/>";
  } else {
    out +=
        "<chart:axis chart:dimension=\"x\" chart:name=\"primary-x\" chart:style-name=\"ch_axis\">"
        "<chart:categories "
        "table:cell-range-address=\"" +
        xml_escape(categories) + "\"/></chart:axis>";
  }
  out += "<chart:axis chart:dimension=\"y\" chart:name=\"primary-y\" chart:style-name=\"" +
         std::string(pie ? "ch_round" : "ch_axis") + "\"/>";
  out += body;
  out +=
      "</chart:plot-area></chart:chart></office:chart></office:body>\n"
      "</office:document-content>";
  return out;
}

std::string ods_local_chart_content_xml(workbook::XlsxEmbeddedChart chart,
                                        const std::vector<std::vector<std::string>>& rows) {
  workbook::XlsxSheet table;
  table.name = std::string(kLocalChartTable);
  size_t columns = 2;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  const size_t last_row = std::max<size_t>(rows.size(), 2);
  // The ranges of column `col` (zero-based) below the header.
  auto column_range = [&](uint64_t col) {
    return workbook::coords_to_cell_ref(1, col) + ":" +
           workbook::coords_to_cell_ref(last_row - 1, col);
  };
  chart.categories_range = column_range(0);
  chart.values_range = column_range(1);
  chart.more_series.resize(columns - 2);
  for (size_t k = 0; k < chart.more_series.size(); ++k)
    chart.more_series[k].values_range = column_range(k + 2);
  // The header's cells, so that each series' name stays linked to its cell.
  if (!rows.empty()) {
    for (size_t c = 0; c < rows[0].size(); ++c)
      table.cells[workbook::coords_to_cell_ref(0, c)].raw = rows[0][c];
  }
  std::string out = ods_chart_content_xml(table, {table}, chart);

  std::string xml = "<table:table table:name=\"" + std::string(kLocalChartTable) +
                    "\"><table:table-header-columns><table:table-column/>"
                    "</table:table-header-columns><table:table-columns><table:table-column "
                    "table:number-columns-repeated=\"" +
                    std::to_string(columns - 1) + "\"/></table:table-columns>";
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r == 0) xml += "<table:table-header-rows>";
    if (r == 1) xml += "<table:table-rows>";
    xml += "<table:table-row>";
    for (size_t c = 0; c < columns; ++c) {
      const std::string_view cell = c < rows[r].size() ? std::string_view(rows[r][c]) : "";
      // A value under the header is a number, as the chart reads it.
      auto number = r > 0 && c > 0 ? parse_f64(trim_white_space(cell)) : std::nullopt;
      if (number && std::isfinite(*number)) {
        xml += "<table:table-cell office:value-type=\"float\" office:value=\"" +
               format_f64(*number) + "\"><text:p>" + xml_escape(cell) +
               "</text:p></table:table-cell>";
      } else if (cell.empty()) {
        xml += "<table:table-cell/>";
      } else {
        xml += "<table:table-cell office:value-type=\"string\"><text:p>" + xml_escape(cell) +
               "</text:p></table:table-cell>";
      }
    }
    xml += "</table:table-row>";
    if (r == 0) xml += "</table:table-header-rows>";
  }
  if (rows.size() > 1) xml += "</table:table-rows>";
  xml += "</table:table>";
  const size_t end = out.rfind("</chart:chart>");
  if (end != std::string::npos) out.insert(end, xml);
  return out;
}

std::string_view ods_chart_styles_xml() { return kChartStylesXml; }

OdsCharts ods_charts(const std::vector<workbook::XlsxSheet>& sheets,
                     const std::optional<KeptForm>& kept) {
  OdsCharts out;
  out.frames.resize(sheets.size());
  const auto taken = kept_folders(kept);
  size_t next = 1;
  for (size_t k = 0; k < sheets.size(); ++k) {
    const workbook::XlsxSheet& sheet = sheets[k];
    each_kept_cell_frame(sheet, [&](std::string_view cell, const std::string& frame) {
      out.frames[k] += frame_on_sheet(frame, sheet, cell);
    });
    for (size_t j = 0; j < sheet.charts.size(); ++j) {
      const workbook::XlsxEmbeddedChart& chart = sheet.charts[j];
      if (const std::string* frame = ods_kept_chart_frame(sheet, chart)) {
        if (const std::string* cell = kept_xml(chart.kept, kOdsChartCell))
          out.frames[k] += frame_on_sheet(*frame, sheet, *cell);
        else
          out.frames[k] += *frame;
        continue;
      }
      // A chart made here never was written to a spreadsheet package.
      if (!chart.kept) continue;
      std::string object;
      do {
        object = "Object " + std::to_string(next++);
      } while (taken.contains(object));
      std::string ranges = range_address(split_range(chart.categories_range, sheet.name));
      ranges += " " + range_address(split_range(chart.values_range, sheet.name));
      for (const auto& s : chart.more_series)
        ranges += " " + range_address(split_range(s.values_range, sheet.name));
      out.frames[k] += fresh_frame(j + 1, frame_box(sheet, chart, j + 1), object, ranges);
      out.parts.emplace_back(object + "/content.xml", ods_chart_content_xml(sheet, sheets, chart));
      out.parts.emplace_back(object + "/styles.xml", std::string(kChartStylesXml));
      out.manifest.push_back({object + "/", std::string(kChartMimeType)});
      out.manifest.push_back({object + "/content.xml", "text/xml"});
      out.manifest.push_back({object + "/styles.xml", "text/xml"});
    }
  }
  return out;
}

}  // namespace tavro::odf
