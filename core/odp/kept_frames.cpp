// Helpers the ODP reader and writer share for the frames a deck keeps as
// its file wrote them: geometry, style references and embedded charts.
#include "core/odp/kept_frames.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "core/util/chart_labels.h"
#include "core/util/chart_legend.h"
#include "core/util/hex.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/util/xml_tags.h"

namespace tavro::odf::detail {

std::optional<double> length_emu(std::string_view value) {
  std::string_view t = trim_white_space(value);
  struct Unit {
    std::string_view name;
    double emu;
  };
  static constexpr Unit kUnits[] = {{"cm", 360000}, {"mm", 36000},  {"in", 914400},
                                    {"pt", 12700},  {"pc", 152400}, {"px", 9525}};
  double scale = 360000;
  for (const Unit& unit : kUnits) {
    if (t.ends_with(unit.name)) {
      scale = unit.emu;
      t = trim_white_space(t.substr(0, t.size() - unit.name.size()));
      break;
    }
  }
  double number = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), number);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(number)) {
    return std::nullopt;
  }
  return number * scale;
}

namespace {

// The raw values of the frame's own x, y, width and height, as views into
// its text.
std::array<std::optional<std::string_view>, 4> placement_of(std::string_view frame_xml) {
  std::array<std::optional<std::string_view>, 4> out;
  xml::Reader reader(frame_xml);
  auto event = reader.next();
  if (!event || (event->kind != xml::EventKind::kStart && event->kind != xml::EventKind::kEmpty))
    return out;
  auto it = event->attributes();
  for (auto a = it.next(); a; a = it.next()) {
    if (!*a) continue;
    static constexpr std::string_view kNames[] = {"x", "y", "width", "height"};
    for (size_t i = 0; i < 4; ++i) {
      if ((*a)->local_name() == kNames[i]) out[i] = (*a)->raw_value;
    }
  }
  return out;
}

}  // namespace

std::optional<std::array<double, 4>> frame_geometry(std::string_view frame_xml,
                                                    const deck::PptxSlideSize& size) {
  const auto raw = placement_of(frame_xml);
  std::array<double, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    if (!raw[i]) return std::nullopt;
    auto value = xml::unescape(*raw[i]);
    if (!value) return std::nullopt;
    auto emu = length_emu(*value);
    if (!emu) return std::nullopt;
    out[i] = *emu / (i % 2 == 0 ? size.width_emu : size.height_emu) * 100;
  }
  return out;
}

std::optional<std::string> with_frame_geometry(
    std::string_view frame_xml, const std::array<std::optional<std::string>, 4>& values) {
  const auto raw = placement_of(frame_xml);
  std::vector<std::pair<std::string_view, const std::string*>> edits;
  for (size_t i = 0; i < 4; ++i) {
    if (!raw[i]) return std::nullopt;
    if (values[i]) edits.emplace_back(*raw[i], &*values[i]);
  }
  std::sort(edits.begin(), edits.end(),
            [](const auto& a, const auto& b) { return a.first.data() > b.first.data(); });
  std::string out(frame_xml);
  for (const auto& [view, value] : edits)
    out.replace(static_cast<size_t>(view.data() - frame_xml.data()), view.size(), *value);
  return out;
}

std::optional<std::string> with_frame_text(std::string_view xml, std::string_view text) {
  const size_t p = xml::find_tag(xml, "<text:p", 0);
  if (p == std::string_view::npos) return std::nullopt;
  const size_t open_end = xml.find('>', p);
  if (open_end == std::string_view::npos) return std::nullopt;
  const bool empty = xml[open_end - 1] == '/';
  size_t end = open_end + 1;
  std::string_view content;
  if (!empty) {
    const size_t close = xml.find("</text:p>", open_end);
    if (close == std::string_view::npos) return std::nullopt;
    content = xml.substr(open_end + 1, close - open_end - 1);
    end = close + 9;
  }
  // One paragraph, and nothing in it that is more than text and spans.
  if (xml::find_tag(xml, "<text:p", end) != std::string_view::npos) return std::nullopt;
  if (content.find("<text:list") != std::string_view::npos ||
      content.find("<draw:") != std::string_view::npos)
    return std::nullopt;
  std::string out(xml.substr(p, open_end - p - (empty ? 1 : 0)));
  out += '>';
  std::string_view span;
  if (const size_t s = xml::find_tag(content, "<text:span", 0); s != std::string_view::npos) {
    const size_t s_end = content.find('>', s);
    if (s_end != std::string_view::npos && content[s_end - 1] != '/')
      span = content.substr(s, s_end + 1 - s);
  }
  out += span;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    if (start > 0) out += "<text:line-break/>";
    out += xml::escape(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (!span.empty()) out += "</text:span>";
  out += "</text:p>";
  std::string shape(xml.substr(0, p));
  shape += out;
  shape += xml.substr(end);
  return shape;
}

namespace {

// The model's type of a chart class ("chart:circle" is "pie").
std::string model_chart_type(std::string_view cls) {
  if (const size_t colon = cls.find(':'); colon != std::string_view::npos)
    cls.remove_prefix(colon + 1);
  return cls == "circle" ? "pie" : cls == "ring" ? "donut" : std::string(cls);
}

// The zero-based column of a local table's cell range ("local-table.$C$2:.$C$6"
// gives 2); nothing for one that names none.
std::optional<size_t> range_column(std::string_view address) {
  const size_t dot = address.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  size_t at = dot + 1, column = 0;
  if (at < address.size() && address[at] == '$') ++at;
  const size_t start = at;
  for (; at < address.size() && address[at] >= 'A' && address[at] <= 'Z' && at - start < 4; ++at)
    column = column * 26 + static_cast<size_t>(address[at] - 'A' + 1);
  if (at == start) return std::nullopt;
  return column - 1;
}

}  // namespace

std::optional<OdfChart> read_odf_chart(std::string_view content) {
  OdfChart chart;
  bool is_chart = false, in_title = false, in_table = false, in_cell = false;
  bool in_header_rows = false, header_seen = false;
  std::string cell_text, buffer;
  // The chart styles that stack their series, by name, and the series' types.
  std::string style_name;
  std::map<std::string, std::string, std::less<>> stacking;
  std::set<std::string, std::less<>> across;
  std::vector<std::string> types;
  // The fills of the chart styles, by name, and the style of each series.
  std::map<std::string, std::string, std::less<>> fills;
  std::vector<std::string> series_styles;
  // The data labels of the chart styles, by name, and the plot area's style.
  std::map<std::string, ChartLabels, std::less<>> labels;
  std::string plot_style;
  // The column of each series' values, and of the first series' x values
  // where a scatter names them (its domain).
  std::vector<std::optional<size_t>> value_columns;
  std::optional<size_t> domain_column;
  bool in_series = false;
  std::optional<std::string> cell_value;
  uint64_t cell_repeat = 1;
  std::vector<std::string> row;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> data;
  xml::Reader reader(content);
  for (;;) {
    auto event = reader.next();
    if (!event || event->kind == xml::EventKind::kEof) break;
    const std::string_view name = event->local_name();
    if (event->kind == xml::EventKind::kStart || event->kind == xml::EventKind::kEmpty) {
      const bool empty = event->kind == xml::EventKind::kEmpty;
      if (name == "chart" && event->prefix() == "chart" && !is_chart) {
        is_chart = true;
        chart.chart_type = "bar";
        if (auto cls = xml::resolved_attribute(*event, "class")) {
          std::string_view type = *cls;
          if (const size_t colon = type.find(':'); colon != std::string_view::npos)
            type.remove_prefix(colon + 1);
          chart.chart_type = model_chart_type(type);
        }
      } else if (name == "style" && event->prefix() == "style") {
        style_name = xml::resolved_attribute(*event, "name").value_or("");
      } else if (name == "chart-properties" && !style_name.empty()) {
        if (xml::resolved_attribute(*event, "percentage") == "true")
          stacking[style_name] = "percent";
        else if (xml::resolved_attribute(*event, "stacked") == "true")
          stacking[style_name] = "stacked";
        if (xml::resolved_attribute(*event, "vertical") == "true") across.insert(style_name);
        std::optional<ChartLabels> shown;
        read_odf_data_labels(shown, *event,
                             [](std::string_view raw) { return xml::unescape(raw); });
        if (shown) labels[style_name] = *shown;
      } else if (name == "graphic-properties" && !style_name.empty()) {
        if (auto fill = xml::resolved_attribute(*event, "fill-color")) fills[style_name] = *fill;
      } else if (name == "legend" && event->prefix() == "chart" && is_chart &&
                 chart.legend.empty()) {
        chart.legend =
            legend_of_odf(xml::resolved_attribute(*event, "legend-position").value_or("end"));
      } else if (name == "plot-area" && is_chart) {
        plot_style = xml::resolved_attribute(*event, "style-name").value_or("");
        if (auto it = stacking.find(plot_style); it != stacking.end()) chart.grouping = it->second;
        if (chart.chart_type == "bar" && across.contains(plot_style)) chart.bar_dir = "bar";
      } else if (name == "series" && event->prefix() == "chart" && is_chart) {
        auto cls = xml::resolved_attribute(*event, "class");
        types.push_back(cls ? model_chart_type(*cls) : chart.chart_type);
        auto values = xml::resolved_attribute(*event, "values-cell-range-address");
        value_columns.push_back(values ? range_column(*values) : std::nullopt);
        series_styles.push_back(xml::resolved_attribute(*event, "style-name").value_or(""));
        in_series = !empty;
      } else if (name == "domain" && in_series && value_columns.size() == 1 && !domain_column) {
        if (auto range = xml::resolved_attribute(*event, "cell-range-address"))
          domain_column = range_column(*range);
      } else if (name == "title" && is_chart && !empty && chart.title.empty()) {
        in_title = true;
        buffer.clear();
      } else if (name == "table" && is_chart && !empty) {
        in_table = true;
      } else if (in_table && name == "table-header-rows") {
        in_header_rows = !empty;
      } else if (in_table && name == "table-row") {
        row.clear();
      } else if (in_table && (name == "table-cell" || name == "covered-table-cell")) {
        cell_text.clear();
        cell_value = xml::resolved_attribute(*event, "value");
        cell_repeat = 1;
        if (auto r = xml::resolved_attribute(*event, "number-columns-repeated")) {
          uint64_t n = 0;
          auto [end, ec] = std::from_chars(r->data(), r->data() + r->size(), n);
          if (ec == std::errc() && end == r->data() + r->size() && n > 0)
            cell_repeat = std::min<uint64_t>(n, 1024);
        }
        in_cell = !empty;
        if (empty) row.insert(row.end(), cell_repeat, cell_value.value_or(std::string()));
      } else if (in_cell && name == "p" && !cell_text.empty()) {
        cell_text += '\n';
      }
      continue;
    }
    if (event->kind == xml::EventKind::kText) {
      if (in_title) (void)xml::unescape_append(event->raw, buffer);
      if (in_cell) (void)xml::unescape_append(event->raw, cell_text);
      continue;
    }
    if (event->kind != xml::EventKind::kEnd) continue;
    if (name == "series") in_series = false;
    if (name == "title" && in_title) {
      in_title = false;
      chart.title = std::string(trim_white_space(buffer));
    } else if (in_table && (name == "table-cell" || name == "covered-table-cell") && in_cell) {
      in_cell = false;
      row.insert(row.end(), cell_repeat,
                 cell_value ? *cell_value : std::string(trim_white_space(cell_text)));
    } else if (in_table && name == "table-row") {
      if (in_header_rows || !header_seen) {
        header = row;
        header_seen = true;
      } else {
        data.push_back(row);
      }
    } else if (in_table && name == "table-header-rows") {
      in_header_rows = false;
    } else if (name == "table" && in_table) {
      in_table = false;
    }
  }
  if (!is_chart) return std::nullopt;
  // The first column labels the categories; every further one is a series,
  // named by the header row.
  std::vector<std::string> categories, names;
  std::vector<std::vector<std::string>> values;
  // A scatter's x values are the column its domain names, its series the
  // columns their values name, whichever the table's order.
  const bool by_domain =
      chart.chart_type == "scatter" && domain_column && !value_columns.empty() &&
      std::ranges::all_of(value_columns, [](const auto& c) { return c.has_value(); });
  if (by_domain) {
    auto at = [](const std::vector<std::string>& r, size_t c) {
      return c < r.size() ? r[c] : std::string();
    };
    for (const auto& c : value_columns) names.push_back(at(header, *c));
    values.resize(value_columns.size());
    for (const auto& r : data) {
      categories.push_back(at(r, *domain_column));
      for (size_t k = 0; k < value_columns.size(); ++k) {
        const std::string v = at(r, *value_columns[k]);
        values[k].push_back(v.empty() ? "0" : v);
      }
    }
  } else {
    for (size_t k = 1; k < header.size(); ++k) names.push_back(header[k]);
    size_t series = names.size();
    for (const auto& r : data) series = std::max(series, r.empty() ? 0 : r.size() - 1);
    values.resize(series);
    for (const auto& r : data) {
      categories.push_back(r.empty() ? std::string() : r[0]);
      for (size_t k = 0; k < series; ++k) values[k].push_back(k + 1 < r.size() ? r[k + 1] : "0");
    }
  }
  chart.rows = deck::pptx_chart_rows(categories, names, values, chart.title);
  if (std::ranges::any_of(types, [&](const std::string& t) { return t != chart.chart_type; }))
    chart.series_types = std::move(types);
  if (chart.chart_type != "pie" && chart.chart_type != "donut") {
    for (const std::string& style : series_styles) {
      auto fill = fills.find(style);
      const std::string hex =
          style.empty() || fill == fills.end() ? std::string() : hex_colour6(fill->second);
      chart.series_colors.push_back(hex.empty() ? hex : "#" + hex);
    }
    if (std::ranges::all_of(chart.series_colors, [](const std::string& c) { return c.empty(); }))
      chart.series_colors.clear();
  }
  for (size_t i = 0; i < series_styles.size(); ++i) {
    const std::string& style = series_styles[i];
    ChartLabels shown;
    for (const std::string* name : {&style, static_cast<const std::string*>(&plot_style)}) {
      auto it = name->empty() ? labels.end() : labels.find(*name);
      if (it == labels.end()) continue;
      if (it->second.shows_any()) shown = it->second;
      break;
    }
    settle_label_place(shown, i < types.size() ? types[i] : chart.chart_type);
    chart.series_labels.push_back(std::move(shown));
  }
  if (!std::ranges::any_of(chart.series_labels, &ChartLabels::shows_any))
    chart.series_labels.clear();
  return chart;
}

namespace {

bool names_a_style(std::string_view qname) {
  return xml::local_name(qname).ends_with("style-name") || qname == "style:name";
}

}  // namespace

std::string slide_size_text(const deck::PptxPresentation& deck) {
  return std::to_string(deck.slide_width_emu) + "x" + std::to_string(deck.slide_height_emu);
}

std::string styles_named_by(std::string_view text,
                            const std::unordered_map<std::string, std::string_view>& styles) {
  std::string out;
  std::vector<std::string> names = style_names_in(text);
  std::vector<std::string> done;
  for (size_t i = 0; i < names.size(); ++i) {
    if (std::find(done.begin(), done.end(), names[i]) != done.end()) continue;
    done.push_back(names[i]);
    auto it = styles.find(names[i]);
    if (it == styles.end()) continue;  // a common style of the styles part
    out += it->second;
    for (auto& more : style_names_in(it->second)) names.push_back(std::move(more));
  }
  return out;
}

std::vector<std::string> referenced_paths(std::string_view text) {
  std::vector<std::string> out;
  xml::for_each_tag_attribute(text, [&](const xml::Event&, const xml::Attribute& a) {
    if (a.local_name() != "href") return;
    auto value = xml::unescape(a.raw_value);
    if (!value) return;
    std::string_view path = *value;
    while (path.starts_with("./")) path.remove_prefix(2);
    if (!path.empty() && path.find(':') == std::string_view::npos &&
        std::find(out.begin(), out.end(), path) == out.end())
      out.emplace_back(path);
  });
  return out;
}

std::vector<std::string> style_names_in(std::string_view text) {
  std::vector<std::string> out;
  xml::for_each_tag_attribute(text, [&](const xml::Event&, const xml::Attribute& a) {
    if (!a.local_name().ends_with("style-name")) return;
    auto value = xml::unescape(a.raw_value);
    if (value && std::find(out.begin(), out.end(), *value) == out.end())
      out.push_back(std::move(*value));
  });
  return out;
}

std::string with_style_names(std::string_view text,
                             const std::vector<std::pair<std::string, std::string>>& renamed) {
  std::vector<std::pair<std::string_view, const std::string*>> edits;
  xml::for_each_tag_attribute(text, [&](const xml::Event&, const xml::Attribute& a) {
    if (!names_a_style(a.qname)) return;
    auto value = xml::unescape(a.raw_value);
    if (!value) return;
    for (const auto& [from, to] : renamed) {
      if (*value == from) edits.emplace_back(a.raw_value, &to);
    }
  });
  std::string out(text);
  for (auto it = edits.rbegin(); it != edits.rend(); ++it)
    out.replace(static_cast<size_t>(it->first.data() - text.data()), it->first.size(),
                xml::escape(*it->second));
  return out;
}

}  // namespace tavro::odf::detail
