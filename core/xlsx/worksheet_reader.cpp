// One worksheet part into one sheet: a single pass over the XML events with a
// few flags and reusable buffers, no tree. An XML error ends the walk and the
// sheet keeps what was read before it.
#include "core/xlsx/xlsx.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "core/calc/calc.h"
#include "core/util/number_text.h"
#include "core/util/parallel.h"
#include "core/util/unicode.h"
#include "core/util/hex.h"
#include "core/util/kept_form.h"
#include "core/util/xml.h"
#include "core/xlsx/sheet_pieces.h"
#include "core/xlsx/style_sheet.h"
#include "core/xlsx/xstring.h"

namespace tavro::xlsx {

using workbook::cell_ref_to_coords;
using workbook::CellCoords;
using workbook::coords_to_cell_ref;
using workbook::default_cf_color;
using workbook::is_canonical_cell_ref;
using workbook::iso_date_time_to_serial;
using workbook::raw_is_typed_text;
using workbook::raw_of_text;
using workbook::raw_truth_value;
using workbook::XlsxCell;
using workbook::XlsxCellMap;
using workbook::XlsxCellStyle;
using workbook::XlsxConditionalRule;
using workbook::XlsxDataValidationRule;
using workbook::XlsxSheet;
using workbook::XlsxStyleRef;

namespace {

// Distinct styles compared per sheet before new ones stop being shared.
constexpr size_t kMaxInternedStyles = 256;
constexpr size_t kMaxReaderThreads = 16;
// The columns of a range of one width that take it: a file may size every
// column to the grid's end in one range.
constexpr uint64_t kMaxWidthRun = 256;

std::optional<double> read_number(std::string_view text) { return parse_f64(text); }

uint32_t rounded(double x) { return saturating_u32(round_half_away(x)); }

// The cell attributes of our own markup that are a style's text as written.
using TextStyleMember = std::optional<std::string> XlsxCellStyle::*;
constexpr std::pair<std::string_view, TextStyleMember> kTextStyleAttributes[] = {
    {"align", &XlsxCellStyle::align},   {"format", &XlsxCellStyle::format},
    {"bg", &XlsxCellStyle::bg},         {"fg", &XlsxCellStyle::fg},
    {"border", &XlsxCellStyle::border}, {"note", &XlsxCellStyle::note}};

TextStyleMember text_style_member(std::string_view local) {
  for (const auto& [name, member] : kTextStyleAttributes) {
    if (name == local) return member;
  }
  return nullptr;
}

// A tag's whole-number attribute `count_name` and numeric attribute
// `number_name`, read as written (a row's number and height, a column's first
// index and width); the last of a repeated name counts.
std::pair<std::optional<uint64_t>, std::optional<double>> count_and_number(
    const xml::Event& ev, std::string_view count_name, std::string_view number_name) {
  std::optional<uint64_t> count;
  std::optional<double> number;
  auto it = ev.attributes();
  for (auto a = it.next(); a; a = it.next()) {
    if (!*a) continue;
    const auto local = (*a)->local_name();
    if (local == count_name)
      count = parse_u64((*a)->raw_value);
    else if (local == number_name)
      number = read_number((*a)->raw_value);
  }
  return {count, number};
}

// The value of a boolean cell: 1 and 0 as the format writes them, the words
// as some programs do; none for anything else.
std::optional<bool> truth_of(std::string_view value) {
  const std::string_view v = trim_white_space(value);
  if (v == "1") return true;
  if (v == "0") return false;
  return raw_truth_value(v);
}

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
  XlsxCellStyle style;  // what the cell's own attributes say
  bool has_style = false;
  std::optional<uint32_t> format;  // the style sheet's cell format
  // Shared formula group of this cell's f element, when it names one.
  std::optional<std::string> shared_index;
  bool shared_master = false;
  // The range an array formula of this cell fills.
  std::optional<std::string> array_ref;
  // The runs of an inline string written as rich text.
  std::string_view runs;

  void reset() {
    ref.clear();
    type.clear();
    value.clear();
    formula.reset();
    if (has_style) style = XlsxCellStyle{};
    has_style = false;
    format.reset();
    shared_index.reset();
    shared_master = false;
    array_ref.reset();
    runs = {};
  }
};

struct SharedFormula {
  std::string text;
  CellCoords anchor;
};

class SheetWalker {
 public:
  SheetWalker(std::string_view xml, const std::vector<std::string>& shared_strings,
              const CellFormats& formats, const std::vector<std::string>* shared_runs)
      : text_(xml),
        reader_(xml),
        shared_strings_(shared_strings),
        shared_runs_(shared_runs),
        formats_(formats) {}

  // Cells go to `cells` in document order instead of the sheet's store.
  void collect_cells(XlsxCellMap::Builder* cells) { out_cells_ = cells; }

  // False when the walk met an XML error or ended with elements open; for a
  // slice of rows also when it cannot be read on its own (its first row has
  // no number, or a shared formula may reach across slices).
  bool walk(XlsxSheet& sheet) {
    sheet_ = &sheet;
    bool clean = true;
    for (;;) {
      const size_t depth = reader_.depth();
      auto ev = reader_.next();
      if (!ev) {
        clean = false;
        error_ = ev.error();
        break;
      }
      if (ev->kind == xml::EventKind::kEof) break;
      event_begin_ = ev->offset;
      event_end_ = reader_.offset();
      switch (ev->kind) {
        case xml::EventKind::kStart:
          if (depth <= 1) note_piece_start(*ev, depth, false);
          on_start(*ev, false);
          break;
        case xml::EventKind::kEmpty:
          if (depth == 1) note_piece_start(*ev, depth, true);
          on_start(*ev, true);
          break;
        case xml::EventKind::kEnd:
          on_end(ev->local_name());
          if (depth == 2 && piece_) keep_piece(event_end_);
          break;
        case xml::EventKind::kText: on_text(ev->raw); break;
        default: break;
      }
    }
    sheet.rows = rows_;
    sheet.cols = cols_;
    finish_sheet_fields();
    return clean && reader_.depth() == 0 && !unnumbered_first_row_ && !saw_shared_;
  }

  // The XML error that ended the walk, if one did.
  const std::optional<std::string>& xml_error() const { return error_; }
  // The first reference a text left out ("&e;"), if one did.
  const std::string& left_out() const { return left_out_; }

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
      if (!empty && !in_phonetic_) in_text_ = true;
    } else if (name == "is") {
      if (!empty) {
        inline_begin_ = event_end_;
        inline_runs_ = false;
      }
    } else if (name == "r" || name == "rPh" || name == "phoneticPr") {
      // A phonetic run's text is a reading aid, not the cell's text; the
      // runs are kept with it.
      if (ev.prefix().empty()) inline_runs_ = true;
      if (name == "rPh" && !empty) in_phonetic_ = true;
    } else if (name == "row") {
      begin_row(ev, empty);
    } else if (name == "col") {
      if (empty) read_col(ev);
    } else if (name == "pane") {
      if (empty) read_pane(ev);
    } else if (name == "dimension") {
      if (empty) read_dimension(ev);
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
    } else if (name == "tabColor") {
      if (auto rgb = xml::resolved_attribute(ev, "rgb"); rgb && rgb->size() >= 6) {
        const std::string hex = hex_colour6(std::string_view(*rgb).substr(rgb->size() - 6));
        if (!hex.empty()) tab_colour_ = "#" + hex;
      }
    } else if (name == "pageSetUpPr") {
      fit_to_page_ = truth_of(xml::resolved_attribute(ev, "fitToPage").value_or("0")) == true;
    } else if (name == "sheetProtection") {
      protection_ = truth_of(xml::resolved_attribute(ev, "sheet").value_or("0")) == true;
    } else if (name == "pageSetup") {
      read_page_setup(ev);
    } else if (name == "pageMargins") {
      read_page_margins(ev);
    } else if (name == "oddHeader" || name == "oddFooter") {
      if (!empty) {
        in_header_ = name == "oddHeader";
        in_footer_ = !in_header_;
        (in_header_ ? header_ : footer_).emplace();
      }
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
    } else if (name == "oddHeader" || name == "oddFooter") {
      in_header_ = in_footer_ = false;
    } else if (name == "v") {
      in_value_ = false;
    } else if (name == "f") {
      in_formula_ = false;
    } else if (name == "t") {
      in_text_ = false;
    } else if (name == "rPh") {
      in_phonetic_ = false;
    } else if (name == "is") {
      if (inline_runs_) cell_.runs = text_.substr(inline_begin_, event_begin_ - inline_begin_);
      inline_runs_ = false;
    } else if (name == "cfRule") {
      if (in_rule_) keep_rule(event_end_);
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
    if (in_header_ || in_footer_) {
      target = in_header_ ? &*header_ : &*footer_;
    } else if (in_formula1_) {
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
    // A reference that does not resolve costs only itself; the walk may run
    // on a worker thread, so the read names it afterwards.
    if (target && !xml::unescape_append(raw, *target)) {
      if (auto left_out = xml::unescape_append_keeping(raw, *target); left_out && left_out_.empty())
        left_out_ = std::move(*left_out);
    }
  }

  // --- Rows, columns, pane -----------------------------------------------------

  void begin_row(const xml::Event& ev, bool empty) {
    const auto [r, ht] = count_and_number(ev, "r", "ht");
    // A row without a number follows the one before it.
    if (!r && !seen_row_) unnumbered_first_row_ = true;
    seen_row_ = true;
    current_row_ = r && *r > 0 ? *r : saturating_add(current_row_, 1);
    next_col_ = 0;
    if (!empty && r && ht) {
      const uint32_t size = rounded(*ht);
      sheet_->row_heights.insert_or_assign(*r, size);
      keep_row_height(ev, size);
    }
    if (ev.raw.find("hidden") != std::string_view::npos &&
        truth_of(xml::resolved_attribute(ev, "hidden").value_or("0")) == true) {
      sheet_->hidden_rows.push_back(current_row_);
    }
    if (ev.raw.find("outlineLevel") != std::string_view::npos) {
      // The format allows seven levels of groups.
      const auto level = parse_u64(xml::resolved_attribute(ev, "outlineLevel").value_or(""));
      if (level && *level > 0)
        sheet_->row_outline_levels.insert_or_assign(
            current_row_, static_cast<uint32_t>(std::min<uint64_t>(*level, 7)));
    }
  }

  // The height a row's size was written with where this writer would write
  // it otherwise ("12.8", a height the row's content may change), the first
  // one met for each size.
  void keep_row_height(const xml::Event& ev, uint32_t size) {
    if (size == last_height_) return;
    last_height_ = size;
    const std::string written = xml::resolved_attribute(ev, "ht").value_or("");
    const bool custom = truth_of(xml::resolved_attribute(ev, "customHeight").value_or("0")) == true;
    if (custom && written == std::to_string(size)) return;
    if (!sheet_->kept) sheet_->kept.emplace();
    sheet_->kept->xml.try_emplace(std::string(kKeptRowHeightPrefix) + std::to_string(size),
                                  written + (custom ? "" : std::string(kKeptRowHeightAuto)));
  }

  void read_col(const xml::Event& ev) {
    const auto [min, width] = count_and_number(ev, "min", "width");
    if (min && width && *min != 0 && *min <= kSheetColumns) {
      // Every column of the range, up to the first kMaxWidthRun of a longer one.
      const uint64_t max = std::clamp<uint64_t>(
          parse_u64(xml::resolved_attribute(ev, "max").value_or("")).value_or(*min), *min,
          std::min<uint64_t>(*min + kMaxWidthRun - 1, kSheetColumns));
      for (uint64_t c = *min; c <= max; ++c)
        sheet_->col_widths.insert_or_assign(c - 1, rounded(*width * 7.5));
    }
    if (min && *min != 0 && ev.raw.find("hidden") != std::string_view::npos &&
        truth_of(xml::resolved_attribute(ev, "hidden").value_or("0")) == true) {
      const uint64_t max = std::min<uint64_t>(
          parse_u64(xml::resolved_attribute(ev, "max").value_or("")).value_or(*min), kSheetColumns);
      for (uint64_t c = *min; c <= max; ++c) sheet_->hidden_cols.push_back(c - 1);
    }
  }

  // --- Pieces around the cells ---------------------------------------------------

  // A child of the worksheet that a sheet keeps as the file wrote it, or the
  // worksheet's own start tag.
  void note_piece_start(const xml::Event& ev, size_t depth, bool empty) {
    const std::string_view name = ev.local_name();
    if (depth == 0) {
      if (name == "worksheet") root_tag_ = text_.substr(event_begin_, event_end_ - event_begin_);
      return;
    }
    if (!sheet_piece(name)) return;
    piece_ = name;
    piece_begin_ = event_begin_;
    if (empty) keep_piece(event_end_);
  }

  void keep_piece(size_t end) {
    pieces_.emplace_back(std::string(*piece_),
                         std::string(text_.substr(piece_begin_, end - piece_begin_)));
    piece_.reset();
  }

  void read_page_setup(const xml::Event& ev) {
    page_setup_ = true;
    bool use_first_page = false;
    uint32_t first_page = 1;
    xml::for_each_resolved_attribute(ev, [&](std::string_view local, const std::string& v) {
      if (local == "orientation") {
        if (v == "portrait" || v == "landscape") print_.orientation = v;
      } else if (local == "paperSize") {
        if (auto size = parse_u64(v)) print_.paper = paper_of_size(*size);
      } else if (local == "scale") {
        if (auto n = parse_u64(v); n && *n <= UINT32_MAX) print_.scale = static_cast<uint32_t>(*n);
      } else if (local == "fitToWidth") {
        if (auto n = parse_u64(v); n && *n <= UINT32_MAX) fit_width_ = static_cast<uint32_t>(*n);
      } else if (local == "fitToHeight") {
        if (auto n = parse_u64(v); n && *n <= UINT32_MAX) fit_height_ = static_cast<uint32_t>(*n);
      } else if (local == "useFirstPageNumber") {
        use_first_page = v == "1" || v == "true";
      } else if (local == "firstPageNumber") {
        if (auto n = parse_u64(v); n && *n <= UINT32_MAX) first_page = static_cast<uint32_t>(*n);
      }
    });
    // Without the flag the pages go on from the sheet before's.
    if (use_first_page) print_.first_page_number = first_page;
  }

  // Margins in inches; one the file leaves out or cannot be read is the
  // default.
  void read_page_margins(const xml::Event& ev) {
    workbook::XlsxPageMargins m;
    xml::for_each_resolved_attribute(ev, [&](std::string_view local, const std::string& v) {
      const std::optional<double> x = parse_f64(v);
      if (!x || !std::isfinite(*x) || *x < 0) return;
      if (local == "left")
        m.left = *x;
      else if (local == "right")
        m.right = *x;
      else if (local == "top")
        m.top = *x;
      else if (local == "bottom")
        m.bottom = *x;
      else if (local == "header")
        m.header = *x;
      else if (local == "footer")
        m.footer = *x;
    });
    print_.margins = m;
  }

  // The fields the pieces state, and the pieces kept: those this writer
  // would not write so.
  void finish_sheet_fields() {
    XlsxSheet& s = *sheet_;
    if (tab_colour_) s.tab_color = tab_colour_;
    if (protection_) s.protection = true;
    if (!s.hidden_rows.empty() && !std::is_sorted(s.hidden_rows.begin(), s.hidden_rows.end())) {
      std::sort(s.hidden_rows.begin(), s.hidden_rows.end());
    }
    s.hidden_rows.erase(std::unique(s.hidden_rows.begin(), s.hidden_rows.end()),
                        s.hidden_rows.end());
    if (!s.hidden_cols.empty()) {
      std::sort(s.hidden_cols.begin(), s.hidden_cols.end());
      s.hidden_cols.erase(std::unique(s.hidden_cols.begin(), s.hidden_cols.end()),
                          s.hidden_cols.end());
    }
    if (fit_to_page_) {
      print_.fit_width = fit_width_.value_or(1);
      print_.fit_height = fit_height_.value_or(1);
    }
    if (header_) print_.header = std::move(header_);
    if (footer_) print_.footer = std::move(footer_);
    if (!(print_ == workbook::XlsxPrintSetup{})) s.print = print_;
    for (auto& [name, text] : pieces_) {
      const SheetPiece* piece = sheet_piece(name);
      if (piece && piece->modelled && text == our_sheet_piece(name, s)) continue;
      // The drawing of the notes this writer wrote goes with them.
      if (name == "legacyDrawing" && text.find(kOurNotesId) != std::string::npos) continue;
      if (!s.kept) s.kept.emplace();
      s.kept->xml.insert_or_assign(std::move(name), std::move(text));
    }
    if (s.kept && !root_tag_.empty()) {
      std::string namespaces = foreign_namespaces(root_tag_);
      if (!namespaces.empty())
        s.kept->xml.insert_or_assign(std::string(kKeptWorksheetTag), std::move(namespaces));
    }
  }

  void read_pane(const xml::Event& ev) {
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const auto local = (*a)->local_name();
      if (local == "ySplit")
        sheet_->freeze_rows = parse_u64((*a)->raw_value).value_or(0);
      else if (local == "xSplit")
        sheet_->freeze_cols = parse_u64((*a)->raw_value).value_or(0);
    }
  }

  // The grid the file gives the sheet, as a floor of the one its cells give:
  // the range's last cell, within the grid of the format.
  void read_dimension(const xml::Event& ev) {
    const auto ref = xml::resolved_attribute(ev, "ref");
    if (!ref) return;
    const std::string_view range(*ref);
    const size_t colon = range.rfind(':');
    const auto last =
        cell_ref_to_coords(colon == std::string_view::npos ? range : range.substr(colon + 1));
    if (!last || last->row >= kSheetRows || last->col >= kSheetColumns) return;
    rows_ = std::max(rows_, last->row + 1);
    cols_ = std::max(cols_, last->col + 1);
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
        if (!formats_.present) {
          if (attr_ == "1") set_style().bold = true;
        } else if (auto k = parse_u64(attr_); k && *k < formats_.styles.size()) {
          cell_.format = static_cast<uint32_t>(*k);
        }
      } else if (local == "italic") {
        if (attr_ == "1") set_style().italic = true;
      } else if (const TextStyleMember member = text_style_member(local)) {
        set_style().*member = attr_;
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
    bool shared = false, array = false;
    std::optional<std::string> si, ref;
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const auto local = (*a)->local_name();
      if (local == "t") {
        shared = (*a)->raw_value == "shared";
        array = (*a)->raw_value == "array";
      } else if (local == "si") {
        si = std::string((*a)->raw_value);
      } else if (local == "ref") {
        ref = std::string((*a)->raw_value);
      }
    }
    if (array && ref && !empty) cell_.array_ref = std::move(ref);
    if (!shared || !si) return;
    saw_shared_ = true;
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
    const std::string_view type = cell_.type;
    // Texts stay texts and truth values stay truth values: the raw text
    // holds them as the model's convention has it.
    const bool text = type == "s" || type == "inlineStr" || type == "str";
    if (type == "s") {
      auto k = parse_u64(trim_white_space(cell_.value));
      if (k) {
        if (*k < shared_strings_.size()) cell.display = shared_strings_[*k];
        if (shared_runs_ && *k < shared_runs_->size() && !(*shared_runs_)[*k].empty())
          cell_.runs = (*shared_runs_)[*k];
      } else {
        cell.display = cell_.value;
      }
    } else if (type == "b") {
      if (auto truth = truth_of(cell_.value))
        cell.display = *truth ? "TRUE" : "FALSE";
      else
        cell.display = cell_.value;
    } else if (text) {
      cell.display = has_xstring_escape(cell_.value) ? unescape_xstring(cell_.value) : cell_.value;
    } else {
      cell.display = cell_.value;
    }
    // A date written as its ISO text is the serial a date cell holds.
    bool iso_date = false;
    if (type == "d") {
      if (auto serial = iso_date_time_to_serial(cell.display)) {
        iso_date = true;
        cell.numeric = *serial;
        cell.display = format_f64(*serial);
      }
    } else if (!text && type != "b") {
      cell.numeric = read_number(trim_white_space(cell.display));
    }
    if (cell_.formula) {
      // A cached text result stays a text, whatever it reads as.
      if (text) cell.numeric.set_text();
      cell.raw = cell_.formula->starts_with('=') ? *cell_.formula : "=" + *cell_.formula;
      cell.formula = std::move(cell_.formula);
      if (cell_.array_ref)
        sheet_->array_formulas.insert_or_assign(cell_.ref, std::move(*cell_.array_ref));
    } else if (text) {
      cell.raw = raw_of_text(cell.display);
    } else {
      cell.raw = cell.display;
    }
    if (cell_.format) {
      const XlsxStyleRef& base = format_style(*cell_.format);
      cell.style = cell_.has_style ? merged_style(*cell_.format, base) : base;
    } else if (cell_.has_style) {
      cell.style = intern(cell_.style);
    }
    if (iso_date && !cell.style->format) {
      const bool whole_day = *cell.numeric == std::floor(*cell.numeric);
      cell.style.edit().format = whole_day ? "date" : "datetime";
    }
    // A text that reads as a date where the format shows dates stays a text.
    if (text && !cell_.formula && !raw_is_typed_text(cell.raw) && cell.style->format &&
        calc::is_date_format(*cell.style->format) && iso_date_time_to_serial(cell.raw)) {
      cell.raw = std::string(1, workbook::kTypedTextMark) + std::string(cell.raw);
    }
    if (!cell_.runs.empty() && !cell_.formula && text) {
      if (!sheet_->kept) sheet_->kept.emplace();
      sheet_->kept->xml.insert_or_assign(std::string(kKeptRichTextPrefix) + cell_.ref,
                                         std::string(cell_.runs));
    }
    if (out_cells_) {
      note_order();
      out_cells_->append(cell_.ref, std::move(cell));
    } else {
      sheet_->cells.insert_or_assign(cell_.ref, std::move(cell));
    }
  }

  // Whether the collected keys are canonical references in strictly
  // increasing row-major order (then no key can repeat).
  void note_order() {
    if (!ordered_) return;
    if (!cell_coords_ || !is_canonical_cell_ref(cell_.ref)) {
      ordered_ = false;
      return;
    }
    const CellCoords c = *cell_coords_;
    if (any_cell_ && (c.row < last_.row || (c.row == last_.row && c.col <= last_.col))) {
      ordered_ = false;
      return;
    }
    if (!any_cell_) first_ = c;
    any_cell_ = true;
    last_ = c;
  }

 public:
  bool ordered() const { return ordered_; }
  bool any_cell() const { return any_cell_; }
  CellCoords first_cell() const { return first_; }
  CellCoords last_cell() const { return last_; }

 private:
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
    cell_.formula = shift_formula_references(it->second.text,
                                             static_cast<int64_t>(cell_coords_->row - anchor.row),
                                             static_cast<int64_t>(cell_coords_->col - anchor.col));
  }

  // Each walker makes its own handle per cell format, so that threads
  // reading slices do not share their counts.
  const XlsxStyleRef& format_style(uint32_t k) {
    if (made_.size() <= k) made_.resize(k + 1);
    if (!made_[k]) made_[k] = XlsxStyleRef(formats_.styles[k]);
    return *made_[k];
  }

  // A format with the cell's own attributes over it; the cells of a column
  // mostly repeat the last pair of their format.
  XlsxStyleRef merged_style(uint32_t k, const XlsxStyleRef& base) {
    if (last_merged_.size() <= k) last_merged_.resize(k + 1);
    auto& last = last_merged_[k];
    if (!last || !(last->own == cell_.style)) {
      last = Merged{cell_.style, intern(over(base.get(), cell_.style))};
    }
    return last->result;
  }

  // The cell's own attributes over its format.
  static XlsxCellStyle over(const XlsxCellStyle& format, const XlsxCellStyle& own) {
    XlsxCellStyle s = format;
    s.bold = s.bold || own.bold;
    s.italic = s.italic || own.italic;
    if (own.align) s.align = own.align;
    if (own.format) s.format = own.format;
    if (own.bg) s.bg = own.bg;
    if (own.fg) s.fg = own.fg;
    if (own.border) s.border = own.border;
    if (own.validation_list) s.validation_list = own.validation_list;
    if (own.validation_min) s.validation_min = own.validation_min;
    if (own.validation_max) s.validation_max = own.validation_max;
    if (own.note) s.note = own.note;
    return s;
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
    rule_begin_ = event_begin_;
    ours_rule_ = false;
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
        if (empty)
          rule.rule_type = v;
        else if (v == "cellIs") {
        } else if (v == "dataBar" || v == "databar")
          rule.rule_type = "databar";
        else if (v == "colorScale" || v == "colorscale")
          rule.rule_type = "colorscale";
        else
          rule.rule_type = v;
      } else if (local == "operator") {
        if (empty) continue;
        if (v == "lessThan" || v == "lessThanOrEqual")
          rule.rule_type = "lt";
        else if (v == "greaterThan" || v == "greaterThanOrEqual")
          rule.rule_type = "gt";
      } else if (local == "ruleType") {
        rule.rule_type = v;
      } else if (local == "color") {
        rule.color = v;
      } else if (local == "threshold") {
        rule.threshold = read_number(v);
      } else if (local == "dxfId") {
        // The differential format's fill is the rule's colour.
        if (auto k = parse_u64(v); k && *k < formats_.dxf_fills.size() && formats_.dxf_fills[*k])
          rule.color = *formats_.dxf_fills[*k];
      }
      if ((*a)->qname.starts_with(kPrivatePrefix) && (*a)->qname.size() > kPrivatePrefix.size() &&
          (*a)->qname[kPrivatePrefix.size()] == ':') {
        ours_rule_ = true;  // this writer's own rule, which holds nothing more
      }
    }
    rule_kept_ = !rule_range_.empty();
    if (!rule_range_.empty()) {
      rule.range = rule_range_;
      sheet_->conditional_rules.push_back(std::move(rule));
    }
    if (!empty) in_rule_ = true;
    if (empty) keep_rule(event_end_);
  }

  // A rule of another program's is kept as the file wrote it.
  void keep_rule(size_t end) {
    if (!rule_kept_ || ours_rule_ || sheet_->conditional_rules.empty()) return;
    XlsxConditionalRule& rule = sheet_->conditional_rules.back();
    KeptForm kept;
    kept.digest = kept_digest(workbook::conditional_rule_fields(rule));
    kept.xml.emplace(kKeptRule, std::string(text_.substr(rule_begin_, end - rule_begin_)));
    rule.kept = std::move(kept);
    rule_kept_ = false;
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
    validation_attributes_.clear();
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const auto local = (*a)->local_name();
      resolved((*a)->raw_value, attr_);
      if (local == "type")
        validation_.validation_type = attr_;
      else if (local == "sqref")
        validation_.sqref = attr_;
      else if (local == "operator")
        validation_.op = attr_;
      else if (local == "allowBlank")
        validation_.allow_blank = attr_ != "false" && attr_ != "0";
      else
        more_validation_attributes(**a);
    }
    in_validation_ = true;
  }

  // The messages, titles and style of a validation, as written; a value
  // written in single quotes that holds a double quote takes entities.
  void more_validation_attributes(const xml::Attribute& a) {
    validation_attributes_ += ' ';
    validation_attributes_ += a.qname;
    validation_attributes_ += "=\"";
    for (char c : a.raw_value) {
      if (c == '"')
        validation_attributes_ += "&quot;";
      else
        validation_attributes_ += c;
    }
    validation_attributes_ += '"';
  }

  void finish_validation() {
    if (in_validation_ && !validation_.sqref.empty() && !formula1_.empty()) {
      std::string_view f1 = trim_white_space(formula1_);
      while (!f1.empty() && f1.front() == '"') f1.remove_prefix(1);
      while (!f1.empty() && f1.back() == '"') f1.remove_suffix(1);
      validation_.formula1 = f1;
      auto f2 = trim_white_space(formula2_);
      if (!f2.empty()) validation_.formula2 = std::string(f2);
      // A list of a name or a range is no list of items: what the file
      // wrote is kept where this writer would write it otherwise.
      const std::string as_read(trim_white_space(formula1_));
      const bool quote = quotes_validation_list(validation_);
      if (as_read != (quote ? "\"" + validation_.formula1 + "\"" : validation_.formula1)) {
        if (!validation_.kept) validation_.kept.emplace();
        validation_.kept->xml.emplace(kKeptValidationFormula1, as_read);
      }
      if (!validation_attributes_.empty()) {
        if (!validation_.kept) validation_.kept.emplace();
        validation_.kept->xml.emplace(kKeptValidationAttributes, validation_attributes_);
      }
      sheet_->validations.push_back(std::move(validation_));
    }
    in_validation_ = false;
  }

  std::string_view text_;
  xml::Reader reader_;
  size_t event_begin_ = 0, event_end_ = 0;  // of the event being handled
  std::optional<std::string> error_;
  std::string left_out_;
  const std::vector<std::string>& shared_strings_;
  const std::vector<std::string>* shared_runs_;
  const CellFormats& formats_;
  std::vector<std::optional<XlsxStyleRef>> made_;
  struct Merged {
    XlsxCellStyle own;
    XlsxStyleRef result;
  };
  std::vector<std::optional<Merged>> last_merged_;
  XlsxSheet* sheet_ = nullptr;
  XlsxCellMap::Builder* out_cells_ = nullptr;
  bool seen_row_ = false, unnumbered_first_row_ = false, saw_shared_ = false;
  bool ordered_ = true, any_cell_ = false;
  CellCoords first_, last_;

  bool in_value_ = false, in_formula_ = false, in_text_ = false;
  bool inline_runs_ = false;
  bool in_phonetic_ = false;
  size_t inline_begin_ = 0;  // just after an inline string's start tag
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
  size_t rule_begin_ = 0;
  bool rule_kept_ = false, ours_rule_ = false;
  uint32_t last_height_ = UINT32_MAX;  // the size of the last row height kept

  // The pieces around the cells, and the fields they state.
  std::string_view root_tag_;
  std::optional<std::string_view> piece_;
  size_t piece_begin_ = 0;
  std::vector<std::pair<std::string, std::string>> pieces_;
  std::optional<std::string> tab_colour_;
  bool fit_to_page_ = false, protection_ = false, page_setup_ = false;
  std::optional<uint32_t> fit_width_, fit_height_;
  workbook::XlsxPrintSetup print_;
  std::optional<std::string> header_, footer_;
  bool in_header_ = false, in_footer_ = false;
  XlsxDataValidationRule validation_;
  std::string formula1_;
  std::string formula2_;
  std::string validation_attributes_;
};

// --- Large sheets, in slices -------------------------------------------------------

// The rows of a large sheet are read in slices on several threads. A slice
// starts at a row's start tag, so each reads like the whole sheet would; a
// cut that falls inside a comment, CDATA section or processing instruction
// leaves the slice before it unterminated, which is an XML error. A sheet
// whose rows cannot be cut (an XML error, rows without numbers, shared
// formulas, anything but rows among them) is read in one pass.
struct RowsBody {
  size_t begin = 0;  // just after the sheetData start tag
  size_t end = 0;    // at the sheetData end tag
};

std::optional<RowsBody> find_rows_body(std::string_view xml) {
  const size_t open = xml.find("<sheetData");
  if (open == std::string_view::npos) return std::nullopt;
  const size_t gt = xml.find('>', open);
  if (gt == std::string_view::npos || xml[gt - 1] == '/') return std::nullopt;
  const size_t close = xml.rfind("</sheetData>");
  if (close == std::string_view::npos || close <= gt) return std::nullopt;
  return RowsBody{gt + 1, close};
}

// The next row start tag at or after `from`, or `end`.
size_t next_row_start(std::string_view xml, size_t from, size_t end) {
  while (from < end) {
    const size_t at = xml.find("<row", from);
    if (at == std::string_view::npos || at + 4 >= end) return end;
    const char c = xml[at + 4];
    if (c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\n' || c == '\r') return at;
    from = at + 4;
  }
  return end;
}

struct Slice {
  XlsxCellMap::Builder cells;
  XlsxSheet part;
  bool ok = false;
  bool ordered = false, any = false;
  CellCoords first, last;
  std::string left_out;
};

bool before(const CellCoords& a, const CellCoords& b) {
  return a.row < b.row || (a.row == b.row && a.col < b.col);
}

bool only_cells(const XlsxSheet& part) {
  return part.merged_ranges.empty() && part.col_widths.empty() && part.conditional_rules.empty() &&
         part.validations.empty() && part.charts.empty() && part.freeze_rows == 0 &&
         part.freeze_cols == 0;
}

bool read_in_slices(std::string_view xml, const RowsBody& body, size_t slice_bytes,
                    const std::vector<std::string>& shared_strings, const CellFormats& formats,
                    const std::vector<std::string>* shared_runs, XlsxSheet& sheet,
                    std::string* left_out) {
  const size_t threads = parallel::threads(kMaxReaderThreads);
  const size_t count = std::min(threads, (body.end - body.begin) / slice_bytes);
  if (count < 2) return false;
  std::vector<size_t> cuts{next_row_start(xml, body.begin, body.end)};
  for (size_t i = 1; i < count; ++i) {
    const size_t at = body.begin + (body.end - body.begin) * i / count;
    const size_t cut = next_row_start(xml, std::max(at, cuts.back() + 1), body.end);
    if (cut < body.end) cuts.push_back(cut);
  }
  cuts.push_back(body.end);
  if (xml.substr(body.begin, cuts.front() - body.begin).find('<') != std::string_view::npos) {
    return false;  // something other than rows before the first row
  }

  std::vector<Slice> slices(cuts.size() - 1);
  auto read_slice = [&](size_t i) {
    Slice& s = slices[i];
    SheetWalker walker(xml.substr(cuts[i], cuts[i + 1] - cuts[i]), shared_strings, formats,
                       shared_runs);
    walker.collect_cells(&s.cells);
    s.ok = walker.walk(s.part) && only_cells(s.part);
    s.ordered = walker.ordered();
    s.any = walker.any_cell();
    s.first = walker.first_cell();
    s.last = walker.last_cell();
    s.left_out = walker.left_out();
  };
  parallel::for_each(slices.size(), read_slice);
  for (const auto& s : slices) {
    if (!s.ok) return false;
  }

  // The rest of the part around the rows: views, merges, formats, validations.
  std::string rest;
  rest.reserve(body.begin + (xml.size() - body.end));
  rest.append(xml.substr(0, body.begin));
  rest.append(xml.substr(body.end));
  SheetWalker around(rest, shared_strings, formats, shared_runs);
  if (!around.walk(sheet)) return false;
  if (left_out) {
    for (const auto& s : slices) {
      if (left_out->empty()) *left_out = s.left_out;
    }
    if (left_out->empty()) *left_out = around.left_out();
  }

  bool distinct = true;
  const Slice* previous = nullptr;
  for (const auto& s : slices) {
    if (!s.ordered) distinct = false;
    if (!s.any) continue;
    if (previous && !before(previous->last, s.first)) distinct = false;
    previous = &s;
  }
  std::vector<XlsxCellMap::Builder> parts;
  for (auto& s : slices) parts.push_back(std::move(s.cells));
  sheet.cells = distinct ? XlsxCellMap::join_distinct(std::move(parts), threads)
                         : XlsxCellMap::join(std::move(parts));
  for (auto& s : slices) {
    for (const auto& [row, height] : s.part.row_heights)
      sheet.row_heights.insert_or_assign(row, height);
    for (const auto& [row, level] : s.part.row_outline_levels)
      sheet.row_outline_levels.insert_or_assign(row, level);
    if (s.part.kept) {
      if (!sheet.kept) sheet.kept.emplace();
      for (const auto& [key, text] : s.part.kept->xml) {
        // A cell written again takes its last runs, as in one pass.
        if (key.starts_with(kKeptRichTextPrefix))
          sheet.kept->xml.insert_or_assign(key, text);
        else
          sheet.kept->xml.try_emplace(key, text);
      }
    }
    sheet.hidden_rows.insert(sheet.hidden_rows.end(), s.part.hidden_rows.begin(),
                             s.part.hidden_rows.end());
    for (auto& [anchor, range] : s.part.array_formulas)
      sheet.array_formulas.insert_or_assign(anchor, range);
    sheet.rows = std::max(sheet.rows, s.part.rows);
    sheet.cols = std::max(sheet.cols, s.part.cols);
  }
  std::sort(sheet.hidden_rows.begin(), sheet.hidden_rows.end());
  return true;
}

}  // namespace

XlsxSheet parse_worksheet_xml(std::string_view xml, uint64_t index, std::string_view name,
                              const std::vector<std::string>& shared_strings, size_t slice_bytes) {
  return read_worksheet_part(xml, index, name, shared_strings, CellFormats{}, slice_bytes);
}

XlsxSheet read_worksheet_part(std::string_view xml, uint64_t index, std::string_view name,
                              const std::vector<std::string>& shared_strings,
                              const CellFormats& formats, size_t slice_bytes,
                              std::string* xml_error, const std::vector<std::string>* shared_runs,
                              std::string* left_out) {
  auto fresh = [&] {
    XlsxSheet sheet;
    sheet.id = "sheet-" + std::to_string(saturating_add(index, 1));
    sheet.name = name;
    return sheet;
  };
  XlsxSheet sheet = fresh();
  slice_bytes = std::max<size_t>(slice_bytes, 1);
  if (xml.size() / 2 >= slice_bytes) {
    if (auto body = find_rows_body(xml)) {
      if (read_in_slices(xml, *body, slice_bytes, shared_strings, formats, shared_runs, sheet,
                         left_out))
        return sheet;
      if (left_out) left_out->clear();
      sheet = fresh();
    }
  }
  // The cells are gathered apart and joined once the walk is done, as the
  // slices are: cells in row order then need no lookup each.
  XlsxCellMap::Builder cells;
  SheetWalker walker(xml, shared_strings, formats, shared_runs);
  walker.collect_cells(&cells);
  walker.walk(sheet);
  std::vector<XlsxCellMap::Builder> parts;
  parts.push_back(std::move(cells));
  sheet.cells = walker.ordered() ? XlsxCellMap::join_distinct(std::move(parts),
                                                              parallel::threads(kMaxReaderThreads))
                                 : XlsxCellMap::join(std::move(parts));
  if (xml_error && walker.xml_error()) *xml_error = *walker.xml_error();
  if (left_out) *left_out = walker.left_out();
  return sheet;
}

}  // namespace tavro::xlsx
