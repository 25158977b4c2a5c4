// A1 references: bijective base-26 columns, one-based rows.
#include "core/workbook/model.h"

#include <limits>

#include "core/util/unicode.h"

namespace tavro::workbook {

namespace {

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Takes letters, then digits, with '$' skipped; a letter after a digit is refused. The one-based
// numbers become zero-based: "AA10" reads column 1 * 26 + 1 = 27 and row 10, giving column 26, row
// 9.
std::optional<CellCoords> parse_upper(std::string_view s) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t col = 0, row = 0;
  size_t letters = 0, digits = 0;
  for (char c : s) {
    if (c == '$') continue;
    if (c >= 'A' && c <= 'Z') {
      if (digits) return std::nullopt;
      const uint64_t v = static_cast<uint64_t>(c - 'A' + 1);
      // Tested before multiplying, so that col * 26 + v cannot wrap round to a small,
      // valid-looking column.
      if (col > (kMax - v) / 26) return std::nullopt;
      col = col * 26 + v;
      ++letters;
    } else if (c >= '0' && c <= '9') {
      const uint64_t v = static_cast<uint64_t>(c - '0');
      if (row > (kMax - v) / 10) return std::nullopt;
      row = row * 10 + v;
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  // Row 0 is refused because row - 1 below would wrap to the largest value.
  if (!letters || !digits || row == 0) return std::nullopt;
  return CellCoords{row - 1, col - 1};
}

}  // namespace

std::optional<CellCoords> cell_ref_to_coords(std::string_view ref) {
  ref = trim_white_space(ref);
  if (is_ascii(ref)) {
    // Fast path for the common case; same result as the full mapping.
    std::string up(ref);
    for (char& c : up) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return parse_upper(up);
  }
  // Whatever is still not A to Z, a digit or '$' after upper-casing is refused by parse_upper.
  return parse_upper(to_upper(ref));
}

// Letters are written from the end of the buffer backwards. Column 27 gives 'B' (27 % 26 = 1),
// then 27 / 26 - 1 = 0 gives 'A', so "AB". The largest 64-bit index needs 14 letters, which fits
// the buffer.
std::string col_index_to_letter(uint64_t col) {
  char buf[16];
  size_t n = sizeof buf;
  for (;;) {
    buf[--n] = static_cast<char>('A' + col % 26);
    if (col < 26) break;
    // The minus one is there because the letters have no zero digit: 'A' in a leading place
    // already stands for one.
    col = col / 26 - 1;
  }
  return std::string(buf + n, sizeof buf - n);
}

std::string coords_to_cell_ref(uint64_t row, uint64_t col) {
  std::string out = col_index_to_letter(col);
  // Here row + 1 would wrap to 0, so the one-based number is written out as text.
  if (row == std::numeric_limits<uint64_t>::max()) return out + "18446744073709551616";
  out += std::to_string(row + 1);
  return out;
}

// Saturates at the largest value instead of overflowing, so callers can compare it with a limit.
// Needs last at or beyond first on both axes. A1:C2 has differences 1 and 2, giving 2 * 3 = 6.
uint64_t CellRange::cell_count() const {
  const uint64_t rows = last.row - first.row, cols = last.col - first.col;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (rows == kMax || cols == kMax) return kMax;
  if (rows + 1 > kMax / (cols + 1)) return kMax;
  return (rows + 1) * (cols + 1);
}

// Needs exactly one colon. Rows and columns are ordered separately, so "C1:A3" gives the same
// range as "A1:C3" and first never exceeds last, as cell_count requires.
std::optional<CellRange> parse_cell_range(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  auto a = cell_ref_to_coords(text.substr(0, colon));
  auto b = cell_ref_to_coords(text.substr(colon + 1));
  if (!a || !b) return std::nullopt;
  return CellRange{{std::min(a->row, b->row), std::min(a->col, b->col)},
                   {std::max(a->row, b->row), std::max(a->col, b->col)}};
}

// Lists the cells row by row. Text without exactly one colon comes back as a single upper-cased
// entry, not checked to be a cell.
std::vector<std::string> expand_range(std::string_view range) {
  const size_t colon = range.find(':');
  if (colon == std::string_view::npos || range.find(':', colon + 1) != std::string_view::npos) {
    return {to_upper(trim_white_space(range))};
  }
  auto r = parse_cell_range(range);
  // The size limit is tested before the reserve below, so a huge range allocates nothing.
  if (!r || r->cell_count() > kMaxExpandedRangeCells) return {};
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(r->cell_count()));
  // The inclusive loop ends because parsed coordinates are one less than a 64-bit number, so row
  // and col can still step past last without wrapping.
  for (uint64_t row = r->first.row; row <= r->last.row; ++row) {
    for (uint64_t col = r->first.col; col <= r->last.col; ++col) {
      out.push_back(coords_to_cell_ref(row, col));
    }
  }
  return out;
}

// Accepts only the spelling coords_to_cell_ref writes: "a1", "$A$1" and "A01" are all refused.
std::optional<CellCoords> canonical_cell_coords(std::string_view ref) {
  uint64_t col = 0, row = 0;
  size_t i = 0;
  constexpr uint64_t kMax = UINT64_MAX;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    const uint64_t v = static_cast<uint64_t>(ref[i] - 'A' + 1);
    if (col > (kMax - v) / 26) return std::nullopt;
    col = col * 26 + v;
    ++i;
  }
  // Refusing a leading zero also keeps the row at 1 or more, so row - 1 cannot wrap.
  if (i == 0 || i == ref.size() || ref[i] == '0') return std::nullopt;
  for (; i < ref.size(); ++i) {
    if (ref[i] < '0' || ref[i] > '9') return std::nullopt;
    const uint64_t v = static_cast<uint64_t>(ref[i] - '0');
    if (row > (kMax - v) / 10) return std::nullopt;
    row = row * 10 + v;
  }
  return CellCoords{row - 1, col - 1};
}

// The start must be the index of the opening quote. Returns the index just past the closing one,
// or the text's length if the run never closes. A doubled quote stays inside: 'It''s' from 0 ends
// at 7.
size_t quoted_run_end(std::string_view formula, size_t start) {
  const char quote = formula[start];
  size_t j = start + 1;
  while (j < formula.size()) {
    if (formula[j] == quote) {
      if (j + 1 < formula.size() && formula[j + 1] == quote) {
        j += 2;
        continue;
      }
      return j + 1;
    }
    ++j;
  }
  return formula.size();
}

// Names not wrapped in single quotes come back unchanged; inside the wrapping, each doubled quote
// becomes one.
std::string unquoted_sheet_name(std::string_view name) {
  if (name.size() < 2 || name.front() != '\'' || name.back() != '\'') return std::string(name);
  name = name.substr(1, name.size() - 2);
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    out += name[i];
    if (name[i] == '\'' && i + 1 < name.size() && name[i + 1] == '\'') ++i;
  }
  return out;
}

SheetRange split_sheet_range(std::string_view text) {
  text = trim_white_space(text);
  SheetRange out;
  // The last '!' is the separator, so one inside a quoted name stays with the sheet: 'A!B'!$C$1
  // splits into A!B and C1.
  const size_t bang = text.rfind('!');
  if (bang == std::string_view::npos) {
    out.cells = std::string(text);
  } else {
    out.sheet = unquoted_sheet_name(text.substr(0, bang));
    out.cells = std::string(trim_white_space(text.substr(bang + 1)));
  }
  std::erase(out.cells, '$');
  return out;
}

// Every end of the range must be absolute: "$B$2:$C$3" passes, "$B$2:C3" does not. A sheet prefix
// is ignored.
bool absolute_cells(std::string_view range) {
  range = trim_white_space(range);
  if (const size_t bang = range.rfind('!'); bang != std::string_view::npos)
    range.remove_prefix(bang + 1);
  if (range.empty()) return false;
  for (;;) {
    const size_t colon = range.find(':');
    const std::string_view end = range.substr(0, colon);
    // "$B$2": a '$' first, and one between the letters and the digits.
    const size_t digits = end.find_first_of("0123456789");
    // In the shortest form, "$B$2", the first digit is at index 3.
    if (end.size() < 4 || end[0] != '$' || digits == std::string_view::npos || digits < 3 ||
        end[digits - 1] != '$')
      return false;
    if (colon == std::string_view::npos) return true;
    range.remove_prefix(colon + 1);
  }
}

// Turns "B2:C3" into "$B$2:$C$3", for ends that carry no '$' yet, as split_sheet_range leaves
// them. If one end is not a cell, the input is returned as given, never half converted.
std::string absolute_cells_text(std::string_view cells) {
  std::string out;
  for (std::string_view rest = trim_white_space(cells);;) {
    const size_t colon = rest.find(':');
    const std::string_view end = rest.substr(0, colon);
    const size_t digits = end.find_first_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || !cell_ref_to_coords(end))
      return std::string(cells);
    out += '$';
    out += end.substr(0, digits);
    out += '$';
    out += end.substr(digits);
    if (colon == std::string_view::npos) return out;
    out += ':';
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace tavro::workbook
