#include "core/ods/chart_reader.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/ods/ods.h"
#include "core/ods/kept_pieces.h"
#include "core/util/chart_labels.h"
#include "core/util/chart_legend.h"
#include "core/util/number_text.h"
#include "core/util/quoted_text.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/util/xml_fragment.h"
#include "core/ods/chart_writer.h"

namespace tavro::odf {

namespace {

using workbook::XlsxChartSeries;
using workbook::XlsxEmbeddedChart;

// One end of a range: the sheet it names (quotes undone; empty when it
// names none) and its cell without '$'.
struct RangeEnd {
  std::string sheet;
  std::string cell;
};
RangeEnd range_end(std::string_view text) {
  RangeEnd out;
  bool quoted = false;
  size_t dot = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'')
      quoted = !quoted;
    else if (text[i] == '.' && !quoted)
      dot = i;
  }
  std::string_view cell = text;
  if (dot != std::string_view::npos) {
    std::string_view sheet = text.substr(0, dot);
    if (sheet.starts_with('$')) sheet.remove_prefix(1);
    out.sheet = workbook::unquoted_sheet_name(sheet);
    cell = text.substr(dot + 1);
  }
  for (char c : cell) {
    if (c != '$') out.cell += c;
  }
  return out;
}

// The model's type of a chart class ("chart:bar"): a ring is a pie, as the
// XLSX reader takes a doughnut, and what the model has no type for a bar.
std::string chart_type_of(std::string_view chart_class) {
  const std::string_view local = xml::local_name(chart_class);
  if (local == "line") return "line";
  if (local == "area") return "area";
  if (local == "circle" || local == "ring") return "pie";
  if (local == "scatter") return "scatter";
  return "bar";
}

// The points a fill of their own is read for, as the XLSX reader has it.
constexpr uint64_t kMaxChartPoints = uint64_t{1} << 16;

// A fill colour as the model holds it: six hex digits without '#'.
std::string colour_of(std::string_view fill) {
  if (fill.starts_with('#')) fill.remove_prefix(1);
  return std::string(fill);
}

// The package path of the sub-document a frame shows ("Object 1"), if any.
std::optional<std::string> frame_object(std::string_view frame) {
  std::optional<std::string> out;
  xml::for_each_tag_attribute(frame, [&](const xml::Event& ev, const xml::Attribute& a) {
    if (out || ev.local_name() != "object" || a.local_name() != "href") return;
    out = ods_linked_path(a.raw_value);
  });
  return out;
}

// Where a frame stands on its sheet, as the cells under its corners.
std::optional<std::string> frame_place(const workbook::XlsxSheet& sheet, std::string_view frame,
                                       std::string_view cell) {
  std::optional<double> box[4];  // x, y, width, height
  bool first = true;
  xml::for_each_tag_attribute(frame, [&](const xml::Event& ev, const xml::Attribute& a) {
    if (ev.local_name() != "frame") first = false;
    if (!first) return;
    static constexpr std::string_view kNames[] = {"x", "y", "width", "height"};
    for (size_t i = 0; i < 4; ++i) {
      if (a.local_name() == kNames[i]) box[i] = centimetres_of(a.raw_value);
    }
  });
  if (!box[0] || !box[1] || !box[2] || !box[3]) return std::nullopt;
  return ods_frame_place(sheet, cell, *box[0], *box[1], *box[2], *box[3]);
}

}  // namespace

std::string ods_chart_range(std::string_view address) {
  std::string_view first = split_outside_quotes(trim_white_space(address), ' ').front();
  std::string out;
  for (std::string_view end : split_outside_quotes(first, ':')) {
    if (!out.empty()) out += ':';
    out += range_end(end).cell;
  }
  return out;
}

std::optional<XlsxEmbeddedChart> read_ods_chart(
    std::string_view chart_xml, size_t n,
    FunctionRef<std::optional<std::string>(std::string_view address)> cell_text) {
  struct Series {
    std::string values, label, style, chart_class;
    std::string domain = {};  // a scatter's x values
  };
  std::unordered_map<std::string, std::string> fills;  // by chart style name
  // The data labels a chart style shows, by its name.
  std::unordered_map<std::string, ChartLabels> labels;
  // "stacked" or "percentStacked" by chart style name, and the plot area's.
  std::unordered_map<std::string, std::string> stackings;
  std::string plot_style;
  std::string_view legend;  // the models' word for the legend's place
  // The chart styles whose bars lie across.
  std::unordered_set<std::string> across;
  std::vector<Series> series;
  // The style of each of the first series' points, in their order.
  std::vector<std::string> point_styles;
  std::string chart_class, categories, title, style;
  bool has_chart = false, has_title = false, title_done = false;
  size_t title_depth = 0;
  std::vector<std::string_view> path;
  auto parent_is = [&](std::string_view name) {
    return path.size() >= 2 && path[path.size() - 2] == name;
  };
  auto attr = [](const xml::Event& ev, std::string_view local) {
    return xml::resolved_attribute(ev, local).value_or(std::string());
  };
  xml::Reader reader(chart_xml);
  for (;;) {
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    const std::string_view name = ev->local_name();
    if (ev->kind == xml::EventKind::kStart || ev->kind == xml::EventKind::kEmpty) {
      path.push_back(name);
      if (name == "style" && parent_is("automatic-styles")) {
        style = attr(*ev, "name");
      } else if (name == "graphic-properties" && parent_is("style")) {
        if (auto fill = xml::resolved_attribute(*ev, "fill-color")) fills[style] = *fill;
      } else if (name == "chart-properties" && parent_is("style")) {
        if (attr(*ev, "percentage") == "true")
          stackings[style] = "percentStacked";
        else if (attr(*ev, "stacked") == "true")
          stackings[style] = "stacked";
        if (attr(*ev, "vertical") == "true") across.insert(style);
        std::optional<ChartLabels> shown;
        read_odf_data_labels(shown, *ev, [](std::string_view raw) { return xml::unescape(raw); });
        if (shown) labels[style] = *shown;
      } else if (name == "plot-area" && parent_is("chart")) {
        plot_style = attr(*ev, "style-name");
      } else if (name == "legend" && parent_is("chart") && legend.empty()) {
        legend = legend_of_odf(attr(*ev, "legend-position"));
      } else if (name == "domain" && parent_is("series") && !series.empty() &&
                 series.back().domain.empty()) {
        series.back().domain = attr(*ev, "cell-range-address");
      } else if (name == "chart" && parent_is("chart") && !has_chart) {
        has_chart = true;
        chart_class = attr(*ev, "class");
      } else if (name == "title" && parent_is("chart") && has_chart && !has_title) {
        has_title = true;
        if (ev->kind == xml::EventKind::kStart) title_depth = path.size();
      } else if (name == "categories" && parent_is("axis") && categories.empty()) {
        categories = attr(*ev, "cell-range-address");
      } else if (name == "series" && parent_is("plot-area")) {
        series.push_back({attr(*ev, "values-cell-range-address"), attr(*ev, "label-cell-address"),
                          attr(*ev, "style-name"), attr(*ev, "class")});
      } else if (name == "data-point" && parent_is("series") && series.size() == 1) {
        const uint64_t repeated =
            std::max<uint64_t>(1, parse_u64(attr(*ev, "repeated")).value_or(1));
        const std::string point_style = attr(*ev, "style-name");
        const uint64_t room = kMaxChartPoints - point_styles.size();
        point_styles.insert(point_styles.end(), std::min(repeated, room), point_style);
      }
      if (ev->kind == xml::EventKind::kEmpty) path.pop_back();
    } else if (ev->kind == xml::EventKind::kEnd) {
      if (title_depth > 0 && path.size() == title_depth + 1 && name == "p") title_done = true;
      if (path.size() == title_depth) title_depth = 0;
      if (!path.empty()) path.pop_back();
    } else if (ev->kind == xml::EventKind::kText && title_depth > 0 && !title_done &&
               path.size() > title_depth) {
      (void)xml::unescape_append(ev->raw, title);
    }
  }
  if (!has_chart || series.empty() || series.front().values.empty()) return std::nullopt;

  XlsxEmbeddedChart chart;
  chart.id = "chart-" + std::to_string(n);
  chart.chart_type = chart_type_of(chart_class);
  const std::string trimmed(trim_white_space(title));
  chart.title = trimmed.empty() ? "Grafico " + std::to_string(n) : trimmed;
  if (!has_title) chart.title_deleted = true;
  // A scatter's x values are its first series' domain where it names one.
  if (chart.chart_type == "scatter" && !series.front().domain.empty())
    categories = series.front().domain;
  chart.categories_range = categories.empty() ? "A2:A7" : ods_chart_range(categories);
  if (auto it = stackings.find(plot_style); !plot_style.empty() && it != stackings.end() &&
                                            chart.chart_type != "pie" &&
                                            chart.chart_type != "scatter")
    chart.grouping = it->second;
  if (chart.chart_type == "bar" && !plot_style.empty() && across.contains(plot_style))
    chart.bar_dir = "bar";
  // At the bottom, the legend stands where the writers put one.
  if (!legend.empty() && legend != "bottom") chart.legend_position = std::string(legend);
  auto name_of = [&](const Series& s) -> std::optional<std::string> {
    if (trim_white_space(s.label).empty()) return std::nullopt;
    return cell_text(s.label);
  };
  // A series' labels are its style's, else the plot area's.
  auto labels_of = [&](const Series& s) -> std::optional<ChartLabels> {
    for (const std::string* name : {&s.style, static_cast<const std::string*>(&plot_style)}) {
      auto it = name->empty() ? labels.end() : labels.find(*name);
      if (it != labels.end()) {
        if (!it->second.shows_any()) return std::nullopt;
        return it->second;
      }
    }
    return std::nullopt;
  };
  auto fill_of = [&](const Series& s) -> std::optional<std::string> {
    auto it = fills.find(s.style);
    if (s.style.empty() || it == fills.end()) return std::nullopt;
    return colour_of(it->second);
  };
  // As the XLSX reader has it: the first series' name and fill are empty
  // when the file gives none, the others' unset.
  const Series& first = series.front();
  chart.values_range = ods_chart_range(first.values);
  chart.series_name = name_of(first).value_or("");
  chart.series_colour = fill_of(first).value_or("");
  chart.data_labels = labels_of(first);
  if (chart.data_labels) settle_label_place(*chart.data_labels, chart.chart_type);
  size_t coloured = 0;
  for (const std::string& point_style : point_styles) {
    auto it = point_style.empty() ? fills.end() : fills.find(point_style);
    chart.point_colours.push_back(it == fills.end() ? std::string() : colour_of(it->second));
    if (!chart.point_colours.back().empty()) coloured = chart.point_colours.size();
  }
  chart.point_colours.resize(coloured);
  for (size_t i = 1; i < series.size(); ++i) {
    const Series& s = series[i];
    if (trim_white_space(s.values).empty()) continue;
    XlsxChartSeries more;
    more.values_range = ods_chart_range(s.values);
    more.name = name_of(s);
    more.colour = fill_of(s);
    more.data_labels = labels_of(s);
    if (!s.chart_class.empty()) {
      std::string type = chart_type_of(s.chart_class);
      if (type != chart.chart_type) more.chart_type = std::move(type);
    }
    if (more.data_labels)
      settle_label_place(*more.data_labels, more.chart_type.value_or(chart.chart_type));
    chart.more_series.push_back(std::move(more));
  }
  // A chart's ranges name the same cells wherever it stands, with '$' or
  // without: fixed, as an XLSX writes them with '$'.
  chart.absolute_ranges = true;
  return chart;
}

void read_ods_charts(zip::Archive& archive, workbook::XlsxWorkbook& workbook) {
  auto bound = [](std::string_view p, std::string_view u) {
    return bound_in_our_ods_content(p, u);
  };
  for (workbook::XlsxSheet& sheet : workbook.sheets) {
    const bool any_shapes = kept_xml(sheet.kept, kOdsShapes) != nullptr;
    if (!any_shapes && sheet.charts.empty()) continue;
    // The text of a cell a series is named by, on the chart's own sheet
    // when the address names none.
    auto cell_text = [&](std::string_view address) -> std::optional<std::string> {
      const RangeEnd end = range_end(split_outside_quotes(trim_white_space(address), ':').front());
      const workbook::XlsxSheet* on = &sheet;
      if (!end.sheet.empty()) {
        on = nullptr;
        for (const auto& s : workbook.sheets) {
          if (s.name == end.sheet) on = &s;
        }
      }
      if (!on) return std::nullopt;
      auto it = on->cells.find(end.cell);
      if (it == on->cells.end()) return std::string();
      const workbook::XlsxCell& cell = it->second;
      return std::string(cell.display.empty() ? cell.raw.view() : cell.display.view());
    };
    // The chart a frame shows, or nothing.
    auto chart_of = [&](std::string_view frame, size_t n) -> std::optional<XlsxEmbeddedChart> {
      auto object = frame_object(frame);
      if (!object) return std::nullopt;
      auto part = read_optional_odf_part(archive, *object + "/content.xml");
      if (!part) return std::nullopt;
      return read_ods_chart(*part, n, cell_text);
    };
    std::vector<XlsxEmbeddedChart> charts;
    auto add = [&](XlsxEmbeddedChart chart, std::string frame, KeptForm kept) {
      kept.xml.insert_or_assign(std::string(kOdsChartFrame), std::move(frame));
      chart.kept = std::move(kept);
      charts.push_back(std::move(chart));
    };
    if (any_shapes) {
      const std::string shapes = *kept_xml(sheet.kept, kOdsShapes);
      auto split = xml::element_children(shapes);
      xml::NamespaceScope scope;
      xml::Reader reader(shapes);
      if (auto root = reader.next()) scope.enter(*root, 0);
      if (split) {
        std::string rest(split->open);
        bool left = false, taken = false;
        for (const auto& child : split->children) {
          if (child.local_name == "frame") {
            if (auto chart = chart_of(child.text, charts.size() + 1)) {
              add(std::move(*chart), xml::standalone_element(child.text, scope, bound), {});
              taken = true;
              continue;
            }
          }
          rest += child.text;
          left = true;
        }
        rest += split->close;
        if (taken && left)
          sheet.kept->xml.insert_or_assign(std::string(kOdsShapes), std::move(rest));
        else if (taken) {
          // Nothing left placed on the sheet by its lengths.
          for (std::string_view name : {kOdsShapes, kOdsPlacedColumns, kOdsPlacedRows})
            sheet.kept->xml.erase(std::string(name));
        }
      }
    }
    // The frames found in cells: charts, and what else is drawn there
    // (pictures), which the sheet keeps.
    size_t drawn = 0;
    for (XlsxEmbeddedChart& found : sheet.charts) {
      const std::string* frame = kept_xml(found.kept, kOdsChartFrame);
      if (!frame) continue;
      if (auto chart = chart_of(*frame, charts.size() + 1)) {
        std::string text = *frame;
        add(std::move(*chart), std::move(text), std::move(*found.kept));
      } else if (const std::string* cell = kept_xml(found.kept, kOdsChartCell)) {
        if (!sheet.kept) sheet.kept = KeptForm{kept_digest(ods_sheet_modelled(sheet)), {}};
        sheet.kept->xml.insert_or_assign(ods_cell_frame_key(++drawn, *cell), *frame);
      }
    }
    for (XlsxEmbeddedChart& chart : charts) {
      const std::string* cell = kept_xml(chart.kept, kOdsChartCell);
      chart.place = frame_place(sheet, *kept_xml(chart.kept, kOdsChartFrame),
                                cell ? std::string_view(*cell) : std::string_view());
      chart.kept->digest = kept_digest(workbook::chart_fields(chart));
    }
    sheet.charts = std::move(charts);
    if (sheet.kept && sheet.kept->xml.empty()) sheet.kept.reset();
  }
}

}  // namespace tavro::odf
