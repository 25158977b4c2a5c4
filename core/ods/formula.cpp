// Formulas between the model's A1 form and OpenFormula, the language of
// `table:formula`. Both directions walk the text as tokens: string literals
// and quoted sheet names are copied untouched, so a ";" or "," inside them
// is never taken for a separator.
#include "core/ods/ods.h"

#include <algorithm>
#include <cctype>

#include "core/util/unicode.h"

namespace tavro::odf {

namespace {

// Copies the quoted literal that starts at `i` (a doubled quote stands for
// itself); returns the position after it, or the end of the text when it
// never closes.
size_t copy_quoted(std::string_view text, size_t i, std::string& out) {
  const size_t end = workbook::quoted_run_end(text, i);
  out.append(text.substr(i, end - i));
  return end;
}

// The position of `c` at or after `i` that is not inside a quoted literal.
size_t find_unquoted(std::string_view text, size_t i, char c) {
  char quote = 0;
  for (; i < text.size(); ++i) {
    const char ch = text[i];
    if (quote) {
      if (ch == quote) quote = 0;  // a doubled quote closes and reopens
    } else if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (ch == c) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The separators of each language: between arguments (and the columns of
// an inline array), and between the rows of an inline array.
struct Separators {
  char argument;
  char row;
};
constexpr Separators kA1{',', ';'};
constexpr Separators kOpenFormula{';', '|'};

// Writes `c` in the other language when it is a brace or a separator of
// `from`; false for any other character. `braces` counts open inline arrays.
bool copy_separator(char c, Separators from, Separators to, int& braces, std::string& out) {
  if (c == '{') {
    ++braces;
    out += c;
  } else if (c == '}') {
    if (braces > 0) --braces;
    out += c;
  } else if (c == from.argument) {
    out += to.argument;
  } else if (c == from.row && braces > 0) {
    out += to.row;
  } else {
    return false;
  }
  return true;
}

bool is_plain_sheet_name(std::string_view name) {
  if (name.empty()) return false;
  size_t pos = 0;
  bool first = true;
  while (pos < name.size()) {
    const char32_t c = decode_utf8(name, pos);
    const bool ok = c < 0x80 ? (std::isalpha(static_cast<int>(c)) || c == '_' ||
                                (!first && std::isdigit(static_cast<int>(c))))
                             : (is_alphabetic(c) || (!first && is_numeric(c)));
    if (!ok) return false;
    first = false;
  }
  return true;
}

std::string quote_sheet(std::string_view name) {
  std::string out = "'";
  for (char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string unquote_sheet(std::string_view name) {
  if (name.size() < 2 || name.front() != '\'' || name.back() != '\'') return std::string(name);
  std::string out;
  for (size_t i = 1; i + 1 < name.size(); ++i) {
    out += name[i];
    if (name[i] == '\'' && i + 2 < name.size() && name[i + 1] == '\'') ++i;
  }
  return out;
}

// One end of an OpenFormula reference: "$Sheet.A1", ".A1", "'My sheet'.B2".
struct RefEnd {
  std::string sheet;  // unquoted; empty when the end names none
  std::string cell;   // as written after the dot
  bool has_dot = false;
};

RefEnd split_ref_end(std::string_view part) {
  RefEnd end;
  // The last dot outside quotes separates the sheet from the cell.
  size_t dot = std::string_view::npos;
  char quote = 0;
  for (size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'') {
      quote = c;
    } else if (c == '.') {
      dot = i;
    }
  }
  if (dot == std::string_view::npos) {
    end.cell = std::string(part);
    return end;
  }
  end.has_dot = true;
  std::string_view sheet = part.substr(0, dot);
  if (sheet.starts_with('$')) sheet.remove_prefix(1);
  end.sheet = unquote_sheet(sheet);
  end.cell = std::string(part.substr(dot + 1));
  return end;
}

std::string a1_sheet(std::string_view sheet) {
  return is_plain_sheet_name(sheet) ? std::string(sheet) : quote_sheet(sheet);
}

// The inside of "[...]" in A1 form: "Sheet2!A1:B2", "A1".
std::string convert_reference(std::string_view inner) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t colon = find_unquoted(inner, start, ':');
    parts.push_back(inner.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Two ends on two sheets are a span of sheets, "[$Jan.B2:$Mar.B2]", which
  // the A1 form writes once before the cells: "Jan:Mar!B2".
  if (parts.size() == 2) {
    const RefEnd a = split_ref_end(parts[0]);
    const RefEnd b = split_ref_end(parts[1]);
    if (!a.sheet.empty() && !b.sheet.empty() && a.sheet != b.sheet) {
      const bool plain = is_plain_sheet_name(a.sheet) && is_plain_sheet_name(b.sheet);
      const std::string span = a.sheet + ":" + b.sheet;
      // One cell stands for both ends; a whole column or row never does.
      const bool one_cell = a.cell == b.cell && a.cell.find_first_of("0123456789") != 0 &&
                            a.cell.find_first_of("0123456789") != std::string::npos &&
                            a.cell.find_first_not_of("$0123456789") != std::string::npos;
      const std::string cells = one_cell ? a.cell : a.cell + ":" + b.cell;
      return (plain ? span : quote_sheet(span)) + "!" + cells;
    }
  }
  std::string out;
  std::string first_sheet;
  for (size_t i = 0; i < parts.size(); ++i) {
    const RefEnd end = split_ref_end(parts[i]);
    if (i > 0) out += ':';
    if (!end.sheet.empty() && (i == 0 || end.sheet != first_sheet)) {
      out += a1_sheet(end.sheet) + "!";
    }
    if (i == 0) first_sheet = end.sheet;
    out += end.cell;
  }
  return out;
}

// OpenFormula names the functions Excel added after its 2007 format, which
// have no name of their own in ODF, with this prefix
// ("COM.MICROSOFT.CONCAT"); the model's A1 form names them as spreadsheet
// programs do.
constexpr std::string_view kMicrosoftPrefix = "COM.MICROSOFT.";
constexpr std::string_view kMicrosoftNamed[] = {
    "CONCAT", "FORECAST.LINEAR", "PERCENTILE.INC", "STDEV.S", "TEXTJOIN", "XLOOKUP",
};

bool starts_with_nocase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != word[i]) return false;
  }
  return true;
}

bool ends_a_name(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

std::string ods_formula_to_a1(std::string_view attribute) {
  std::string_view text = trim_white_space(attribute);
  if (text.starts_with("of:")) {
    text = trim_white_space(text.substr(3));
  } else if (text.starts_with("oooc:")) {
    text = trim_white_space(text.substr(5));
  } else if (text.starts_with("msoxl:")) {
    // Already in the A1 form of spreadsheet programs.
    text = trim_white_space(text.substr(6));
    std::string out(text);
    return out.starts_with('=') ? out : "=" + out;
  }
  std::string out;
  out.reserve(text.size());
  int braces = 0;  // inside an inline array, ";" parts columns and "|" rows
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      i = copy_quoted(text, i, out);
    } else if (c == '[') {
      size_t close = find_unquoted(text, i + 1, ']');
      if (close == std::string_view::npos) close = text.size();
      out += convert_reference(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (copy_separator(c, kOpenFormula, kA1, braces, out)) {
      ++i;
    } else if ((c == 'C' || c == 'c') && (i == 0 || !ends_a_name(text[i - 1])) &&
               starts_with_nocase(text.substr(i), kMicrosoftPrefix)) {
      i += kMicrosoftPrefix.size();  // the function's own name follows
    } else {
      out += c;
      ++i;
    }
  }
  if (!out.starts_with('=')) out.insert(out.begin(), '=');
  return out;
}

namespace {

bool is_ident_start(std::string_view text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c >= 0x80) {
    size_t p = i;
    return is_alphabetic(decode_utf8(text, p));
  }
  return std::isalpha(c) || c == '_' || c == '$';
}

// The end of an identifier-like token starting at `i`: letters, digits, "_",
// "$" and ".", non-ASCII letters and digits included.
size_t ident_end(std::string_view text, size_t i) {
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t p = i;
      const char32_t cp = decode_utf8(text, p);
      if (!is_alphabetic(cp) && !is_numeric(cp)) break;
      i = p;
    } else if (std::isalnum(c) || c == '_' || c == '$' || c == '.') {
      ++i;
    } else {
      break;
    }
  }
  return i;
}

// "$A$1", "b7" and the like within the grid; "A", "$XFD" when `column_only`.
bool is_cell_token(std::string_view t, bool column_only) {
  size_t i = 0;
  if (i < t.size() && t[i] == '$') ++i;
  const size_t letters = i;
  uint64_t col = 0;
  while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) {
    col =
        col * 26 + static_cast<uint64_t>(std::toupper(static_cast<unsigned char>(t[i])) - 'A' + 1);
    ++i;
  }
  const size_t n_letters = i - letters;
  if (n_letters == 0 || n_letters > 3 || col > kMaxOdsColumns) return false;
  if (column_only) return i == t.size();
  if (i < t.size() && t[i] == '$') ++i;
  const size_t digits = i;
  uint64_t row = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
    row = row * 10 + static_cast<uint64_t>(t[i] - '0');
    if (row > kMaxOdsRows) return false;
    ++i;
  }
  return i == t.size() && i > digits && row > 0;
}

std::string ods_sheet(std::string_view sheet) {
  // OpenFormula sheet names go bare only as plain ASCII identifiers.
  bool plain =
      !sheet.empty() && (std::isalpha(static_cast<unsigned char>(sheet[0])) || sheet[0] == '_');
  for (char c : sheet) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') plain = false;
  }
  return plain ? std::string(sheet) : quote_sheet(sheet);
}

std::string upper_ascii(std::string_view t) {
  std::string out(t);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// "$3", "12" and the like within the grid: one end of a range of whole rows.
bool is_row_token(std::string_view t) {
  if (t.starts_with('$')) t.remove_prefix(1);
  if (t.empty() || t.size() > 7) return false;
  uint64_t row = 0;
  for (char c : t) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    row = row * 10 + static_cast<uint64_t>(c - '0');
  }
  return row > 0 && row <= kMaxOdsRows;
}

// The end of a run of "$" and digits starting at `i`.
size_t row_token_end(std::string_view text, size_t i) {
  if (i < text.size() && text[i] == '$') ++i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// The sheets a reference names: one, or a span of them ("Jan:Mar!B2").
struct RefSheets {
  std::string first;
  std::string last;  // empty unless a span
};

// The bracketed form of a reference's ends on its sheets: "[.A1]",
// "[$Data.A:.A]", "[$Jan.B2:$Mar.B2]" (a span names its last sheet at the
// second end, a single cell then standing for both ends).
std::string bracketed(const std::optional<RefSheets>& sheets, std::string_view first,
                      std::optional<std::string_view> second) {
  std::string out = "[";
  if (sheets) out += "$" + ods_sheet(sheets->first);
  out += "." + upper_ascii(first);
  const bool span = sheets && !sheets->last.empty();
  if (second || span) {
    out += ":";
    if (span) out += "$" + ods_sheet(sheets->last);
    out += "." + upper_ascii(second.value_or(first));
  }
  return out + "]";
}

// A reference starting at `i` (after any sheet prefix): one cell, a range of
// cells, of whole columns or of whole rows. Returns the bracketed form and
// the position after it, or nothing when no reference starts there.
std::optional<std::pair<std::string, size_t>> read_reference(
    std::string_view text, size_t i, const std::optional<RefSheets>& sheets) {
  if (i >= text.size()) return std::nullopt;
  // Whole rows, "3:3" or "$3:$5", which a name or a number never looks like.
  const size_t row_end = row_token_end(text, i);
  if (row_end > i && row_end + 1 < text.size() && text[row_end] == ':' &&
      is_row_token(text.substr(i, row_end - i))) {
    const size_t end2 = row_token_end(text, row_end + 1);
    const std::string_view last = text.substr(row_end + 1, end2 - row_end - 1);
    const bool tail_free = end2 >= text.size() || !ends_a_name(text[end2]);
    if (tail_free && is_row_token(last))
      return std::pair{bracketed(sheets, text.substr(i, row_end - i), last), end2};
  }
  if (!is_ident_start(text, i)) return std::nullopt;
  const size_t end1 = ident_end(text, i);
  const std::string_view first = text.substr(i, end1 - i);
  if (end1 < text.size() && text[end1] == '(') return std::nullopt;  // a function
  const bool cell = is_cell_token(first, false);
  const bool column = !cell && is_cell_token(first, true);
  if (!cell && !column) return std::nullopt;
  if (end1 + 1 < text.size() && text[end1] == ':' && is_ident_start(text, end1 + 1)) {
    const size_t end2 = ident_end(text, end1 + 1);
    const std::string_view second = text.substr(end1 + 1, end2 - end1 - 1);
    if (is_cell_token(second, column)) return std::pair{bracketed(sheets, first, second), end2};
  }
  if (column) return std::nullopt;  // a lone column letter is a name
  return std::pair{bracketed(sheets, first, std::nullopt), end1};
}

// The sheets of a quoted prefix's inside ("Jan:Mar" of "'Jan:Mar'!B2"): a
// sheet's name holds no ":", so one there parts a span.
RefSheets quoted_sheets(std::string_view quoted) {
  std::string whole = unquote_sheet(quoted);
  const size_t colon = whole.find(':');
  if (colon == std::string::npos) return {std::move(whole), {}};
  return {whole.substr(0, colon), whole.substr(colon + 1)};
}

// A range of whole rows starting at a digit that ends no name ("3:3").
std::optional<std::pair<std::string, size_t>> digit_starts_rows(std::string_view text, size_t i) {
  if (!std::isdigit(static_cast<unsigned char>(text[i])) || (i > 0 && ends_a_name(text[i - 1])))
    return std::nullopt;
  return read_reference(text, i, std::nullopt);
}

}  // namespace

std::string a1_formula_to_ods(std::string_view formula) {
  std::string_view text = trim_white_space(formula);
  while (text.starts_with('=')) text.remove_prefix(1);
  text = trim_white_space(text);
  std::string out = "of:=";
  out.reserve(text.size() + 16);
  int braces = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      i = copy_quoted(text, i, out);
    } else if (c == '\'') {
      // A quoted sheet name before "!"; anything else is copied as it is.
      std::string quoted;
      const size_t after = copy_quoted(text, i, quoted);
      if (after < text.size() && text[after] == '!') {
        if (auto ref = read_reference(text, after + 1, quoted_sheets(quoted))) {
          out += ref->first;
          i = ref->second;
          continue;
        }
      }
      out += quoted;
      i = after;
    } else if (is_ident_start(text, i)) {
      const size_t end = ident_end(text, i);
      const std::string_view token = text.substr(i, end - i);
      // A span of sheets, "Jan:Mar!B2" (not a range of columns "JAN:MAR").
      if (end + 1 < text.size() && text[end] == ':' && is_ident_start(text, end + 1)) {
        const size_t last_end = ident_end(text, end + 1);
        if (last_end < text.size() && text[last_end] == '!') {
          RefSheets span{std::string(token), std::string(text.substr(end + 1, last_end - end - 1))};
          if (auto ref = read_reference(text, last_end + 1, span)) {
            out += ref->first;
            i = ref->second;
            continue;
          }
        }
      }
      if (end < text.size() && text[end] == '!') {
        if (auto ref = read_reference(text, end + 1, RefSheets{std::string(token), {}})) {
          out += ref->first;
          i = ref->second;
          continue;
        }
        out.append(token);
        i = end;
      } else if (auto ref = read_reference(text, i, std::nullopt)) {
        out += ref->first;
        i = ref->second;
      } else {
        const std::string upper = upper_ascii(token);
        const bool call = end < text.size() && text[end] == '(';
        // A file's prefix for a newer function goes; OpenFormula has its own.
        std::string_view name = call ? token : std::string_view();
        while (starts_with_nocase(name, "_XLFN.") || starts_with_nocase(name, "_XLWS."))
          name.remove_prefix(6);
        const std::string upper_name = upper_ascii(name);
        // OpenFormula has the logical constants as functions.
        if (!call && (upper == "TRUE" || upper == "FALSE")) {
          out += upper + "()";
        } else if (call && std::find(std::begin(kMicrosoftNamed), std::end(kMicrosoftNamed),
                                     upper_name) != std::end(kMicrosoftNamed)) {
          out += kMicrosoftPrefix;
          out += upper_name;
        } else if (call) {
          out.append(name);
        } else {
          out.append(token);
        }
        i = end;
      }
    } else if (auto rows = digit_starts_rows(text, i)) {
      out += rows->first;
      i = rows->second;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < text.size() &&
                std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
      // A number, exponent included, so "1E5" is not read as a cell.
      size_t j = i;
      while (j < text.size() &&
             (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.'))
        ++j;
      if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        size_t k = j + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
        if (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) {
          j = k;
          while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        }
      }
      out.append(text.substr(i, j - i));
      i = j;
    } else if (copy_separator(c, kA1, kOpenFormula, braces, out)) {
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace tavro::odf
