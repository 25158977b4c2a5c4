// One worksheet part into one sheet: a single pass over the XML events with a
// few flags and reusable buffers, no tree. An XML error ends the walk and the
// sheet keeps what was read before it.
#include <algorithm>
#include <limits>
#include <map>

#include "core/util/number_text.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/xlsx/xlsx.h"

namespace tavro::xlsx {

namespace {

constexpr uint64_t kBaseRows = 28;
constexpr uint64_t kBaseCols = 12;
constexpr uint64_t kSpareRows = 6;
constexpr uint64_t kSpareCols = 4;
// Distinct styles compared per sheet before new ones stop being shared.
constexpr size_t kMaxInternedStyles = 256;

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

std::optional<double> read_number(std::string_view text) { return parse_f64(text); }

uint32_t rounded(double x) { return saturating_u32(round_half_away(x)); }

// Attribute values of cells and validations are resolved; one that cannot be
// is used as written.
void resolved(std::string_view raw, std::string& out) {
  out.clear();
  if (!xml::needs_unescape(raw) || !xml::unescape_append(raw, out)) out.assign(raw);
}

struct CellState {
  std::string ref;
  std::string type;
  std::string value;
  std::optional<std::string> formula;
  XlsxCellStyle style;
  bool has_style = false;
  // Shared formula group of this cell's f element, when it names one.
  std::optional<std::string> shared_index;
  bool shared_master = false;

  void reset() {
    ref.clear();
    type.clear();
    value.clear();
    formula.reset();
    if (has_style) style = XlsxCellStyle{};
    has_style = false;
    shared_index.reset();
    shared_master = false;
  }
};

struct SharedFormula {
  std::string text;
  CellCoords anchor;
};

class SheetWalker {
 public:
  SheetWalker(std::string_view xml, const std::vector<std::string>& shared_strings)
      : reader_(xml), shared_strings_(shared_strings) {}

  void walk(XlsxSheet& sheet) {
    sheet_ = &sheet;
    for (;;) {
      auto ev = reader_.next();
      if (!ev || ev->kind == xml::EventKind::kEof) break;
      switch (ev->kind) {
        case xml::EventKind::kStart: on_start(*ev, false); break;
        case xml::EventKind::kEmpty: on_start(*ev, true); break;
        case xml::EventKind::kEnd: on_end(ev->local_name()); break;
        case xml::EventKind::kText: on_text(ev->raw); break;
        default: break;
      }
    }
    sheet.rows = rows_;
    sheet.cols = cols_;
  }

 private:
  void on_start(const xml::Event& ev, bool empty) {
    const std::string_view name = ev.local_name();
    if (name == "c") {
      if (!empty) begin_cell(ev);
    } else if (name == "v") {
      if (!empty) in_value_ = true;
    } else if (name == "f") {
      read_formula_attributes(ev, empty);
      if (!empty) in_formula_ = true;
    } else if (name == "t") {
      if (!empty) in_text_ = true;
    } else if (name == "row") {
      begin_row(ev, empty);
    } else if (name == "col") {
      if (empty) read_col(ev);
    } else if (name == "pane") {
      if (empty) read_pane(ev);
    } else if (name == "mergeCell") {
      auto it = ev.attributes();
      for (auto a = it.next(); a; a = it.next()) {
        if (*a && (*a)->local_name() == "ref") sheet_->merged_ranges.emplace_back((*a)->raw_value);
      }
    } else if (name == "conditionalFormatting") {
      if (!empty) {
        rule_range_.clear();
        auto it = ev.attributes();
        for (auto a = it.next(); a; a = it.next()) {
          if (*a && (*a)->local_name() == "sqref") rule_range_.assign((*a)->raw_value);
        }
      }
    } else if (name == "cfRule") {
      begin_rule(ev, empty);
    } else if (name == "formula") {
      if (!empty && in_rule_) in_rule_formula_ = true;
    } else if (name == "dataValidation") {
      if (!empty) begin_validation(ev);
    } else if (name == "formula1") {
      if (!empty && in_validation_) in_formula1_ = true;
    } else if (name == "formula2") {
      if (!empty && in_validation_) in_formula2_ = true;
    }
  }

  void on_end(std::string_view name) {
    if (name == "c") {
      finish_cell();
    } else if (name == "v") {
      in_value_ = false;
    } else if (name == "f") {
      in_formula_ = false;
    } else if (name == "t") {
      in_text_ = false;
    } else if (name == "cfRule") {
      in_rule_ = false;
    } else if (name == "formula") {
      finish_rule_formula();
    } else if (name == "dataValidation") {
      finish_validation();
    } else if (name == "formula1") {
      in_formula1_ = false;
    } else if (name == "formula2") {
      in_formula2_ = false;
    }
  }

  void on_text(std::string_view raw) {
    std::string* target = nullptr;
    if (in_formula1_) {
      target = &formula1_;
    } else if (in_formula2_) {
      target = &formula2_;
    } else if (in_rule_formula_) {
      target = &rule_formula_;
    } else if (in_formula_) {
      std::string text;
      if (!xml::unescape_append(raw, text)) return;
      cell_.formula = std::move(text);
      return;
    } else if (in_value_ || in_text_) {
      target = &cell_.value;
    }
    if (target) (void)xml::unescape_append(raw, *target);
  }

  // --- Rows, columns, pane -----------------------------------------------------

  void begin_row(const xml::Event& ev, bool empty) {
    std::optional<uint64_t> r;
    std::optional<double> ht;
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const auto local = (*a)->local_name();
      if (local == "r") r = parse_u64((*a)->raw_value);
      else if (local == "ht") ht = read_number((*a)->raw_value);
    }
    // A row without a number follows the one before it.
    current_row_ = r && *r > 0 ? *r : saturating_add(current_row_, 1);
    next_col_ = 0;
    if (!empty && r && ht) sheet_->row_heights.insert_or_assign(*r, rounded(*ht));
  }

  void read_col(const xml::Event& ev) {
    std::optional<uint64_t> min;
    std::optional<double> width;
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const auto local = (*a)->local_name();
      if (local == "min") min = parse_u64((*a)->raw_value);
      else if (local == "width") width = read_number((*a)->raw_value);
    }
    if (min && width && *min != 0) {
      sheet_->col_widths.insert_or_assign(*min - 1, rounded(*width * 7.5));
    }
  }

  void read_pane(const xml::Event& ev) {
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const auto local = (*a)->local_name();
      if (local == "ySplit") sheet_->freeze_rows = parse_u64((*a)->raw_value).value_or(0);
      else if (local == "xSplit") sheet_->freeze_cols = parse_u64((*a)->raw_value).value_or(0);
    }
  }

  // --- Cells ---------------------------------------------------------------------

  void begin_cell(const xml::Event& ev) {
    cell_.reset();
    in_value_ = in_formula_ = in_text_ = false;
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const auto local = (*a)->local_name();
      resolved((*a)->raw_value, attr_);
      if (local == "r") {
        cell_.ref = attr_;
      } else if (local == "t") {
        cell_.type = attr_;
      } else if (local == "s") {
        if (attr_ == "1") set_style().bold = true;
      } else if (local == "italic") {
        if (attr_ == "1") set_style().italic = true;
      } else if (local == "align") {
        set_style().align = attr_;
      } else if (local == "format") {
        set_style().format = attr_;
      } else if (local == "bg") {
        set_style().bg = attr_;
      } else if (local == "fg") {
        set_style().fg = attr_;
      } else if (local == "border") {
        set_style().border = attr_;
      } else if (local == "note") {
        set_style().note = attr_;
      } else if (local == "valMin") {
        set_style().validation_min = read_number(attr_);
      } else if (local == "valMax") {
        set_style().validation_max = read_number(attr_);
      } else if (local == "validation") {
        std::vector<std::string> items;
        std::string_view rest = attr_;
        for (;;) {
          const size_t comma = rest.find(',');
          auto piece = trim_white_space(rest.substr(0, comma));
          if (!piece.empty()) items.emplace_back(piece);
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
        if (!items.empty()) set_style().validation_list = std::move(items);
      }
    }
    // A cell without a reference takes the next place in its row.
    if (cell_.ref.empty()) {
      const uint64_t row = current_row_ == 0 ? 0 : current_row_ - 1;
      cell_.ref = coords_to_cell_ref(row, next_col_);
      cell_coords_ = CellCoords{row, next_col_};
    } else {
      cell_coords_ = cell_ref_to_coords(cell_.ref);
    }
    if (cell_coords_) next_col_ = saturating_add(cell_coords_->col, 1);
  }

  XlsxCellStyle& set_style() {
    cell_.has_style = true;
    return cell_.style;
  }

  void read_formula_attributes(const xml::Event& ev, bool empty) {
    bool shared = false;
    std::optional<std::string> si;
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const auto local = (*a)->local_name();
      if (local == "t") shared = (*a)->raw_value == "shared";
      else if (local == "si") si = std::string((*a)->raw_value);
    }
    if (!shared || !si) return;
    cell_.shared_index = std::move(si);
    cell_.shared_master = !empty;
  }

  void finish_cell() {
    in_value_ = in_formula_ = in_text_ = false;
    if (cell_.ref.empty()) return;
    if (cell_coords_) {
      rows_ = std::max(rows_, saturating_add(cell_coords_->row, kSpareRows));
      cols_ = std::max(cols_, saturating_add(cell_coords_->col, kSpareCols));
    }
    expand_shared_formula();

    XlsxCell cell;
    if (cell_.type == "s") {
      auto k = parse_u64(trim_white_space(cell_.value));
      if (k) {
        if (*k < shared_strings_.size()) cell.display = shared_strings_[*k];
      } else {
        cell.display = cell_.value;
      }
    } else {
      cell.display = cell_.value;
    }
    if (cell_.type != "s" && cell_.type != "inlineStr") {
      cell.numeric = read_number(trim_white_space(cell.display));
    }
    if (cell_.formula) {
      cell.raw = cell_.formula->starts_with('=') ? *cell_.formula : "=" + *cell_.formula;
      cell.formula = std::move(cell_.formula);
    } else {
      cell.raw = cell.display;
    }
    if (cell_.has_style) cell.style = intern(cell_.style);
    sheet_->cells.insert_or_assign(cell_.ref, std::move(cell));
  }

  // The anchor cell of a shared formula holds its text; the other cells of
  // the group get it with their relative references moved.
  void expand_shared_formula() {
    if (!cell_.shared_index || !cell_coords_) return;
    if (cell_.shared_master && cell_.formula && !cell_.formula->empty()) {
      shared_[*cell_.shared_index] = SharedFormula{*cell_.formula, *cell_coords_};
      return;
    }
    auto it = shared_.find(*cell_.shared_index);
    if (it == shared_.end()) return;
    const auto& anchor = it->second.anchor;
    cell_.formula = shift_formula_references(
        it->second.text, static_cast<int64_t>(cell_coords_->row - anchor.row),
        static_cast<int64_t>(cell_coords_->col - anchor.col));
  }

  XlsxStyleRef intern(const XlsxCellStyle& style) {
    for (const auto& known : styles_) {
      if (known.get() == style) return known;
    }
    XlsxStyleRef ref(style);
    if (styles_.size() < kMaxInternedStyles) styles_.push_back(ref);
    return ref;
  }

  // --- Conditional formats -------------------------------------------------------

  void begin_rule(const xml::Event& ev, bool empty) {
    rule_formula_.clear();
    XlsxConditionalRule rule;
    rule.id = "cf-" + std::to_string(sheet_->conditional_rules.size() + 1);
    rule.rule_type = "gt";
    rule.color = default_cf_color();
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const auto local = (*a)->local_name();
      const std::string_view v = (*a)->raw_value;
      if (local == "id") {
        rule.id = v;
      } else if (local == "type") {
        if (empty) rule.rule_type = v;
        else if (v == "cellIs") {
        } else if (v == "dataBar" || v == "databar") rule.rule_type = "databar";
        else if (v == "colorScale" || v == "colorscale") rule.rule_type = "colorscale";
        else rule.rule_type = v;
      } else if (local == "operator") {
        if (empty) continue;
        if (v == "lessThan" || v == "lessThanOrEqual") rule.rule_type = "lt";
        else if (v == "greaterThan" || v == "greaterThanOrEqual") rule.rule_type = "gt";
      } else if (local == "ruleType") {
        rule.rule_type = v;
      } else if (local == "color") {
        rule.color = v;
      } else if (local == "threshold") {
        rule.threshold = read_number(v);
      }
    }
    if (!rule_range_.empty()) {
      rule.range = rule_range_;
      sheet_->conditional_rules.push_back(std::move(rule));
    }
    if (!empty) in_rule_ = true;
  }

  void finish_rule_formula() {
    if (!in_rule_) return;
    auto& rules = sheet_->conditional_rules;
    if (!rules.empty() && !rules.back().threshold) {
      rules.back().threshold = read_number(trim_white_space(rule_formula_));
    }
    in_rule_formula_ = false;
  }

  // --- Data validations ------------------------------------------------------------

  void begin_validation(const xml::Event& ev) {
    validation_ = XlsxDataValidationRule{};
    validation_.validation_type = "list";
    formula1_.clear();
    formula2_.clear();
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const auto local = (*a)->local_name();
      resolved((*a)->raw_value, attr_);
      if (local == "type") validation_.validation_type = attr_;
      else if (local == "sqref") validation_.sqref = attr_;
      else if (local == "operator") validation_.op = attr_;
      else if (local == "allowBlank") validation_.allow_blank = attr_ != "false" && attr_ != "0";
    }
    in_validation_ = true;
  }

  void finish_validation() {
    if (in_validation_ && !validation_.sqref.empty() && !formula1_.empty()) {
      std::string_view f1 = trim_white_space(formula1_);
      while (!f1.empty() && f1.front() == '"') f1.remove_prefix(1);
      while (!f1.empty() && f1.back() == '"') f1.remove_suffix(1);
      validation_.formula1 = f1;
      auto f2 = trim_white_space(formula2_);
      if (!f2.empty()) validation_.formula2 = std::string(f2);
      sheet_->validations.push_back(std::move(validation_));
    }
    in_validation_ = false;
  }

  xml::Reader reader_;
  const std::vector<std::string>& shared_strings_;
  XlsxSheet* sheet_ = nullptr;

  bool in_value_ = false, in_formula_ = false, in_text_ = false;
  bool in_rule_ = false, in_rule_formula_ = false;
  bool in_validation_ = false, in_formula1_ = false, in_formula2_ = false;

  CellState cell_;
  std::optional<CellCoords> cell_coords_;
  std::string attr_;
  uint64_t current_row_ = 0;  // one-based; 0 before the first row
  uint64_t next_col_ = 0;
  uint64_t rows_ = kBaseRows;
  uint64_t cols_ = kBaseCols;
  std::map<std::string, SharedFormula, std::less<>> shared_;
  std::vector<XlsxStyleRef> styles_;

  std::string rule_range_;
  std::string rule_formula_;
  XlsxDataValidationRule validation_;
  std::string formula1_;
  std::string formula2_;
};

}  // namespace

XlsxSheet parse_worksheet_xml(std::string_view xml, uint64_t index, std::string_view name,
                              const std::vector<std::string>& shared_strings) {
  XlsxSheet sheet;
  sheet.id = "sheet-" + std::to_string(saturating_add(index, 1));
  sheet.name = name;
  sheet.freeze_rows = 1;
  SheetWalker(xml, shared_strings).walk(sheet);
  return sheet;
}

}  // namespace tavro::xlsx
