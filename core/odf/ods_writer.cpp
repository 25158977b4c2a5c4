// The content.xml of a spreadsheet: one table per sheet, rows of cells with
// their text, number, OpenFormula formula and bold flag. Runs of empty rows
// and of empty cells are written once with their repeat count, so a single
// far cell costs a few elements, not a grid of millions.
#include <algorithm>
#include <cmath>

#include "core/odf/odf.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::odf {

namespace {

using xlsx::XlsxCell;

void append_escaped(std::string& out, std::string_view text) {
  if (text.find_first_of("&<>\"'") == std::string_view::npos) out.append(text);
  else out += xml_escape(text);
}

// " table:number-columns-repeated="n"" when n > 1.
void append_repeat(std::string& out, std::string_view attribute, uint64_t n) {
  if (n <= 1) return;
  out += ' ';
  out += attribute;
  out += "=\"";
  out += std::to_string(n);
  out += '"';
}

void append_empty_cells(std::string& out, uint64_t n) {
  if (n == 0) return;
  out += "          <table:table-cell";
  append_repeat(out, "table:number-columns-repeated", n);
  out += "/>\n";
}

std::optional<std::string> formula_of(const XlsxCell& cell) {
  std::string_view text;
  if (cell.formula) {
    text = trim_white_space(*cell.formula);
  } else {
    const std::string_view raw = trim_white_space(cell.raw);
    if (!raw.starts_with('=')) return std::nullopt;
    text = trim_white_space(raw.substr(1));
  }
  return a1_formula_to_ods(text);
}

void append_cell(std::string& out, const XlsxCell& cell) {
  out += "          <table:table-cell";
  if (cell.style->bold) out += " table:style-name=\"ce_bold\"";
  if (auto formula = formula_of(cell)) {
    out += " table:formula=\"";
    append_escaped(out, *formula);
    out += '"';
  }
  if (cell.numeric && std::isfinite(*cell.numeric)) {
    const std::string number = format_f64(*cell.numeric);
    out += " office:value-type=\"float\" office:value=\"";
    out += number;
    out += "\"><text:p>";
    append_escaped(out, trim_white_space(cell.display).empty() ? std::string_view(number)
                                                               : std::string_view(cell.display));
  } else {
    out += " office:value-type=\"string\"><text:p>";
    append_escaped(out, cell.display.empty() ? cell.raw : cell.display);
  }
  out += "</text:p></table:table-cell>\n";
}

struct Placed {
  uint64_t row;
  uint64_t col;
  const XlsxCell* cell;
};

void append_table(std::string& out, const xlsx::XlsxSheet& sheet) {
  uint64_t rows = 1, cols = 1;
  std::vector<Placed> placed;
  placed.reserve(sheet.cells.size());
  for (const auto& [key, cell] : sheet.cells) {
    // Only the canonical key is the cell's own; another spelling widens the
    // grid but is written empty.
    auto at = xlsx::canonical_cell_coords(key);
    const bool own = at.has_value();
    if (!at) at = xlsx::cell_ref_to_coords(key);
    if (!at) continue;
    rows = std::max(rows, at->row + 1);
    cols = std::max(cols, at->col + 1);
    if (own) placed.push_back({at->row, at->col, &cell});
  }
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
  });

  out += "      <table:table table:name=\"";
  append_escaped(out, sheet.name);
  out += "\">\n        <table:table-column table:number-columns-repeated=\"" +
         std::to_string(cols) + "\"/>\n";
  auto empty_rows = [&](uint64_t n) {
    if (n == 0) return;
    out += "        <table:table-row";
    append_repeat(out, "table:number-rows-repeated", n);
    out += ">\n";
    append_empty_cells(out, cols);
    out += "        </table:table-row>\n";
  };
  uint64_t next_row = 0;
  size_t i = 0;
  while (i < placed.size()) {
    const uint64_t row = placed[i].row;
    empty_rows(row - next_row);
    out += "        <table:table-row>\n";
    uint64_t next_col = 0;
    for (; i < placed.size() && placed[i].row == row; ++i) {
      append_empty_cells(out, placed[i].col - next_col);
      append_cell(out, *placed[i].cell);
      next_col = placed[i].col + 1;
    }
    append_empty_cells(out, cols - next_col);
    out += "        </table:table-row>\n";
    next_row = row + 1;
  }
  empty_rows(rows - next_row);
  out += "      </table:table>\n";
}

}  // namespace

std::string build_ods_content_xml(const xlsx::XlsxWorkbook& workbook) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-content"
      " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
      " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
      " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
      " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
      " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
      " xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\""
      " office:version=\"1.3\">\n"
      "  <office:automatic-styles>\n"
      "    <style:style style:name=\"ce_bold\" style:family=\"table-cell\">\n"
      "      <style:text-properties fo:font-weight=\"bold\"/>\n"
      "    </style:style>\n"
      "  </office:automatic-styles>\n"
      "  <office:body>\n"
      "    <office:spreadsheet>\n";
  size_t cells = 0;
  for (const auto& sheet : workbook.sheets) cells += sheet.cells.size();
  out.reserve(out.size() + cells * 128);
  for (const auto& sheet : workbook.sheets) append_table(out, sheet);
  out +=
      "    </office:spreadsheet>\n"
      "  </office:body>\n"
      "</office:document-content>";
  return out;
}

}  // namespace tavro::odf
