// An XLSX package into the workbook model: shared strings, sheet names paired
// with their worksheet parts through the workbook relationships, defined
// names, each worksheet, the charts reached through its drawings, and every
// other part carried through for the next write.
#include "core/xlsx/xlsx.h"

#include <algorithm>
#include <map>

#include "core/calc/calc.h"
#include "core/package/package.h"
#include "core/util/chart_labels.h"
#include "core/util/chart_legend.h"
#include "core/util/entry_text.h"
#include "core/util/kept_form.h"
#include "core/util/number_text.h"
#include "core/util/read_notes.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/util/zip.h"
#include "core/xlsx/sheet_pieces.h"
#include "core/xlsx/style_sheet.h"
#include "core/xlsx/kept_notes.h"
#include "core/xlsx/threaded_comments.h"
#include "core/xlsx/xstring.h"

namespace tavro::xlsx {

using workbook::XlsxEmbeddedChart;
using workbook::XlsxSheet;
using workbook::XlsxTextMap;
using workbook::XlsxWorkbook;

namespace {

constexpr std::string_view kWorksheetPrefix = "xl/worksheets/sheet";
constexpr uint64_t kUnnumberedSheet = 999;

// Parts this module models or regenerates; they are not carried. Drawings,
// charts and the worksheets' relationships are written afresh from the
// model, so carrying the old ones would leave them orphaned.
constexpr std::string_view kKnownNames[] = {
    "[Content_Types].xml", "_rels/.rels",          "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
    "xl/styles.xml",       "xl/sharedStrings.xml", "xl/calcChain.xml"};
// The drawings and charts the sheets reach are known by name as they are
// read; the other parts beside them (comments' drawings, chart styles) are
// carried.
constexpr std::string_view kKnownPrefixes[] = {kWorksheetPrefix, "xl/worksheets/_rels/"};

// A part that is there but cannot be read counts as absent, and is noted.
std::string read_part(zip::Archive& archive, std::string_view name) {
  return read_entry_text(archive, name).value_or(std::string());
}

bool has_part(const zip::Archive& archive, std::string_view name) {
  return archive.find(name).has_value();
}

std::optional<std::string> attribute(const xml::Event& ev, std::string_view local,
                                     bool resolve = true) {
  auto it = ev.attributes();
  for (auto a = it.next(); a; a = it.next()) {
    if (!*a || (*a)->local_name() != local) continue;
    if (!resolve) return std::string((*a)->raw_value);
    auto v = xml::unescape((*a)->raw_value);
    if (v) return std::move(*v);
    return std::nullopt;
  }
  return std::nullopt;
}

SharedStrings read_shared_strings(std::string_view xml_text) {
  SharedStrings out;
  xml::Reader reader(xml_text);
  bool in_item = false, in_text = false, runs = false;
  bool phonetic = false;  // inside a phonetic run, whose text is a reading aid
  size_t inner = 0;       // just after the item's start tag
  std::string current;
  for (;;) {
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    const auto name = ev->local_name();
    switch (ev->kind) {
      case xml::EventKind::kStart:
        if (name == "si") {
          current.clear();
          in_item = true;
          runs = false;
          inner = reader.offset();
        } else if (name == "t" && in_item && !phonetic) {
          in_text = true;
        } else if ((name == "r" || name == "rPh" || name == "phoneticPr") && in_item &&
                   ev->prefix().empty()) {
          runs = true;
          phonetic = name == "rPh";
        }
        break;
      case xml::EventKind::kEmpty:
        if (name == "si") out.texts.emplace_back();
        // A text's phonetic properties alone are kept with it as well.
        if (name == "phoneticPr" && in_item && ev->prefix().empty()) runs = true;
        break;
      case xml::EventKind::kEnd:
        if (name == "rPh") {
          phonetic = false;
        } else if (name == "t") {
          in_text = false;
        } else if (name == "si") {
          // Runs (and phonetic runs) are kept only where there are any, in
          // the worksheet's own (unprefixed) namespace.
          if (runs) {
            out.runs.resize(out.texts.size() + 1);
            out.runs.back().assign(xml_text.substr(inner, ev->offset - inner));
          }
          out.texts.push_back(has_xstring_escape(current) ? unescape_xstring(current) : current);
          in_item = false;
        }
        break;
      case xml::EventKind::kText:
        if (in_item && in_text) xml::append_text_noting("xl/sharedStrings.xml", ev->raw, current);
        break;
      default: break;
    }
  }
  return out;
}

struct SheetEntry {
  std::string name;
  std::optional<std::string> rel_id;
  std::string state;  // "hidden", "veryHidden", or empty for a visible sheet
};

// A built-in name of one sheet (its print area, print titles, filter), by
// the sheet's position.
struct SheetName {
  size_t sheet = 0;
  std::string name;
  std::string element;  // as written
  std::string value;    // resolved
};

struct WorkbookPart {
  std::vector<SheetEntry> sheets;
  XlsxTextMap defined_names;
  std::vector<SheetName> sheet_names;
};

WorkbookPart read_workbook_part(std::string_view xml_text) {
  WorkbookPart out;
  xml::Reader reader(xml_text);
  std::optional<std::string> name;
  std::optional<std::string> local_sheet;
  bool name_is_local = false;
  size_t name_begin = 0;
  std::string text;
  for (;;) {
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    const auto local = ev->local_name();
    if ((ev->kind == xml::EventKind::kStart || ev->kind == xml::EventKind::kEmpty) &&
        local == "sheet") {
      auto sheet_name = attribute(*ev, "name");
      if (!sheet_name) continue;
      out.sheets.push_back(
          {std::move(*sheet_name), attribute(*ev, "id"), attribute(*ev, "state").value_or("")});
    } else if (ev->kind == xml::EventKind::kStart && local == "definedName") {
      name = attribute(*ev, "name");
      local_sheet = attribute(*ev, "localSheetId");
      name_is_local = local_sheet.has_value();
      name_begin = ev->offset;
      text.clear();
    } else if (ev->kind == xml::EventKind::kText && name) {
      (void)xml::unescape_append(ev->raw, text);
    } else if (ev->kind == xml::EventKind::kEnd && local == "definedName" && name) {
      // Built-in names (print areas, filters) are not the user's ranges but
      // their sheet's; a sheet-local name gives way to a global one of the
      // same name.
      auto value = trim_white_space(text);
      if (name->starts_with("_xlnm.") && local_sheet) {
        if (auto k = parse_u64(*local_sheet)) {
          out.sheet_names.push_back(
              {static_cast<size_t>(*k), *name,
               std::string(xml_text.substr(name_begin, reader.offset() - name_begin)),
               std::string(value)});
        }
      }
      if (!name->starts_with("_xlnm.") && !name->empty() && !value.empty()) {
        if (!name_is_local) {
          out.defined_names.insert_or_assign(*name, std::string(value));
        } else {
          out.defined_names.emplace(*name, std::string(value));
        }
      }
      name.reset();
    }
  }
  return out;
}

struct Relationship {
  std::string target;
  std::string type;
};

// Calls `f(event)` for every Relationship tag of a relationships part, up to
// its end or its first XML error.
template <class F>
void each_relationship(std::string_view xml_text, F&& f) {
  xml::Reader reader(xml_text);
  for (;;) {
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    if ((ev->kind == xml::EventKind::kStart || ev->kind == xml::EventKind::kEmpty) &&
        ev->local_name() == "Relationship") {
      f(*ev);
    }
  }
}

std::map<std::string, Relationship, std::less<>> read_relationships(std::string_view xml_text) {
  std::map<std::string, Relationship, std::less<>> out;
  each_relationship(xml_text, [&](const xml::Event& ev) {
    auto id = attribute(ev, "Id");
    auto target = attribute(ev, "Target");
    if (!id || !target) return;
    out.emplace(*id, Relationship{*target, attribute(ev, "Type").value_or("")});
  });
  return out;
}

std::string rels_part_of(std::string_view part) {
  const size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) +
         ".rels";
}

std::string resolve_target(std::string_view folder, std::string_view target) {
  if (target.empty()) return std::string(folder) + "/";
  if (target.starts_with('/')) return std::string(target.substr(1));
  if (target.starts_with("../")) return "xl/" + std::string(target.substr(3));
  return std::string(folder) + "/" + std::string(target);
}

uint64_t worksheet_number(std::string_view name) {
  while (name.starts_with(kWorksheetPrefix)) name.remove_prefix(kWorksheetPrefix.size());
  while (name.ends_with(".xml")) name.remove_suffix(4);
  return parse_u64(name).value_or(kUnnumberedSheet);
}

// A worksheet part with its sheet's name and place in the workbook part.
struct SheetPart {
  std::string name;
  std::string part;
  std::optional<size_t> entry;  // in WorkbookPart::sheets
};

// Sheet names with their parts by position: the fallback when the workbook's
// relationships do not lead to every sheet's part.
std::vector<SheetPart> pair_by_position(const zip::Archive& archive,
                                        const std::vector<SheetEntry>& sheets) {
  std::vector<std::pair<uint64_t, std::string>> parts;
  for (size_t i = 0; i < archive.size(); ++i) {
    const auto& name = archive.entry(i).name;
    if (name.starts_with(kWorksheetPrefix) && name.ends_with(".xml")) {
      parts.emplace_back(worksheet_number(name), name);
    }
  }
  std::stable_sort(parts.begin(), parts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SheetPart> out;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string name = i < sheets.size() ? sheets[i].name : "Sheet " + std::to_string(i + 1);
    out.push_back({std::move(name), std::move(parts[i].second),
                   i < sheets.size() ? std::optional<size_t>(i) : std::nullopt});
  }
  return out;
}

std::optional<std::vector<SheetPart>> pair_by_relationship(const zip::Archive& archive,
                                                           const std::vector<SheetEntry>& sheets,
                                                           std::string_view rels_xml) {
  if (sheets.empty() || rels_xml.empty()) return std::nullopt;
  const auto rels = read_relationships(rels_xml);
  std::vector<SheetPart> out;
  for (size_t i = 0; i < sheets.size(); ++i) {
    const SheetEntry& sheet = sheets[i];
    if (!sheet.rel_id) return std::nullopt;
    auto it = rels.find(*sheet.rel_id);
    if (it == rels.end()) return std::nullopt;
    // Chart sheets and dialog sheets hold no cells.
    if (!it->second.type.ends_with("/worksheet")) continue;
    std::string part = resolve_target("xl", it->second.target);
    if (!has_part(archive, part)) return std::nullopt;
    out.push_back({sheet.name, std::move(part), i});
  }
  return out;
}

std::string clean_formula_ref(std::string_view text) {
  text = trim_white_space(text);
  const size_t bang = text.rfind('!');
  if (bang != std::string_view::npos) text.remove_prefix(bang + 1);
  std::string out;
  for (char c : text) {
    if (c != '$') out += c;
  }
  return out;
}

// The model's type of a chart group, by its element's name.
std::string chart_group_type(std::string_view group) {
  if (group == "lineChart") return "line";
  if (group == "pieChart" || group == "doughnutChart") return "pie";
  if (group == "areaChart") return "area";
  // Points placed by two values; kept by its type, which this writer does
  // not draw.
  if (group == "scatterChart") return "scatter";
  return "bar";
}

// The points a fill of their own is read for: a file's point past them
// shows the series' fill.
constexpr uint64_t kMaxChartPoints = uint64_t{1} << 16;

std::optional<XlsxEmbeddedChart> read_chart(std::string_view text, size_t n) {
  if (text.find("ser>") == std::string_view::npos) return std::nullopt;
  XlsxEmbeddedChart chart;
  // The chart's type is its first group's; a file naming no group is taken
  // by the names it holds.
  if (text.find("lineChart") != std::string_view::npos)
    chart.chart_type = "line";
  else if (text.find("pieChart") != std::string_view::npos)
    chart.chart_type = "pie";
  else if (text.find("doughnutChart") != std::string_view::npos)
    chart.chart_type = "pie";
  else if (text.find("areaChart") != std::string_view::npos)
    chart.chart_type = "area";
  else
    chart.chart_type = "bar";

  bool in_title = false, title_text = false, in_cat = false, in_val = false, in_f = false;
  bool has_title = false, title_deleted = false;
  // The first series' own name and fill: c:ser/c:tx and c:ser/c:spPr/a:solidFill.
  std::vector<std::string_view> path;
  size_t series = 0;
  bool series_text = false;
  std::optional<std::string> series_name, series_fill;
  // The first series' points with fills of their own (c:ser/c:dPt).
  std::map<uint64_t, std::string> point_fills;
  std::optional<uint64_t> point;
  std::string title, categories, values;
  std::optional<std::string> grouping, bar_dir, legend_position;
  // The groups of the plot area by their types, and the series after the
  // first: where the open one starts in `path`, and what it has given.
  std::vector<std::string> groups;
  size_t series_at = 0;
  workbook::XlsxChartSeries more;
  bool more_named = false;
  std::vector<workbook::XlsxChartSeries> more_series;
  // Data labels: a series' own (c:ser/c:dLbls), else its group's, which
  // follows the group's series.
  struct SeenLabels {
    std::optional<ChartLabels> labels;
    bool own = false;
    size_t group = 0;  // the series' group, counted from 1
  };
  SeenLabels open_labels, first_labels;
  std::vector<SeenLabels> more_labels;
  std::vector<std::optional<ChartLabels>> group_labels;
  ChartLabels* filling = nullptr;
  // Whether every range read fixes its columns and rows.
  bool absolute = true;
  // Whether the open element is `rest` under the open series after the first.
  auto in_more_series = [&](std::initializer_list<std::string_view> rest) {
    if (series < 2 || path.size() != series_at + 1 + rest.size()) return false;
    size_t at = series_at + 1;
    for (std::string_view name : rest) {
      if (path[at++] != name) return false;
    }
    return true;
  };
  auto under_first_series = [&](std::initializer_list<std::string_view> rest) {
    if (series != 1 || path.size() < rest.size() + 1) return false;
    size_t at = path.size() - rest.size();
    if (path[at - 1] != "ser") return false;
    for (std::string_view name : rest) {
      if (path[at++] != name) return false;
    }
    return true;
  };
  xml::Reader reader(text);
  for (;;) {
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    const auto name = ev->local_name();
    if (ev->kind == xml::EventKind::kStart || ev->kind == xml::EventKind::kEmpty) {
      path.push_back(name);
      if (path.size() >= 2 && path[path.size() - 2] == "plotArea" && name.ends_with("Chart"))
        groups.push_back(chart_group_type(name));
      // The first group's stacking is the chart's.
      if (name == "grouping" && groups.size() == 1 && path.size() >= 2 &&
          path[path.size() - 2].ends_with("Chart")) {
        const std::string val = attribute(*ev, "val").value_or("");
        if (val == "stacked" || val == "percentStacked") grouping = val;
      }
      if (name == "barDir" && groups.size() == 1 && path.size() >= 2 &&
          path[path.size() - 2].ends_with("Chart") && attribute(*ev, "val") == "bar")
        bar_dir = "bar";
      if (name == "ser" && ev->kind == xml::EventKind::kStart) {
        ++series;
        series_at = path.size() - 1;
        more = workbook::XlsxChartSeries{};
        more_named = false;
        open_labels = SeenLabels{{}, false, groups.size()};
        if (!groups.empty()) more.chart_type = groups.back();
      }
      if (name == "dLbls" && path.size() >= 2 && ev->kind == xml::EventKind::kStart) {
        const std::string_view holder = path[path.size() - 2];
        if (holder == "ser") {
          open_labels.own = true;
          filling = &open_labels.labels.emplace();
        } else if (holder.ends_with("Chart") && !groups.empty()) {
          group_labels.resize(groups.size());
          filling = &group_labels.back().emplace();
        }
      }
      if (filling && path.size() >= 2 && path[path.size() - 2] == "dLbls")
        read_ooxml_data_label(*filling, name, attribute(*ev, "val"));
      if (in_more_series({"spPr", "solidFill", "srgbClr"}) && !more.colour) {
        more.colour = attribute(*ev, "val").value_or("");
      }
      if (name == "legendPos" && path.size() >= 2 && path[path.size() - 2] == "legend" &&
          !legend_position)
        legend_position = attribute(*ev, "val").value_or("r");
      if (name == "title") has_title = true;
      if (name == "autoTitleDeleted") title_deleted = attribute(*ev, "val").value_or("1") != "0";
      if (under_first_series({"tx"}) && !series_name) series_name = "";
      if (under_first_series({"spPr"}) && !series_fill) series_fill = "";
      if (name == "srgbClr" && under_first_series({"spPr", "solidFill", "srgbClr"})) {
        series_fill = attribute(*ev, "val").value_or("");
      }
      if (under_first_series({"dPt"})) point.reset();
      if (under_first_series({"dPt", "idx"})) point = parse_u64(attribute(*ev, "val").value_or(""));
      if (point && *point < kMaxChartPoints &&
          under_first_series({"dPt", "spPr", "solidFill", "srgbClr"})) {
        point_fills[*point] = attribute(*ev, "val").value_or("");
      }
      if (ev->kind == xml::EventKind::kEmpty) {
        path.pop_back();
        continue;
      }
      if (name == "title")
        in_title = true;
      else if ((name == "t" || name == "v") && in_title)
        title_text = true;
      else if (name == "cat" || name == "xVal")
        in_cat = true;
      else if (name == "val" || name == "yVal")
        in_val = true;
      else if (name == "f")
        in_f = true;
      if (name == "v" && series == 1 && !in_title && !in_cat && !in_val) {
        series_text = std::find(path.begin(), path.end(), "tx") != path.end();
      }
    } else if (ev->kind == xml::EventKind::kEnd) {
      if (name == "dLbls") filling = nullptr;
      if (name == "ser" && series == 1 && path.size() == series_at + 1) first_labels = open_labels;
      if (name == "ser" && series > 1 && path.size() == series_at + 1 &&
          !more.values_range.empty()) {
        more_series.push_back(std::move(more));
        more_labels.push_back(open_labels);
      }
      if (!path.empty()) path.pop_back();
      if (name == "title")
        in_title = false;
      else if (name == "t" || name == "v") {
        title_text = series_text = false;
        if (series > 1 && more.name && path.size() > series_at + 1 && path[series_at + 1] == "tx")
          more_named = true;
      } else if (name == "cat" || name == "xVal")
        in_cat = false;
      else if (name == "val" || name == "yVal")
        in_val = false;
      else if (name == "f")
        in_f = false;
    } else if (ev->kind == xml::EventKind::kText) {
      auto resolved = xml::unescape(ev->raw);
      if (!resolved) continue;
      if (series > 1 && path.size() > series_at + 2 && path.back() == "v" &&
          path[series_at + 1] == "tx" && !more_named) {
        // A literal name, or the cached text of the cell that names it.
        more.name = more.name.value_or("") + *resolved;
      } else if (series > 1 && (in_more_series({"val", "numRef", "f"}) ||
                                in_more_series({"yVal", "numRef", "f"}))) {
        more.values_range += *resolved;
      }
      if (in_title && title_text && title.empty()) {
        title = trim_white_space(*resolved);
      } else if (in_cat && in_f && categories.empty()) {
        categories = clean_formula_ref(*resolved);
        absolute = absolute && workbook::absolute_cells(*resolved);
      } else if (in_val && in_f && values.empty()) {
        values = clean_formula_ref(*resolved);
        absolute = absolute && workbook::absolute_cells(*resolved);
      } else if (series_text && series_name && series_name->empty()) {
        series_name = *resolved;
      }
    }
  }
  if (values.empty()) return std::nullopt;
  if (!groups.empty()) chart.chart_type = groups.front();
  auto labels_of = [&](const SeenLabels& seen) {
    std::optional<ChartLabels> out = seen.labels;
    if (!seen.own && seen.group >= 1 && seen.group <= group_labels.size())
      out = group_labels[seen.group - 1];
    if (out && !out->shows_any()) out.reset();
    return out;
  };
  chart.data_labels = labels_of(first_labels);
  // A chart of no categories of its own is given ours, which it did not fix.
  if (absolute && !categories.empty()) chart.absolute_ranges = true;
  for (size_t i = 0; i < more_series.size(); ++i) {
    workbook::XlsxChartSeries& s = more_series[i];
    s.data_labels = labels_of(more_labels[i]);
    absolute = absolute && workbook::absolute_cells(s.values_range);
    s.values_range = clean_formula_ref(s.values_range);
    if (s.chart_type == chart.chart_type) s.chart_type.reset();
  }
  chart.more_series = std::move(more_series);
  chart.id = "chart-" + std::to_string(n);
  chart.title = title.empty() ? "Grafico " + std::to_string(n) : title;
  chart.categories_range = categories.empty() ? "A2:A7" : categories;
  chart.values_range = values;
  // What the file says of its series and title is kept: a chart of the
  // file's is not given a name, a colour or a title of ours.
  chart.series_name = series_name.value_or("");
  chart.series_colour = series_fill.value_or("");
  for (const auto& [at, fill] : point_fills) {
    chart.point_colours.resize(at + 1);
    chart.point_colours[at] = fill;
  }
  if (!has_title || title_deleted) chart.title_deleted = true;
  if (chart.chart_type == "bar" || chart.chart_type == "line" || chart.chart_type == "area")
    chart.grouping = std::move(grouping);
  if (chart.chart_type == "bar") chart.bar_dir = std::move(bar_dir);
  // At the bottom, the legend stands where the writers put one.
  if (const std::string_view placed = legend_of_ooxml(legend_position.value_or(""));
      !placed.empty() && placed != "bottom")
    chart.legend_position = std::string(placed);
  return chart;
}

// The cells a drawing's anchor puts a chart's corners on ("B7:G21"): a
// two-cell anchor's, or a one-cell anchor's first cell and its size counted
// in the sheet's columns and rows. None for an anchor of another kind.
std::optional<std::string> anchor_place(std::string_view anchor, const XlsxSheet& sheet) {
  xml::Reader reader(anchor);
  std::string root, corner, field;
  std::optional<uint64_t> cells[4];  // from col, from row, to col, to row
  std::optional<uint64_t> cx, cy;
  for (;;) {
    const size_t depth = reader.depth();
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    const std::string_view name = ev->local_name();
    if (ev->kind == xml::EventKind::kStart || ev->kind == xml::EventKind::kEmpty) {
      if (depth == 0) root = std::string(name);
      if (depth == 1) corner = std::string(name);
      if (depth == 1 && name == "ext") {
        cx = parse_u64(attribute(*ev, "cx").value_or(""));
        cy = parse_u64(attribute(*ev, "cy").value_or(""));
      }
      if (depth == 2 && ev->kind == xml::EventKind::kStart) field = std::string(name);
    } else if (ev->kind == xml::EventKind::kEnd) {
      if (depth == 3) field.clear();
    } else if (ev->kind == xml::EventKind::kText && depth == 3) {
      const int base = corner == "from" ? 0 : corner == "to" ? 2 : -1;
      const int at = field == "col" ? 0 : field == "row" ? 1 : -1;
      if (base >= 0 && at >= 0) cells[base + at] = parse_u64(trim_white_space(ev->raw));
    }
  }
  if (!cells[0] || !cells[1] || *cells[0] >= kSheetColumns || *cells[1] >= kSheetRows)
    return std::nullopt;
  if (root == "oneCellAnchor" && cx && cy) {
    // Columns of 64 pixels and rows of 15 points where the sheet gives none,
    // in EMU (9525 a pixel, 12700 a point).
    uint64_t col = *cells[0], row = *cells[1], left = *cx, down = *cy;
    while (col + 1 < kSheetColumns) {
      auto w = sheet.col_widths.find(col);
      const uint64_t width = uint64_t{w == sheet.col_widths.end() ? 64u : w->second} * 9525;
      if (width == 0 || left < width) break;
      left -= width;
      ++col;
    }
    while (row + 1 < kSheetRows) {
      auto h = sheet.row_heights.find(row + 1);
      const uint64_t height = uint64_t{h == sheet.row_heights.end() ? 15u : h->second} * 12700;
      if (height == 0 || down < height) break;
      down -= height;
      ++row;
    }
    cells[2] = col;
    cells[3] = row;
  }
  if (root != "twoCellAnchor" && root != "oneCellAnchor") return std::nullopt;
  if (!cells[2] || !cells[3] || *cells[2] >= kSheetColumns || *cells[3] >= kSheetRows ||
      *cells[2] < *cells[0] || *cells[3] < *cells[1])
    return std::nullopt;
  return workbook::coords_to_cell_ref(*cells[1], *cells[0]) + ":" +
         workbook::coords_to_cell_ref(*cells[3], *cells[2]);
}

// A relationship element as the part wrote it.
std::string relationship_text(const xml::Event& ev) {
  return "<Relationship" + std::string(ev.raw) + "/>";
}

// The anchors of a drawing part: each chart's by the relationship id of its
// chart, and the others as written, with the drawing's start tag.
struct DrawingAnchors {
  std::string tag;
  std::map<std::string, std::string, std::less<>> chart_anchors;
  std::string others;
};

DrawingAnchors read_anchors(std::string_view text) {
  DrawingAnchors out;
  xml::Reader reader(text);
  size_t begin = 0;
  std::optional<std::string> chart_id;
  for (;;) {
    const size_t depth = reader.depth();
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    if (depth == 0 && ev->kind == xml::EventKind::kStart) {
      out.tag = text.substr(ev->offset, reader.offset() - ev->offset);
    } else if (depth == 1 && ev->kind == xml::EventKind::kStart) {
      begin = ev->offset;
      chart_id.reset();
    } else if (depth > 1 && ev->local_name() == "chart" &&
               (ev->kind == xml::EventKind::kStart || ev->kind == xml::EventKind::kEmpty)) {
      chart_id = attribute(*ev, "id");
    } else if (depth == 2 && ev->kind == xml::EventKind::kEnd) {
      const std::string anchor(text.substr(begin, reader.offset() - begin));
      if (chart_id)
        out.chart_anchors.emplace(*chart_id, anchor);
      else
        out.others += anchor;
    }
  }
  return out;
}

// The persons a workbook's threaded comments name, by their ids. The list is
// kept as written in the workbook's kept form (the writer adds to it the
// persons of notes it writes threads for); its part counts as read.
std::map<std::string, std::string, std::less<>> read_workbook_persons(
    zip::Archive& archive, XlsxWorkbook& workbook, std::vector<std::string>& read) {
  std::map<std::string, std::string, std::less<>> out;
  const std::string rels = read_part(archive, "xl/_rels/workbook.xml.rels");
  for (const auto& target : extract_rel_targets(rels, kPersonsRelType)) {
    const std::string part = resolve_target("xl", target);
    std::string text = read_part(archive, part);
    if (text.empty()) continue;
    read.push_back(part);
    for (ThreadedPerson& p : read_persons(text)) out.emplace(std::move(p.id), std::move(p.name));
    if (!workbook.kept) workbook.kept.emplace();
    workbook.kept->xml.insert_or_assign(std::string(kPersonsPart), std::move(text));
    break;  // a workbook has one list
  }
  return out;
}

// The first entries of a sheet's threads, as the notes of their cells, with
// their dates and their persons' names. A note the cell already holds (our
// own attribute) stands and takes the date.
void read_sheet_threads(zip::Archive& archive, std::string_view rels, XlsxSheet& sheet,
                        const std::map<std::string, std::string, std::less<>>& persons) {
  for (const auto& target : extract_rel_targets(rels, kThreadedCommentsRelType)) {
    const std::string text = read_part(archive, resolve_target("xl/worksheets", target));
    for (ThreadedNote& note : read_threaded_notes(text)) {
      auto coords = workbook::cell_ref_to_coords(note.ref);
      if (!coords) continue;
      const std::string key = workbook::coords_to_cell_ref(coords->row, coords->col);
      auto person = persons.find(note.person_id);
      const std::string* by = person != persons.end() && !trim_white_space(person->second).empty()
                                  ? &person->second
                                  : nullptr;
      auto found = sheet.cells.find(key);
      const bool own = found != sheet.cells.end() && found->second.style->note;
      if (!own && note.text.empty()) continue;
      workbook::XlsxCellStyle& style = sheet.cells[key].style.edit();
      if (!own) {
        style.note = std::move(note.text);
        if (by) style.note_author = *by;
      } else if (by && !style.note_author) {
        style.note_author = *by;
      }
      if (!note.date.empty()) style.note_date = std::move(note.date);
    }
  }
}

// The comments of a sheet's cells, as the notes of their cells: each
// comment's text, its runs' texts joined; a threaded comment of the cell
// gives its note first (the legacy comment beside it is its copy for older
// programs). The comments parts themselves are carried as the file wrote
// them, with the drawing that shows them; a note the drawing shows at all
// times is read as shown.
void read_sheet_comments(zip::Archive& archive, std::string_view part, XlsxSheet& sheet,
                         const std::map<std::string, std::string, std::less<>>& persons) {
  const std::string rels = read_part(archive, rels_part_of(part));
  if (rels.empty()) return;
  read_sheet_threads(archive, rels, sheet, persons);
  for (const auto& target : extract_rel_targets(rels, "relationships/comments")) {
    const std::string text = read_part(archive, resolve_target("xl/worksheets", target));
    for (CommentNote& note : read_comment_notes(text)) {
      // A note the cell already holds (our own attribute, a thread) stands.
      auto found = sheet.cells.find(note.key);
      if (found != sheet.cells.end() && found->second.style->note) {
        if (note.author && !found->second.style->note_author)
          found->second.style.edit().note_author = std::move(*note.author);
        continue;
      }
      workbook::XlsxCell& cell = sheet.cells[note.key];
      cell.style.edit().note = std::move(note.text);
      if (note.author) cell.style.edit().note_author = std::move(*note.author);
    }
  }
  // The notes the drawing shows at all times, not only while pointed at.
  for (const auto& target : extract_rel_targets(rels, "relationships/vmlDrawing")) {
    const std::string drawing = read_part(archive, resolve_target("xl/worksheets", target));
    for (const auto& [row, col] : shown_note_cells(drawing)) {
      auto found = sheet.cells.find(workbook::coords_to_cell_ref(row, col));
      if (found != sheet.cells.end() && found->second.style->note)
        found->second.style.edit().note_shown = true;
    }
  }
}

// The charts reached through a sheet's drawings, with what the model does
// not hold of them kept; the parts read are added to `read`. What the
// drawings hold beside charts, and the sheet's other relationships, are the
// sheet's kept form.
void read_sheet_charts(zip::Archive& archive, std::string_view part, XlsxSheet& sheet,
                       std::vector<std::string>& read) {
  const std::string rels = read_part(archive, rels_part_of(part));
  if (rels.empty()) return;
  std::string other_rels;
  each_relationship(rels, [&](const xml::Event& ev) {
    if (attribute(ev, "Id", false).value_or("").starts_with(kOurNotesId)) {
      // Our notes' comments and drawing: the notes are the cells'.
      read.push_back(resolve_target("xl/worksheets", attribute(ev, "Target", false).value_or("")));
      return;
    }
    if (!attribute(ev, "Type", false).value_or("").ends_with("/drawing"))
      other_rels += relationship_text(ev);
  });
  if (!other_rels.empty()) {
    if (!sheet.kept) sheet.kept.emplace();
    sheet.kept->xml.insert_or_assign(std::string(kKeptSheetRels), std::move(other_rels));
  }
  for (const auto& target : extract_rel_targets(rels, "relationships/drawing")) {
    const std::string drawing = resolve_target("xl/worksheets", target);
    const std::string drawing_text = read_part(archive, drawing);
    const std::string drawing_rels = read_part(archive, rels_part_of(drawing));
    read.push_back(drawing);
    read.push_back(rels_part_of(drawing));
    const DrawingAnchors anchors = read_anchors(drawing_text);
    std::string kept_rels;
    each_relationship(drawing_rels, [&](const xml::Event& ev) {
      const std::string type = attribute(ev, "Type", false).value_or("");
      if (!type.ends_with("/chart")) {
        kept_rels += relationship_text(ev);
        return;
      }
      const std::string chart_part =
          resolve_target("xl/drawings", attribute(ev, "Target", false).value_or(""));
      if (!has_part(archive, chart_part)) return;
      read.push_back(chart_part);
      read.push_back(rels_part_of(chart_part));
      const std::string text = read_part(archive, chart_part);
      auto chart = read_chart(text, sheet.charts.size() + 1);
      if (!chart) return;
      const std::string id = attribute(ev, "Id").value_or("");
      auto anchor = anchors.chart_anchors.find(id);
      const std::string anchor_text = anchor == anchors.chart_anchors.end() ? "" : anchor->second;
      // A chart this writer made is kept only when another program changed
      // it; one it did not place stands where its anchor puts it.
      const bool our_anchor = anchor_text == chart_anchor_xml(sheet.charts.size() + 1, *chart);
      if (!our_anchor && !anchor_text.empty()) chart->place = anchor_place(anchor_text, sheet);
      if (text != build_drawingml_chart_xml(sheet, *chart) || !our_anchor) {
        KeptForm kept;
        kept.digest = kept_digest(chart_fields(*chart));
        kept.xml.emplace(kKeptChart, text);
        if (!anchor_text.empty()) kept.xml.emplace(kKeptChartAnchor, anchor_text);
        const std::string chart_rels = read_part(archive, rels_part_of(chart_part));
        if (!chart_rels.empty()) kept.xml.emplace(kKeptChartRels, chart_rels);
        chart->kept = std::move(kept);
      }
      sheet.charts.push_back(std::move(*chart));
    });
    if (!anchors.others.empty()) {
      if (!sheet.kept) sheet.kept.emplace();
      sheet.kept->xml[std::string(kKeptDrawingAnchors)] += anchors.others;
      sheet.kept->xml[std::string(kKeptDrawingRels)] += kept_rels;
      sheet.kept->xml.insert_or_assign(std::string(kKeptDrawingTag), anchors.tag);
    }
  }
}

// The sheet's links, read from its kept hyperlinks piece with its
// relationships. A piece this writer would write so is no longer kept, nor
// are the relationships of its links.
void take_hyperlinks(XlsxSheet& sheet) {
  const std::string* piece = kept_xml(sheet.kept, kHyperlinksPiece);
  if (!piece) return;
  const std::string* rels = kept_xml(sheet.kept, kKeptSheetRels);
  sheet.hyperlinks = read_hyperlinks(*piece, rels ? std::string_view(*rels) : std::string_view());
  if (*piece != our_sheet_piece(kHyperlinksPiece, sheet)) return;
  // The links' relationships, which are to be the ones this writer gives.
  std::vector<std::pair<std::string, std::string>> written;
  bool all_external = true;
  if (rels) {
    each_relationship(*rels, [&](const xml::Event& ev) {
      if (!attribute(ev, "Type").value_or("").ends_with("/hyperlink")) return;
      written.emplace_back(attribute(ev, "Id").value_or(""), attribute(ev, "Target").value_or(""));
      all_external = all_external && attribute(ev, "TargetMode").value_or("") == "External";
    });
  }
  if (!all_external || written != link_relationships(sheet)) return;
  std::string others = rels ? without_link_relationships(*rels) : std::string();
  sheet.kept->xml.erase(std::string(kHyperlinksPiece));
  if (others.empty())
    sheet.kept->xml.erase(std::string(kKeptSheetRels));
  else
    sheet.kept->xml.insert_or_assign(std::string(kKeptSheetRels), std::move(others));
  if (sheet.kept->xml.empty() && sheet.kept->digest.empty()) sheet.kept.reset();
}

// The print area and the other built-in names of each sheet.
void take_sheet_names(const WorkbookPart& wb_part, const std::vector<SheetPart>& pairs,
                      std::vector<XlsxSheet>& sheets) {
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (!pairs[i].entry) continue;
    XlsxSheet& sheet = sheets[i];
    const SheetEntry& entry = wb_part.sheets[*pairs[i].entry];
    if (entry.state == "hidden" || entry.state == "veryHidden") sheet.hidden = true;
    if (entry.state == "veryHidden") {
      if (!sheet.kept) sheet.kept.emplace();
      sheet.kept->xml.insert_or_assign(std::string(kKeptSheetState), entry.state);
    }
    for (const auto& name : wb_part.sheet_names) {
      if (name.sheet != *pairs[i].entry) continue;
      if (name.name == "_xlnm.Print_Area") {
        // The range without its sheet and dollars: "A1:D20", or ranges
        // apart by commas.
        std::string area;
        std::string_view rest = name.value;
        while (!rest.empty()) {
          const size_t comma = rest.find(',');
          if (!area.empty()) area += ',';
          area += clean_formula_ref(rest.substr(0, comma));
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
        if (!area.empty()) {
          if (!sheet.print) sheet.print.emplace();
          sheet.print->print_area = area;
          // Kept when the file spells it otherwise than we would.
          if (name.value != absolute_area(sheet.name, area)) {
            if (!sheet.kept) sheet.kept.emplace();
            sheet.kept->xml.insert_or_assign(std::string(kKeptPrintArea),
                                             area + "\n" + name.element);
          }
        }
        continue;
      }
      if (name.name == kPrintTitlesName) {
        PrintTitles titles = print_titles_of(name.value);
        if (titles.rows || titles.cols) {
          if (!sheet.print) sheet.print.emplace();
          sheet.print->title_rows = std::move(titles.rows);
          sheet.print->title_cols = std::move(titles.cols);
          if (name.value == print_titles_value(sheet.name, *sheet.print)) continue;
        }
      }
      if (!sheet.kept) sheet.kept.emplace();
      sheet.kept->xml.insert_or_assign(std::string(kKeptSheetNamePrefix) + name.name, name.element);
    }
  }
}

}  // namespace

std::vector<std::string> extract_rel_targets(std::string_view xml_text,
                                             std::string_view type_fragment) {
  std::vector<std::string> out;
  each_relationship(xml_text, [&](const xml::Event& ev) {
    auto target = attribute(ev, "Target", false);
    auto type = attribute(ev, "Type", false);
    if (target && !target->empty() && type && type->find(type_fragment) != std::string::npos) {
      out.push_back(std::move(*target));
    }
  });
  return out;
}

Result<XlsxWorkbook> parse_xlsx_bytes(std::string_view bytes, std::string_view file_name) {
  auto opened = zip::Archive::open(bytes);
  if (!opened) return fail("Invalid .xlsx ZIP archive: " + opened.error());
  zip::Archive& archive = *opened;
  if (auto allowed = archive.check_every_entry(); !allowed) {
    return fail("Cannot read the .xlsx package: " + allowed.error());
  }

  const auto shared_strings = read_shared_strings(read_part(archive, "xl/sharedStrings.xml"));
  auto formats = read_cell_formats(read_part(archive, "xl/styles.xml"));
  if (!formats) return fail(formats.error());
  const auto workbook_part = read_workbook_part(read_part(archive, "xl/workbook.xml"));
  auto pairs = pair_by_relationship(archive, workbook_part.sheets,
                                    read_part(archive, "xl/_rels/workbook.xml.rels"));
  if (!pairs) pairs = pair_by_position(archive, workbook_part.sheets);

  XlsxWorkbook workbook;
  workbook.title = file_name;
  workbook.engine = kReaderEngine;
  workbook.named_ranges = workbook_part.defined_names;
  if (!formats->kept.empty()) {
    // The cells' styles name their formats in it.
    workbook.kept.emplace().xml.emplace(kKeptStyleSheet, std::move(formats->kept));
  }
  std::vector<std::string> used_parts;
  const auto persons = read_workbook_persons(archive, workbook, used_parts);
  for (size_t i = 0; i < pairs->size(); ++i) {
    const std::string& name = (*pairs)[i].name;
    const std::string& part = (*pairs)[i].part;
    const std::string text = read_part(archive, part);
    std::string xml_error, left_out;
    XlsxSheet sheet =
        read_worksheet_part(text, i, name, shared_strings.texts, *formats, kWorksheetSliceBytes,
                            &xml_error, &shared_strings.runs, &left_out);
    if (!left_out.empty()) xml::note_unexpanded_reference(part, left_out);
    // A damaged sheet is read as far as it goes, and says so.
    const std::string read = "letto fin lì: " + std::to_string(sheet.cells.size()) + " celle";
    if (!xml_error.empty()) {
      note_read_damage(part + ": XML non valido (" + xml_error + "); " + read);
    } else {
      xml::note_if_cut_short(part, text, read);
    }
    read_sheet_charts(archive, part, sheet, used_parts);
    take_hyperlinks(sheet);
    read_sheet_comments(archive, part, sheet, persons);
    workbook.sheets.push_back(std::move(sheet));
    used_parts.push_back(part);
  }
  take_sheet_names(workbook_part, *pairs, workbook.sheets);

  std::vector<std::string_view> known(std::begin(kKnownNames), std::end(kKnownNames));
  for (const auto& part : used_parts) known.push_back(part);
  auto carried = package::extract_passthrough_entries(archive, known, kKnownPrefixes);
  workbook.passthrough_parts.insert(std::make_move_iterator(carried.parts.begin()),
                                    std::make_move_iterator(carried.parts.end()));
  workbook.passthrough_content_types = std::move(carried.content_types);

  calc::evaluate_workbook_formulas(workbook);
  return workbook;
}

}  // namespace tavro::xlsx
