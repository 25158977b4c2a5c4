// Batch edits of a workbook: commands applied in order, one recalculation at
// the end.
#include "core/calc/batch_apply.h"

#include <algorithm>
#include <chrono>

#include "core/calc/calc.h"
#include "core/calc/engine.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::calc {

using workbook::XlsxCell;
using workbook::XlsxCellStyle;
using workbook::XlsxSheet;
using workbook::XlsxWorkbook;

namespace {

std::string trimmed(std::string_view s) { return std::string(trim_white_space(s)); }
std::string trimmed_upper(std::string_view s) { return to_upper(trim_white_space(s)); }
std::string trimmed_lower(std::string_view s) { return to_lower(trim_white_space(s)); }

XlsxSheet default_sheet() {
  XlsxSheet s;
  s.id = "sheet-1";
  s.name = "Foglio 1";
  s.rows = 32;
  s.cols = 12;
  return s;
}

std::vector<std::string> range_refs(std::string_view range) {
  if (range.find(':') != std::string_view::npos) return workbook::expand_range(range);
  return {trimmed_upper(range)};
}

void merge_style(XlsxCellStyle& into, const XlsxCellStyle& from) {
  if (from.bold) into.bold = true;
  if (from.italic) into.italic = true;
  if (from.align) into.align = from.align;
  // A format set anew replaces the code the file gave the old one.
  if (from.format || from.format_code) {
    into.format = from.format ? from.format : into.format;
    into.format_code = from.format_code;
  }
  if (from.bg) into.bg = from.bg;
  if (from.fg) into.fg = from.fg;
  if (from.border) into.border = from.border;
  if (from.note) into.note = from.note;
  // A turn of 0 levels the text again, stacked false unstacks it.
  if (from.rotation) into.rotation = *from.rotation == 0 ? std::nullopt : from.rotation;
  if (from.stacked) into.stacked = *from.stacked ? from.stacked : std::nullopt;
  // An empty face or a size of 0 goes back to the default font, underline
  // "none", strike false and valign "bottom" take the line or the place away.
  if (from.font) into.font = from.font->empty() ? std::nullopt : from.font;
  if (from.font_size) into.font_size = *from.font_size > 0 ? from.font_size : std::nullopt;
  if (from.underline)
    into.underline =
        *from.underline == "single" || *from.underline == "double" ? from.underline : std::nullopt;
  if (from.strike) into.strike = *from.strike ? from.strike : std::nullopt;
  if (from.valign)
    into.valign = *from.valign == "top" || *from.valign == "center" ? from.valign : std::nullopt;
}

struct Apply {
  XlsxWorkbook& wb;
  uint64_t& mutated;
  detail::BatchObserver* observer = nullptr;
  uint64_t at = 0;  // the sheet of the command being applied

  // A sheet named in a command must exist: an edit meant for another sheet
  // never lands on the active one.
  Result<XlsxSheet*> target(const std::optional<std::string>& sheet) {
    if (sheet && !trim_white_space(*sheet).empty()) {
      const std::string want = trimmed_lower(*sheet);
      bool found = false;
      for (const auto& s : wb.sheets) found = found || trimmed_lower(s.name) == want;
      if (!found) {
        std::string names;
        for (const auto& s : wb.sheets) names += (names.empty() ? "" : ", ") + s.name;
        return fail("Foglio inesistente: " + *sheet + " (fogli presenti: " + names + ")");
      }
    }
    at = resolve_target_sheet_idx(wb, sheet);
    return &wb.sheets[at];
  }
  void touched(std::string_view key, detail::CellEdit edit) {
    if (observer) observer->cell(at, key, edit);
  }
  // A cell written or cleared inside an array formula's range ends that
  // array formula: its own cell keeps the formula for itself, the other
  // cells keep the values they hold.
  void leave_arrays(XlsxSheet& sheet, std::string_view key) {
    if (sheet.array_formulas.empty()) return;
    const auto at_cell = workbook::cell_ref_to_coords(key);
    if (!at_cell) return;
    for (auto it = sheet.array_formulas.begin(); it != sheet.array_formulas.end();) {
      const auto rect = array_formula_range(it->second);
      if (rect && at_cell->row >= rect->first.row && at_cell->row <= rect->last.row &&
          at_cell->col >= rect->first.col && at_cell->col <= rect->last.col) {
        it = sheet.array_formulas.erase(it);
        if (observer) observer->structure();
      } else {
        ++it;
      }
    }
  }

  Status operator()(const AddSheet& c) {
    const std::string want = trimmed_lower(c.name);
    std::optional<uint64_t> found;
    for (size_t i = 0; i < wb.sheets.size(); ++i) {
      if (trimmed_lower(wb.sheets[i].name) == want) {
        found = i;
        break;
      }
    }
    if (!found) {
      XlsxSheet s = default_sheet();
      s.id = "sheet-" + std::to_string(wb.sheets.size() + 1);
      s.name = trimmed(c.name);
      s.rows = c.rows ? std::max<uint64_t>(*c.rows, 10) : 36;
      s.cols = c.cols ? std::max<uint64_t>(*c.cols, 6) : 14;
      s.freeze_rows = 1;
      wb.sheets.push_back(std::move(s));
      found = wb.sheets.size() - 1;
      if (observer) observer->structure();
    }
    if (c.activate) wb.active_sheet = *found;
    return {};
  }
  Status operator()(const SetCell& c) {
    // A cell stored under a key that is no reference could never be read.
    if (!workbook::cell_ref_to_coords(trim_white_space(c.coord))) {
      return fail("Invalid coord: " + c.coord);
    }
    auto sheet = target(c.sheet);
    if (!sheet) return fail(sheet.error());
    leave_arrays(**sheet, trimmed_upper(c.coord));
    write_raw_into_cell(**sheet, c.coord, c.raw, c.style);
    touched(trimmed_upper(c.coord), detail::CellEdit::kWrite);
    ++mutated;
    return {};
  }
  Status operator()(const SetRangeValues& c) {
    auto start = workbook::cell_ref_to_coords(c.start_coord);
    if (!start) return fail("Invalid start_coord: " + c.start_coord);
    auto found = target(c.sheet);
    if (!found) return fail(found.error());
    XlsxSheet& sheet = **found;
    for (size_t r = 0; r < c.values.size(); ++r) {
      for (size_t k = 0; k < c.values[r].size(); ++k) {
        const std::string ref =
            workbook::col_index_to_letter(start->col + k) + std::to_string(start->row + r + 1);
        leave_arrays(sheet, ref);
        write_raw_into_cell(sheet, ref, c.values[r][k], c.style);
        touched(ref, detail::CellEdit::kWrite);
        ++mutated;
      }
    }
    return {};
  }
  Status operator()(const ApplyStyle& c) {
    auto found = target(c.sheet);
    if (!found) return fail(found.error());
    XlsxSheet& sheet = **found;
    for (const auto& ref : range_refs(c.range)) {
      XlsxCell& cell = sheet.cells[ref];
      merge_style(cell.style.edit(), c.style);
      touched(ref, detail::CellEdit::kStyle);
      ++mutated;
    }
    return {};
  }
  Status operator()(const ClearRange& c) {
    auto found = target(c.sheet);
    if (!found) return fail(found.error());
    XlsxSheet& sheet = **found;
    for (const auto& ref : range_refs(c.range)) {
      leave_arrays(sheet, ref);
      auto it = sheet.cells.find(ref);
      if (it == sheet.cells.end()) continue;
      // The store fills the hole with another cell, which a session must find again.
      auto moved = sheet.cells.erase(it);
      touched(ref, detail::CellEdit::kErase);
      if (moved != sheet.cells.end()) touched(moved->first, detail::CellEdit::kMoved);
      ++mutated;
    }
    return {};
  }
  Status operator()(const SetNamedRange& c) {
    const std::string key = trimmed_upper(c.name);
    if (!key.empty()) {
      wb.named_ranges[key] = trimmed(c.reference);
      if (observer) observer->structure();
    }
    return {};
  }
  Status operator()(const AddChart& c) {
    auto found = target(c.sheet);
    if (!found) return fail(found.error());
    XlsxSheet& sheet = **found;
    workbook::XlsxEmbeddedChart chart;
    chart.id = "chart-" + std::to_string(sheet.charts.size() + 1);
    chart.title = trimmed(c.title);
    chart.chart_type = trimmed_lower(c.chart_type);
    chart.categories_range = trimmed_upper(c.categories_range);
    chart.values_range = trimmed_upper(c.values_range);
    chart.series_name = c.series_name;
    sheet.charts.push_back(std::move(chart));
    return {};
  }
  Status operator()(const AddValidation& c) {
    auto found = target(c.sheet);
    if (!found) return fail(found.error());
    XlsxSheet& sheet = **found;
    workbook::XlsxDataValidationRule rule;
    rule.sqref = trimmed_upper(c.sqref);
    rule.validation_type = trimmed_lower(c.validation_type);
    rule.op = c.op;
    rule.formula1 = trimmed(c.formula1);
    rule.formula2 = c.formula2;
    rule.allow_blank = true;
    sheet.validations.push_back(std::move(rule));
    return {};
  }
  Status operator()(const AddConditionalFormat& c) {
    auto found = target(c.sheet);
    if (!found) return fail(found.error());
    XlsxSheet& sheet = **found;
    workbook::XlsxConditionalRule rule;
    rule.id = "cf-" + std::to_string(sheet.conditional_rules.size() + 1);
    rule.range = trimmed_upper(c.range);
    rule.rule_type = trimmed_lower(c.rule_type);
    rule.threshold = c.threshold;
    rule.color = trimmed(c.color);
    sheet.conditional_rules.push_back(std::move(rule));
    return {};
  }
};

}  // namespace

uint64_t resolve_target_sheet_idx(const XlsxWorkbook& workbook,
                                  const std::optional<std::string>& sheet) {
  if (sheet) {
    const std::string want = trimmed_lower(*sheet);
    for (size_t i = 0; i < workbook.sheets.size(); ++i) {
      if (trimmed_lower(workbook.sheets[i].name) == want) return i;
    }
  }
  if (workbook.sheets.empty()) return 0;
  return std::min<uint64_t>(workbook.active_sheet, workbook.sheets.size() - 1);
}

void write_raw_into_cell(XlsxSheet& sheet, std::string_view coord, std::string_view raw,
                         const std::optional<XlsxCellStyle>& style) {
  const std::string key = trimmed_upper(coord);
  if (auto c = workbook::cell_ref_to_coords(key)) {
    sheet.rows = std::max(sheet.rows, c->row + 1);
    sheet.cols = std::max(sheet.cols, c->col + 1);
  }
  XlsxCell cell;
  if (style) {
    cell.style = *style;
  } else if (auto it = sheet.cells.find(key); it != sheet.cells.end()) {
    cell.style = it->second.style;
  }
  const std::string_view t = trim_white_space(raw);
  cell.raw = std::string(raw);
  if (!t.empty() && t.front() == '=') {
    cell.formula = std::string(t.substr(1));
  } else {
    std::string dotted(t);
    std::replace(dotted.begin(), dotted.end(), ',', '.');
    if (auto x = parse_f64(dotted)) {
      cell.numeric = *x;
      cell.display = std::string(t);
    } else {
      cell.display = std::string(raw);
    }
  }
  sheet.cells[key] = std::move(cell);
}

namespace {

// Why a raw text, when it is a formula, does not parse.
std::optional<std::string> formula_fault(std::string_view raw) {
  const std::string_view text = trim_white_space(raw);
  if (!text.starts_with('=')) return std::nullopt;
  auto parsed = check_formula_syntax(text.substr(1));
  if (parsed) return std::nullopt;
  return std::string(text) + " (" + parsed.error() + ")";
}

bool in_grid(const workbook::CellCoords& at) {
  return at.row < detail::kGridRows && at.col < detail::kGridCols;
}

// A reference that names a cell past the grid's last one.
bool past_grid(std::string_view ref) {
  auto at = workbook::cell_ref_to_coords(trim_white_space(ref));
  return at && !in_grid(*at);
}

}  // namespace

Status check_batch_commands(const std::vector<XlsxBatchCommand>& commands) {
  const std::string last_cell =
      workbook::coords_to_cell_ref(detail::kGridRows - 1, detail::kGridCols - 1);
  auto place = [](std::string_view op, const std::optional<std::string>& sheet,
                  std::string_view coord) {
    return std::string(op) + " " + (sheet ? *sheet + "!" : std::string()) + std::string(coord);
  };
  auto outside = [&](size_t index, const std::string& what, std::string_view cell) {
    return fail("commands[" + std::to_string(index) + "] (" + what + ") names a cell outside " +
                "the grid, " + std::string(trim_white_space(cell)) + ", whose last cell is " +
                last_cell);
  };
  auto unparsed = [](size_t index, const std::string& what, const std::string& fault) {
    return fail("commands[" + std::to_string(index) + "] (" + what +
                ") holds a formula that does not parse: " + fault);
  };
  for (size_t i = 0; i < commands.size(); ++i) {
    if (const auto* set = std::get_if<SetCell>(&commands[i])) {
      const std::string what = place("set_cell", set->sheet, set->coord);
      if (past_grid(set->coord)) return outside(i, what, set->coord);
      if (auto fault = formula_fault(set->raw)) return unparsed(i, what, *fault);
    } else if (const auto* range = std::get_if<SetRangeValues>(&commands[i])) {
      const std::string what = place("set_range_values", range->sheet, range->start_coord);
      const auto start = workbook::cell_ref_to_coords(range->start_coord);
      for (size_t r = 0; r < range->values.size(); ++r) {
        for (size_t c = 0; c < range->values[r].size(); ++c) {
          const std::string at =
              what + ", values[" + std::to_string(r) + "][" + std::to_string(c) + "]";
          if (start && !in_grid({start->row + r, start->col + c})) {
            return outside(
                i, at,
                workbook::col_index_to_letter(start->col + c) + std::to_string(start->row + r + 1));
          }
          if (auto fault = formula_fault(range->values[r][c])) return unparsed(i, at, *fault);
        }
      }
    } else if (const auto* style = std::get_if<ApplyStyle>(&commands[i])) {
      // A style makes the cells it lands on: the corners of its range tell.
      const std::string_view range = trim_white_space(style->range);
      const size_t colon = range.find(':');
      for (std::string_view corner :
           {range.substr(0, colon),
            colon == std::string_view::npos ? std::string_view() : range.substr(colon + 1)}) {
        if (past_grid(corner)) return outside(i, place("apply_style", style->sheet, range), corner);
      }
    }
  }
  return {};
}

namespace detail {

Result<uint64_t> apply_batch_commands(XlsxWorkbook& workbook,
                                      const std::vector<XlsxBatchCommand>& commands,
                                      BatchObserver* observer) {
  // Refused whole, before anything changes.
  if (auto checked = check_batch_commands(commands); !checked) return fail(checked.error());
  if (workbook.sheets.empty()) {
    workbook.sheets.push_back(default_sheet());
    if (observer) observer->structure();
  }
  uint64_t mutated = 0;
  Apply apply{workbook, mutated, observer};
  for (const auto& command : commands) {
    if (auto s = std::visit(apply, command); !s) return fail(s.error());
  }
  return mutated;
}

}  // namespace detail

Result<XlsxBatchStats> execute_xlsx_batch(XlsxWorkbook& workbook,
                                          const std::vector<XlsxBatchCommand>& commands) {
  const auto start = std::chrono::steady_clock::now();
  auto applied = detail::apply_batch_commands(workbook, commands, nullptr);
  if (!applied) return fail(applied.error());
  const uint64_t mutated = *applied;
  evaluate_workbook_formulas(workbook);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  XlsxBatchStats stats;
  stats.applied_ops = commands.size();
  stats.mutated_cells = mutated;
  stats.sheets_total = workbook.sheets.size();
  stats.elapsed_micros =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
  return stats;
}

}  // namespace tavro::calc
