// The tables of a spreadsheet's content.xml onto the workbook model.
//
// Rows and cells advance by their repeat counts and covered cells take their
// columns, so a value after a blank run or a merge keeps its address. A
// repeated value is stored in every cell it covers, within the grid and the
// budget of stored cells; a repeat that would go beyond either is an error
// rather than a silently shortened sheet.
#include <algorithm>
#include <limits>
#include <set>

#include "core/calc/calc.h"
#include "core/odf/odf.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"

namespace tavro::odf {

namespace {

using xlsx::XlsxCell;
using xlsx::XlsxSheet;

// A new table starts at this grid size, and put() widens it only when a stored cell lies near or
// past the edge, so a small sheet still shows 28 by 12.
constexpr uint64_t kBaseRows = 28;
constexpr uint64_t kBaseCols = 12;

// Compares before adding, because the sum of two 64-bit counts could wrap to a small number and
// pass a limit check. With b = 10 and a five below the maximum, the result is the maximum.
uint64_t add_saturating(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// A repeat count: digits with an optional "+"; anything unreadable counts as
// one, a number too large for 64 bits as the largest (and then hits a limit
// when it carries a value).
uint64_t read_repeat(std::string_view raw) {
  std::string_view t = raw;
  if (t.starts_with('+')) t.remove_prefix(1);
  // The plain digit check rejects signs, spaces and fractions, so "+3" gives 3 while "-3" and
  // "2.5" give 1. Zero is kept as 0, and end_cell() then stores nothing and does not advance.
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 1;
  }
  // Only digits reach this point, so a failed parse means the number does not fit in 64 bits.
  return parse_u64(t).value_or(std::numeric_limits<uint64_t>::max());
}

// Empty when the raw value cannot be unescaped; callers then keep the default they already had.
std::optional<std::string> attribute_text(const xml::Attribute& a) {
  auto v = xml::unescape(a.raw_value);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::string limit_error(std::string_view what, uint64_t limit, std::string_view unit,
                        std::string_view sheet) {
  return "Invalid content.xml in .ods: " + std::string(what) + " beyond the limit of " +
         std::to_string(limit) + " " + std::string(unit) + " (sheet " + std::string(sheet) + ")";
}

// What has been gathered about the open cell. start_cell() resets it and fills in the attributes,
// text events extend the text and note, and end_cell() turns it into stored cells.
struct CellState {
  std::optional<std::string> formula;
  std::optional<double> number;
  std::string text;
  std::string note;
  uint64_t repeat = 1;
  uint64_t col_span = 1;
  uint64_t row_span = 1;
  bool bold = false;
};

// Turns the flat stream of XML events into sheets with a small state machine. The in_table_,
// in_row_ and in_cell_ flags say which elements are open, and row_ and col_ hold the zero-based
// position of the next cell. Start events reset state, while end events store values and advance
// the position. Names are compared without their prefix. One walker serves one document, since
// bold styles and the stored cell count carry over from table to table.
class ContentWalker {
 public:
  Result<std::vector<XlsxSheet>> walk(std::string_view text) {
    xml::Reader reader(text);
    for (;;) {
      auto ev = reader.next();
      if (!ev || ev->kind == xml::EventKind::kEof) break;  // an XML error ends the walk
      // Unlike an XML error, a limit error fails the whole walk, and no sheets are returned.
      if (auto s = on_event(*ev); !s) return fail(s.error());
    }
    // Callers get at least one sheet, even when no table was closed before the walk ended.
    if (sheets_.empty()) {
      XlsxSheet sheet;
      sheet.id = "sheet-1";
      sheet.name = "Foglio 1";
      sheet.rows = kBaseRows;
      sheet.cols = kBaseCols;
      sheets_.push_back(std::move(sheet));
    }
    return std::move(sheets_);
  }

 private:
  Status on_event(const xml::Event& ev) {
    const std::string_view name = ev.local_name();
    switch (ev.kind) {
      case xml::EventKind::kStart:
      case xml::EventKind::kEmpty: {
        const bool empty = ev.kind == xml::EventKind::kEmpty;
        // A self-closing style has no children that could make it bold, and no end event would
        // clear style_name_ again.
        if (name == "style" && !empty) {
          style_name_.reset();
          auto it = ev.attributes();
          for (auto a = it.next(); a; a = it.next()) {
            if (*a && (*a)->local_name() == "name") style_name_ = attribute_text(**a);
          }
        } else if (name == "text-properties" && style_name_) {
          auto it = ev.attributes();
          for (auto a = it.next(); a; a = it.next()) {
            if (!*a || (*a)->local_name() != "font-weight") continue;
            const std::string_view w = (*a)->raw_value;
            if (w == "bold" || w == "600" || w == "700" || w == "800" || w == "900") {
              // Bold styles are collected as they are met, so a style must come before the cells
              // that use it; start_cell() looks it up at once.
              bold_styles_.insert(*style_name_);
            }
          }
        } else if (name == "table" && !empty) {
          start_table(ev);
        } else if (name == "table-row" && in_table_) {
          start_row(ev);
          // A self-closing element brings no end event of its own, so its closing step runs here;
          // without it the row would not be counted and later rows would move up.
          if (empty) return end_row();
        } else if ((name == "table-cell" || name == "covered-table-cell") && in_table_ && in_row_) {
          start_cell(ev, empty);
          if (empty) return end_cell();
        } else if (name == "annotation" && in_cell_ && !empty) {
          ++annotation_depth_;
        } else if (name == "p" && annotation_depth_ > 0 && !empty) {
          // The line break goes in before each paragraph that follows existing note text, so
          // paragraphs "a" and "b" give "a", a newline, then "b", with none at the end.
          if (!cell_.note.empty()) cell_.note += '\n';
          ++note_paragraphs_;
        }
        return {};
      }
      case xml::EventKind::kEnd:
        if (name == "style") {
          // Clearing the name keeps text properties found outside a named style from marking the
          // last one bold.
          style_name_.reset();
        } else if (name == "p" && note_paragraphs_ > 0) {
          --note_paragraphs_;
        } else if (name == "annotation" && annotation_depth_ > 0) {
          --annotation_depth_;
        } else if ((name == "table-cell" || name == "covered-table-cell") && in_cell_) {
          return end_cell();
        } else if (name == "table-row" && in_row_) {
          return end_row();
        } else if (name == "table" && in_table_) {
          end_table();
        }
        return {};
      case xml::EventKind::kText:
        if (in_cell_ && annotation_depth_ > 0) {
          // Within an annotation only paragraph text is kept, so its author and date do not end up
          // in the note, nor any of it in the cell's value.
          if (note_paragraphs_ > 0) (void)xml::unescape_append(ev.raw, cell_.note);
        } else if (in_cell_) {
          (void)xml::unescape_append(ev.raw, cell_.text);
        }
        return {};
      default: return {};
    }
  }

  void start_table(const xml::Event& ev) {
    sheet_ = XlsxSheet{};
    // The fallback name counts the tables already closed, so the second table becomes "Foglio 2"
    // unless a readable name attribute replaces it.
    sheet_.name = "Foglio " + std::to_string(sheets_.size() + 1);
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a || (*a)->local_name() != "name") continue;
      if (auto v = attribute_text(**a)) sheet_.name = std::move(*v);
    }
    sheet_.rows = kBaseRows;
    sheet_.cols = kBaseCols;
    row_ = 0;
    in_table_ = true;
    in_row_ = false;
    in_cell_ = false;
  }

  void end_table() {
    sheet_.id = "sheet-" + std::to_string(sheets_.size() + 1);
    sheet_.freeze_rows = 1;
    sheets_.push_back(std::move(sheet_));
    sheet_ = XlsxSheet{};
    in_table_ = false;
    in_row_ = false;
    in_cell_ = false;
  }

  void start_row(const xml::Event& ev) {
    row_repeat_ = 1;
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (*a && (*a)->local_name() == "number-rows-repeated") row_repeat_ = read_repeat((*a)->raw_value);
    }
    col_ = 0;
    row_cells_.clear();
    in_row_ = true;
  }

  // A repeated row holds the same cells in every row it stands for.
  // (row_cells_ is gathered only while the open row repeats.)
  Status end_row() {
    in_row_ = false;
    const uint64_t repeat = row_repeat_;
    // A repeated row without stored cells skips the limits and only moves row_ on, so a long blank
    // run at the end of a sheet costs nothing.
    if (!row_cells_.empty() && repeat > 1) {
      if (add_saturating(row_, repeat) > kMaxOdsRows) {
        return fail(limit_error("repeated row", kMaxOdsRows, "rows", sheet_.name));
      }
      // The open row was already stored and counted cell by cell, so only the further copies count
      // here. With row_ = 4, repeat = 3 and two cells, that is 4 copies, put in rows 5 and 6, and
      // row_ then becomes 7.
      const uint64_t copies = (repeat - 1) * row_cells_.size();
      if (add_saturating(stored_, copies) > kMaxOdsCells) {
        return fail(limit_error("repeated row", kMaxOdsCells, "stored cells", sheet_.name));
      }
      for (uint64_t r = row_ + 1; r < row_ + repeat; ++r) {
        for (const auto& [col, cell] : row_cells_) put(r, col, XlsxCell(cell));
      }
    }
    row_ = add_saturating(row_, repeat);
    row_cells_.clear();
    return {};
  }

  void start_cell(const xml::Event& ev, bool empty) {
    // Cleared field by field: the texts keep their buffers from cell to cell.
    cell_.formula.reset();
    cell_.number.reset();
    cell_.text.clear();
    cell_.note.clear();
    cell_.repeat = cell_.col_span = cell_.row_span = 1;
    cell_.bold = false;
    auto it = ev.attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a) continue;
      const std::string_view local = (*a)->local_name();
      if (local == "number-columns-repeated") {
        cell_.repeat = read_repeat((*a)->raw_value);
      } else if (local == "number-columns-spanned") {
        cell_.col_span = read_repeat((*a)->raw_value);
      } else if (local == "number-rows-spanned") {
        cell_.row_span = read_repeat((*a)->raw_value);
      } else if (empty) {
        // A self-closing cell holds no value of its own; only its place counts.
      } else if (local == "value") {
        cell_.number = parse_f64((*a)->raw_value);
      } else if (local == "formula") {
        if (auto v = attribute_text(**a)) cell_.formula = ods_formula_to_a1(*v);
      } else if (local == "style-name") {
        if (auto v = attribute_text(**a)) {
          // A style counts as bold if its name contains "bold", even when its definition was not
          // seen in this text.
          cell_.bold = v->find("bold") != std::string::npos || bold_styles_.contains(*v);
        }
      }
    }
    in_cell_ = true;
    annotation_depth_ = 0;
    note_paragraphs_ = 0;
  }

  Status end_cell() {
    in_cell_ = false;
    annotation_depth_ = 0;
    const uint64_t repeat = cell_.repeat;
    const std::string_view text = trim_white_space(cell_.text);
    // A cell with none of these stores nothing, but it still advances col_ and may still open a
    // merge.
    const bool stored = cell_.formula || cell_.number || !text.empty();
    if (stored && repeat > 0) {
      // Limits are checked only for cells that carry a value, and before the loop below, so a huge
      // repeat fails before anything is copied.
      if (add_saturating(col_, repeat) > kMaxOdsColumns) {
        return fail(limit_error("cell", kMaxOdsColumns, "columns", sheet_.name));
      }
      if (row_ >= kMaxOdsRows) {
        return fail(limit_error("cell", kMaxOdsRows, "rows", sheet_.name));
      }
      if (add_saturating(stored_, repeat) > kMaxOdsCells) {
        return fail(limit_error("repeated cell", kMaxOdsCells, "stored cells", sheet_.name));
      }
      XlsxCell cell;
      // The formula takes precedence over the number, and the number over the text. The display
      // text and numeric value are kept beside it either way.
      if (cell_.formula) cell.raw = *cell_.formula;
      else if (cell_.number) cell.raw = format_f64(*cell_.number);
      else cell.raw = std::string(text);
      if (cell.raw.starts_with('=')) cell.formula = cell.raw.substr(1);
      cell.display = std::string(text);
      cell.numeric = cell_.number;
      if (cell_.bold || !cell_.note.empty()) {
        xlsx::XlsxCellStyle style;
        style.bold = cell_.bold;
        if (!cell_.note.empty()) style.note = cell_.note;
        cell.style = std::move(style);
      }
      for (uint64_t c = col_; c < col_ + repeat; ++c) {
        // The copy for the repeated row must be taken before put(), which moves the cell away on
        // the last column. With col_ = 2 and repeat = 3, columns 2, 3 and 4 are filled and col_
        // becomes 5.
        if (row_repeat_ > 1) row_cells_.emplace_back(c, cell);
        put(row_, c, c + 1 < col_ + repeat ? XlsxCell(cell) : std::move(cell));
      }
    }
    if ((cell_.col_span > 1 || cell_.row_span > 1) && repeat > 0 && col_ < kMaxOdsColumns &&
        row_ < kMaxOdsRows) {
      // The last column and row are inclusive, hence the minus one, and are clamped to the grid. A
      // cell at row 0, column 1 spanning 3 columns and 2 rows gives B1:D2.
      const uint64_t last_col = std::min(add_saturating(col_, cell_.col_span - 1), kMaxOdsColumns - 1);
      const uint64_t last_row = std::min(add_saturating(row_, cell_.row_span - 1), kMaxOdsRows - 1);
      sheet_.merged_ranges.push_back(xlsx::coords_to_cell_ref(row_, col_) + ":" +
                                     xlsx::coords_to_cell_ref(last_row, last_col));
    }
    col_ = add_saturating(col_, repeat);
    return {};
  }

  // Each write goes through here, so stored_ stays in step with the checks made by the callers.
  // The size leaves one spare row and column past the cell: row 26 keeps the 28 base rows, row 27
  // makes it 29. A second write to the same address replaces the first but is counted again.
  void put(uint64_t row, uint64_t col, XlsxCell&& cell) {
    ++stored_;
    sheet_.rows = std::max(sheet_.rows, row + 2);
    sheet_.cols = std::max(sheet_.cols, col + 2);
    sheet_.cells.insert_or_assign(xlsx::coords_to_cell_ref(row, col), std::move(cell));
  }

  std::vector<XlsxSheet> sheets_;
  XlsxSheet sheet_;
  std::set<std::string, std::less<>> bold_styles_;
  std::optional<std::string> style_name_;
  std::vector<std::pair<uint64_t, XlsxCell>> row_cells_;  // stored in the open row
  CellState cell_;
  uint64_t row_ = 0;
  uint64_t col_ = 0;
  uint64_t row_repeat_ = 1;
  // Cells written over all sheets together; it is not reset per table, so the cell budget covers
  // the whole document.
  uint64_t stored_ = 0;
  int annotation_depth_ = 0;
  int note_paragraphs_ = 0;  // open paragraphs of the annotation
  bool in_table_ = false;
  bool in_row_ = false;
  bool in_cell_ = false;
};

}  // namespace

Result<std::vector<XlsxSheet>> parse_ods_content_xml(std::string_view xml) {
  return ContentWalker().walk(xml);
}

}  // namespace tavro::odf
