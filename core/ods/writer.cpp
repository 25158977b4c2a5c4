// The content.xml of a spreadsheet: one table per sheet, rows of cells with
// their text, number, OpenFormula formula and the style that shows how they
// look. Runs of empty rows and of empty cells are written once with their
// repeat count, so a single far cell costs a few elements, not a grid of
// millions. A large workbook is written in runs of rows on several threads,
// each run compressed as it is made, so the whole text is never held at once.
#include "core/ods/ods.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>

#include "core/calc/calc.h"
#include "core/odf/inline_text.h"
#include "core/ods/kept_pieces.h"
#include "core/ods/number_styles.h"
#include "core/ods/styles.h"
#include "core/ods/validations.h"
#include "core/util/number_text.h"
#include "core/util/parallel.h"
#include "core/util/quoted_text.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/ods/chart_writer.h"
#include "core/ods/kept_styles.h"

namespace tavro::odf {

namespace {

using workbook::XlsxCell;

void append_escaped(std::string& out, std::string_view text) { xml::append_escaped(out, text); }

// Escaped text that XML can hold: broken UTF-8 is repaired and control
// characters other than tab and line ends are left out.
void append_xml(std::string& out, std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) {
      out += xml_text(text);
      return;
    }
  }
  append_escaped(out, text);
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

// The number formats the model holds, each a data style and a cell style
// (bold or not) of the content's automatic styles, so that other programs
// show a date as a date and a percentage as one.
enum class Format : uint8_t { kNone, kNumber, kPercent, kCurrency, kDate, kTime, kDateTime };

Format format_of(const workbook::XlsxCellStyle& style) {
  if (!style.format) return Format::kNone;
  const std::string_view f = *style.format;
  if (f == "number") return Format::kNumber;
  if (f == "percent") return Format::kPercent;
  if (f == "currency") return Format::kCurrency;
  if (f == "date") return Format::kDate;
  if (f == "time") return Format::kTime;
  if (f == "datetime") return Format::kDateTime;
  return Format::kNone;
}

constexpr std::string_view kStyleNames[2][7] = {
    {"", "ce_number", "ce_percent", "ce_currency", "ce_date", "ce_time", "ce_datetime"},
    {"ce_bold", "ce_bold_number", "ce_bold_percent", "ce_bold_currency", "ce_bold_date",
     "ce_bold_time", "ce_bold_datetime"}};

// Text that XML 1.0 can hold needs no care: printable ASCII without the
// five escaped characters or spaces that a consumer would collapse.
constexpr auto kCareBytes = [] {
  std::array<bool, 256> care{};
  for (int c = 0; c < 256; ++c) care[c] = c < 0x20 || c >= 0x7F;
  for (unsigned char c : std::string_view("&<>\"' ")) care[c] = true;
  return care;
}();

bool plain_text(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A lone space inside the text stays as it is; the last byte is no space.
    if (kCareBytes[c] && (c != ' ' || text[i + 1] == ' ')) return false;
  }
  return true;
}

// Text as paragraphs, one per line, with spaces, tabs and line ends in the
// elements that keep them; each paragraph's content inside `open` (an
// element's start tag) and `close` where they are given.
void append_paragraphs(std::string& out, std::string_view text, std::string_view open = {},
                       std::string_view close = {}) {
  size_t start = 0;
  for (;;) {
    size_t end = text.find_first_of("\r\n", start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? end : end - start);
    out += "<text:p>";
    out += open;
    out += inline_text(line);
    out += close;
    out += "</text:p>";
    if (end == std::string_view::npos) break;
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
}

// A link's href: its target, or its place in the workbook ("Sheet!A1" as
// "#Sheet.A1"); a place within a target follows it after a "#".
std::string href_of(const workbook::XlsxHyperlink& link) {
  if (link.target && !link.target->empty()) {
    if (!link.location || link.location->empty()) return *link.target;
    return *link.target + "#" + *link.location;
  }
  const std::string location = link.location.value_or("");
  std::string out = "#";
  bool quoted = false;
  size_t bang = std::string_view::npos;
  for (size_t i = 0; i < location.size(); ++i) {
    if (location[i] == '\'') quoted = !quoted;
    if (location[i] == '!' && !quoted) bang = i;
  }
  out += location.substr(0, bang);
  if (bang != std::string_view::npos) {
    out += '.';
    out += location.substr(bang + 1);
  }
  return out;
}

// The text of a linked cell: each paragraph's content inside the link.
void append_linked_paragraphs(std::string& out, std::string_view text,
                              const workbook::XlsxHyperlink& link) {
  std::string open = "<text:a xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:type=\"simple\"";
  open += " xlink:href=\"";
  append_xml(open, href_of(link));
  open += '"';
  if (link.tooltip) {
    open += " office:title=\"";
    append_xml(open, *link.tooltip);
    open += '"';
  }
  open += '>';
  append_paragraphs(out, text, open, "</text:a>");
}

// The rest of a cell element: its note, if any, then its text as its
// paragraphs.
// A cell's note as its annotation: who wrote it and when, where the model
// knows, then its paragraphs.
// A kept box (its place, size and styles, as attributes) goes on it as read,
// with the namespaces it needs bound on it.
void append_annotation(std::string& out, const workbook::XlsxCellStyle& style,
                       std::string_view box = {}) {
  // A note shown at all times says so; a hidden one is the annotation's own default.
  out += "<office:annotation";
  if (!box.empty()) {
    out +=
        " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
        " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\"";
    out += box;
  }
  out += style.note_shown.value_or(false) ? " office:display=\"true\">" : ">";
  constexpr std::string_view kDc = " xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
  if (style.note_author && !style.note_author->empty()) {
    out += "<dc:creator";
    out += kDc;
    xml::append_escaped(out, *style.note_author);
    out += "</dc:creator>";
  }
  if (style.note_date && !style.note_date->empty()) {
    out += "<dc:date";
    out += kDc;
    xml::append_escaped(out, *style.note_date);
    out += "</dc:date>";
  }
  append_paragraphs(out, *style.note);
  out += "</office:annotation>";
}

void append_text_and_end(std::string& out, std::string_view text,
                         const workbook::XlsxCellStyle& style,
                         const workbook::XlsxHyperlink* link = nullptr, std::string_view box = {}) {
  const std::optional<std::string>& note = style.note;
  if (link) {
    out += '>';
    if (note) append_annotation(out, style, box);
    append_linked_paragraphs(out, text, *link);
    out += "</table:table-cell>\n";
    return;
  }
  if (note) {
    out += '>';
    append_annotation(out, style, box);
  } else if (plain_text(text)) {
    out += "><text:p>";
    out += text;
    out += "</text:p></table:table-cell>\n";
    return;
  } else {
    out += '>';
  }
  if (plain_text(text)) {
    out += "<text:p>";
    out += text;
    out += "</text:p>";
  } else {
    append_paragraphs(out, text);
  }
  out += "</table:table-cell>\n";
}

bool is_blank(std::string_view s) {
  if (s.empty()) return true;
  const auto edge = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || (c & 0x80);
  };
  return edge(s.front()) && trim_white_space(s).empty();
}

void append_number(std::string& out, double x) { out += format_f64(x); }

// A serial's time of day, or a span of days, as an ODF duration.
std::string duration_text(double days) {
  const bool negative = days < 0;
  const auto millis = static_cast<int64_t>(std::llround(std::fabs(days) * 86'400'000.0));
  std::string out = negative ? "-PT" : "PT";
  const int64_t h = millis / 3'600'000, m = millis / 60'000 % 60, sec = millis / 1000 % 60,
                ms = millis % 1000;
  auto two = [](int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  out += std::to_string(h) + "H" + two(m) + "M" + two(sec);
  if (ms) {
    std::string frac = std::to_string(ms);
    frac.insert(0, 3 - frac.size(), '0');
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "S";
}

// The value type and value attributes of a number in its format's type;
// the displayed text stays the model's.
void append_number_value(std::string& out, double x, Format format) {
  if (format == Format::kDate || format == Format::kDateTime) {
    // A date that holds a time of day keeps it, whatever its format shows.
    const bool time = format == Format::kDateTime || x != std::floor(x);
    if (auto iso = workbook::serial_to_iso_date_time(x, time)) {
      out += " office:value-type=\"date\" office:date-value=\"";
      out += *iso;
      out += '"';
      return;
    }
  } else if (format == Format::kTime) {
    out += " office:value-type=\"time\" office:time-value=\"";
    out += duration_text(x);
    out += '"';
    return;
  } else if (format == Format::kPercent) {
    out += " office:value-type=\"percentage\" office:value=\"";
    append_number(out, x);
    out += '"';
    return;
  } else if (format == Format::kCurrency) {
    out += " office:value-type=\"currency\" office:currency=\"EUR\" office:value=\"";
    append_number(out, x);
    out += '"';
    return;
  }
  out += " office:value-type=\"float\" office:value=\"";
  append_number(out, x);
  out += '"';
}

// The number styles of the format codes the cells' styles hold: each code,
// bold or not, has a data style and a cell style of the content's automatic
// styles. Workbooks whose styles hold no code have none. A style that shows
// more than bold and a number format has a cell style of its own (ce_lookN),
// one for each combination of what it shows, named in the order the cells
// first show them.
struct CodeStyles {
  std::map<std::pair<bool, std::string>, std::string, std::less<>> names;  // -> cell style
  std::string xml;                                     // the styles, each on its line
  const OdsKeptStyles* kept = nullptr;                 // the foreign styles cells still show
  std::unordered_map<const void*, std::string> looks;  // style identity -> cell style
  std::set<std::string> fonts;                         // the faces the looks name
};

const std::string* code_style_of(const CodeStyles& codes, const workbook::XlsxCellStyle& style) {
  if (codes.names.empty() || !style.format_code || !calc::format_code_stands(style)) return nullptr;
  auto it = codes.names.find(std::pair<bool, std::string>(style.bold, *style.format_code));
  return it == codes.names.end() ? nullptr : &it->second;
}

// The number of the data style ("N_code" + number) of a code, written with
// its cell style the first time; none for a code no number style shows.
std::optional<std::string> add_code_style(CodeStyles& out, const workbook::XlsxCellStyle& style) {
  std::pair<bool, std::string> key(style.bold, *style.format_code);
  if (auto it = out.names.find(key); it != out.names.end())
    return it->second.substr(it->second.rfind("code") + 4);
  const std::string n = std::to_string(out.names.size() + 1);
  auto elements = ods_number_style_elements("N_code" + n, *style.format_code);
  if (!elements) return std::nullopt;
  std::string name = (style.bold ? "ce_bold_code" : "ce_code") + n;
  out.xml += *elements;
  out.xml += "    <style:style style:name=\"" + name + "\" style:family=\"table-cell\" ";
  if (style.bold) out.xml += "style:parent-style-name=\"ce_bold\" ";
  out.xml += "style:data-style-name=\"N_code" + n + "\"/>\n";
  out.names.emplace(std::move(key), std::move(name));
  return n;
}

CodeStyles code_styles_of(const std::vector<workbook::XlsxSheet>& sheets,
                          const OdsKeptStyles* kept) {
  CodeStyles out;
  out.kept = kept;
  std::set<const void*> seen;
  std::map<std::string, std::string, std::less<>> look_names;  // element -> its name
  const void* last = nullptr;  // cells in a run mostly share their style
  for (const auto& sheet : sheets) {
    for (const auto& [_, cell] : sheet.cells) {
      if (cell.style.identity() == last) continue;
      last = cell.style.identity();
      if (cell.style.is_default() || !seen.insert(last).second) continue;
      const workbook::XlsxCellStyle& style = cell.style.get();
      if (kept && kept->of(cell.style)) continue;  // its kept style shows the code
      const bool code = style.format_code && calc::format_code_stands(style);
      if (!ods_has_look(style)) {
        if (code) add_code_style(out, style);
        continue;
      }
      std::string data;
      if (code) {
        if (auto n = add_code_style(out, style)) data = "N_code" + *n;
      }
      if (data.empty()) {
        if (auto keyword = ods_format_keyword(static_cast<OdsFormat>(format_of(style))))
          data = "N_" + *keyword;
      }
      std::string element = "style:family=\"table-cell\"";
      if (!data.empty()) element += " style:data-style-name=\"" + data + '"';
      element += '>';
      element += ods_look_properties_xml(style);
      if (style.font && !trim_white_space(*style.font).empty()) out.fonts.insert(*style.font);
      auto [at, added] = look_names.try_emplace(std::move(element));
      if (added) {
        at->second = "ce_look" + std::to_string(look_names.size());
        out.xml +=
            "    <style:style style:name=\"" + at->second + "\" " + at->first + "</style:style>\n";
      }
      out.looks.emplace(last, at->second);
    }
  }
  return out;
}

// A text cell's kept paragraphs (rich text) and the text they show.
struct RichText {
  std::string_view shown;
  std::string_view paragraphs;
};

// A note's kept box and the note text and author it was read with.
struct NoteBox {
  std::string_view box;
  std::string_view note;
  std::string_view author;
};

void append_cell(std::string& out, const XlsxCell& cell, const CodeStyles& codes,
                 std::string_view spans = {}, const workbook::XlsxHyperlink* link = nullptr,
                 const RichText* rich = nullptr, const NoteBox* kept_box = nullptr) {
  out += "          <table:table-cell";
  out += spans;
  const workbook::XlsxCellStyle& style = cell.style.get();
  // The box stays while the note is as read: an edited note is placed anew.
  const std::string_view box = kept_box && style.note && *style.note == kept_box->note &&
                                       style.note_author.value_or(std::string()) == kept_box->author
                                   ? kept_box->box
                                   : std::string_view();
  const Format format = format_of(style);
  const std::string* code_style = codes.kept ? codes.kept->of(cell.style) : nullptr;
  if (!code_style && !codes.looks.empty()) {
    auto it = codes.looks.find(cell.style.identity());
    if (it != codes.looks.end()) code_style = &it->second;
  }
  if (!code_style) code_style = code_style_of(codes, style);
  const std::string_view style_name =
      code_style ? std::string_view(*code_style)
                 : kStyleNames[style.bold ? 1 : 0][static_cast<size_t>(format)];
  if (!style_name.empty()) {
    out += " table:style-name=\"";
    out += style_name;
    out += '"';
  }
  const std::optional<std::string> formula = formula_of(cell);
  if (formula) {
    out += " table:formula=\"";
    append_xml(out, *formula);
    out += '"';
  }
  const bool has_number = cell.numeric && std::isfinite(*cell.numeric);
  // A typed text is a text and TRUE or FALSE a truth value, whatever else
  // the cell holds; a formula's truth value shows as one without a number.
  // A formula's text result is a text, whatever it reads as.
  const bool text_result = formula && cell.numeric.is_text();
  std::optional<bool> truth;
  if (formula) {
    if (!has_number && !text_result && (cell.display == "TRUE" || cell.display == "FALSE"))
      truth = cell.display == "TRUE";
  } else if (!has_number && !workbook::raw_is_typed_text(cell.raw)) {
    truth = workbook::raw_truth_value(cell.raw);
  }
  // A formula's error shows the spreadsheet's code, marked as an error the
  // way LibreOffice marks its own, never the engine's message; so does an
  // error held as a value.
  // A formula's text result is a text, whatever it reads as.
  if (!has_number && !truth && !text_result) {
    std::optional<std::string_view> code;
    if (formula) {
      code = calc::error_code_of_display(cell.display);
    } else if (cell.raw.starts_with('#')) {
      code = calc::error_code_of_display(cell.raw);
      if (code && *code != cell.raw) code.reset();
    }
    if (code) {
      out += " office:value-type=\"string\" calcext:value-type=\"error\"";
      append_text_and_end(out, *code, style, link, box);
      return;
    }
  }
  if (truth) {
    out += *truth ? " office:value-type=\"boolean\" office:boolean-value=\"true\""
                  : " office:value-type=\"boolean\" office:boolean-value=\"false\"";
    append_text_and_end(out, *truth ? "TRUE" : "FALSE", style, link, box);
    return;
  }
  if (has_number && (formula || !workbook::raw_is_typed_text(cell.raw))) {
    append_number_value(out, *cell.numeric, format);
    const std::string_view shown = cell.display;
    if (is_blank(shown))
      append_text_and_end(out, format_f64(*cell.numeric), style, link, box);
    else
      append_text_and_end(out, shown, style, link, box);
  } else if (!formula && !link && style.note && cell.raw.empty()) {
    // A note on an empty cell: the cell stays empty (no text of no
    // characters), as the other programs write it.
    out += '>';
    append_annotation(out, style, box);
    out += "</table:table-cell>\n";
  } else {
    out += " office:value-type=\"string\"";
    const std::string_view text =
        formula ? std::string_view(cell.display) : workbook::text_of_raw(cell.raw);
    if (rich && !formula && !link && text == rich->shown) {
      // Its runs as the file wrote them, while it shows what they showed.
      out += '>';
      if (style.note) append_annotation(out, style, box);
      out += rich->paragraphs;
      out += "</table:table-cell>\n";
      return;
    }
    append_text_and_end(out, text, style, link, box);
  }
}

struct Placed {
  uint64_t row;
  uint64_t col;
  const XlsxCell* cell;
};

// A sheet's cells in row order with the grid they span. Where the store
// already holds them in that order under their own keys (as a read leaves
// them), it is walked as it is, in place or taken out of the store; else they
// are listed and sorted.
struct PlacedSheet {
  uint64_t rows = 1;
  uint64_t cols = 1;
  bool in_order = false;
  const workbook::XlsxCellMap* store = nullptr;  // in order, walked in place
  workbook::XlsxCellMap::Chunks taken;           // in order, taken out of the store
  std::vector<size_t> chunk_starts;              // in order: the first cell's index in each chunk
  std::vector<Placed> placed;                    // else
  size_t count = 0;

  size_t size() const { return count; }
  std::span<const workbook::XlsxCellMap::value_type> chunk(size_t c) const {
    return store ? store->chunk(c) : taken[c];
  }
  // One past the index of chunk c's last cell.
  size_t chunk_end(size_t c) const {
    return c + 1 < chunk_starts.size() ? chunk_starts[c + 1] : count;
  }
};

// The placed cells one after another, from any index.
class PlacedCursor {
 public:
  explicit PlacedCursor(const PlacedSheet& sheet) : sheet_(sheet) {}
  Placed at(size_t i) {
    if (!sheet_.in_order) return sheet_.placed[i];
    const auto& starts = sheet_.chunk_starts;
    if (!(chunk_ < starts.size() && starts[chunk_] <= i && i < sheet_.chunk_end(chunk_))) {
      chunk_ =
          static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), i) - starts.begin()) -
          1;
    }
    const auto& [key, cell] = sheet_.chunk(chunk_)[i - starts[chunk_]];
    const auto at = workbook::canonical_cell_coords(key);  // every key was found canonical
    return {at->row, at->col, &cell};
  }

 private:
  const PlacedSheet& sheet_;
  size_t chunk_ = 0;
};

PlacedSheet place_cells(const workbook::XlsxSheet& sheet) {
  PlacedSheet out;
  bool in_order = true;
  std::optional<workbook::CellCoords> last;
  for (const auto& entry : sheet.cells) {
    const auto at = workbook::canonical_cell_coords(entry.first);
    if (!at || (last && (at->row < last->row || (at->row == last->row && at->col <= last->col)))) {
      in_order = false;
      break;
    }
    out.rows = std::max(out.rows, at->row + 1);
    out.cols = std::max(out.cols, at->col + 1);
    last = at;
  }
  if (in_order) {
    out.in_order = true;
    out.store = &sheet.cells;
    out.count = sheet.cells.size();
    size_t start = 0;
    for (size_t c = 0; c < sheet.cells.chunk_count(); ++c) {
      out.chunk_starts.push_back(start);
      start += sheet.cells.chunk(c).size();
    }
    return out;
  }
  out.rows = out.cols = 1;
  out.placed.reserve(sheet.cells.size());
  for (const auto& [key, cell] : sheet.cells) {
    // Only the canonical key is the cell's own; another spelling widens the
    // grid but is written empty.
    auto at = workbook::canonical_cell_coords(key);
    const bool own = at.has_value();
    if (!at) at = workbook::cell_ref_to_coords(key);
    if (!at) continue;
    out.rows = std::max(out.rows, at->row + 1);
    out.cols = std::max(out.cols, at->col + 1);
    if (own) out.placed.push_back({at->row, at->col, &cell});
  }
  auto before = [](const Placed& a, const Placed& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
  };
  if (!std::is_sorted(out.placed.begin(), out.placed.end(), before)) {
    std::sort(out.placed.begin(), out.placed.end(), before);
  }
  out.count = out.placed.size();
  return out;
}

// The same, the cells of a store in order taken out of it.
PlacedSheet take_cells(workbook::XlsxSheet& sheet) {
  PlacedSheet out = place_cells(sheet);
  if (out.store) {
    out.taken = sheet.cells.take_chunks();
    out.store = nullptr;
  }
  return out;
}

// The rows or columns a sheet prints on every page, zero-based and inclusive.
struct TitleSpan {
  uint64_t first = 0, last = 0;
};

// "1:3" (one-based rows) or "A:B" (columns) as a span within the grid's
// bounds; none for anything else.
std::optional<TitleSpan> title_span(const std::optional<std::string>& text, bool rows) {
  if (!text) return std::nullopt;
  const std::string_view t = trim_white_space(*text);
  const size_t colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto index = [&](std::string_view part) -> std::optional<uint64_t> {
    part = trim_white_space(part);
    if (part.empty()) return std::nullopt;
    const std::string ref = rows ? "A" + std::string(part) : std::string(part) + "1";
    auto at = workbook::cell_ref_to_coords(ref);
    if (!at) return std::nullopt;
    return rows ? at->row : at->col;
  };
  auto first = index(t.substr(0, colon)), last = index(t.substr(colon + 1));
  if (!first || !last || *first > *last) return std::nullopt;
  if (*last >= (rows ? kMaxOdsRows : kMaxOdsColumns)) return std::nullopt;
  return TitleSpan{*first, *last};
}

std::optional<TitleSpan> title_rows_of(const workbook::XlsxSheet& sheet) {
  return sheet.print ? title_span(sheet.print->title_rows, true) : std::nullopt;
}

std::optional<TitleSpan> title_cols_of(const workbook::XlsxSheet& sheet) {
  return sheet.print ? title_span(sheet.print->title_cols, false) : std::nullopt;
}

// Whether a sheet is printed on a page style of its own (mp_N, its layout
// pm_N, in the styles part).
bool has_page_style(const workbook::XlsxSheet& sheet) {
  return (sheet.print && ods_has_page_style(*sheet.print)) || ods_kept_scale_pages(sheet);
}

// A sheet's table style: the sheet hidden, its tab coloured or printed on a
// page style of its own; none for a sheet that shows as any does.
bool has_table_style(const workbook::XlsxSheet& sheet) {
  return sheet.hidden.value_or(false) || sheet.tab_color || has_page_style(sheet);
}

std::string column_style(uint32_t px) { return ods_column_style(px); }
std::string row_style(uint32_t pt) { return ods_row_style(pt); }

// The column and row styles of every size the sheets give: the length the
// file wrote for the size while it still rounds to it, else ours.
std::string size_styles_of(const std::vector<workbook::XlsxSheet>& sheets, const KeptForm* kept) {
  std::set<uint32_t> widths, heights;
  for (const workbook::XlsxSheet& sheet : sheets) {
    for (const auto& [col, px] : sheet.col_widths) widths.insert(px);
    for (const auto& [row, pt] : sheet.row_heights) heights.insert(pt);
  }
  auto length = [&](uint32_t size, bool row) {
    const std::string name = row ? row_style(size) : column_style(size);
    auto it = kept ? kept->xml.find(std::string(kOdsSizePrefix) + name)
                   : std::map<std::string, std::string, std::less<>>::const_iterator();
    if (kept && it != kept->xml.end()) {
      const std::string* text = &it->second;
      const auto cm = centimetres_of(*text);
      const double per_cm = row ? 72.0 / 2.54 : 96.0 / 2.54;
      if (cm && *cm >= 0 && *cm < 1e4 && std::lround(*cm * per_cm) == static_cast<long>(size))
        return *text;
    }
    return ods_size_length(size, row);
  };
  std::string out;
  for (uint32_t px : widths) {
    out += "    <style:style style:name=\"" + column_style(px) +
           "\" style:family=\"table-column\"><style:table-column-properties "
           "style:column-width=\"";
    append_xml(out, length(px, false));
    out += "\"/></style:style>\n";
  }
  for (uint32_t pt : heights) {
    out += "    <style:style style:name=\"" + row_style(pt) +
           "\" style:family=\"table-row\"><style:table-row-properties style:row-height=\"";
    append_xml(out, length(pt, true));
    out += "\" style:use-optimal-row-height=\"false\"/></style:style>\n";
  }
  return out;
}

std::string table_styles_of(const std::vector<workbook::XlsxSheet>& sheets, const KeptForm* kept) {
  std::string out = size_styles_of(sheets, kept);
  for (size_t i = 0; i < sheets.size(); ++i) {
    const workbook::XlsxSheet& sheet = sheets[i];
    if (!has_table_style(sheet)) continue;
    out +=
        "    <style:style style:name=\"ta_" + std::to_string(i + 1) + "\" style:family=\"table\"";
    if (has_page_style(sheet)) out += " style:master-page-name=\"mp_" + std::to_string(i + 1) + '"';
    out += "><style:table-properties";
    out += sheet.hidden.value_or(false) ? " table:display=\"false\"" : " table:display=\"true\"";
    if (sheet.tab_color) {
      out += " table:tab-color=\"";
      append_xml(out, *sheet.tab_color);
      out += '"';
    }
    out += "/></style:style>\n";
  }
  return out;
}

// A kept piece of the sheet on a line of its own, when it is written back.
void append_kept_piece(std::string& out, const workbook::XlsxSheet& sheet, std::string_view name) {
  if (!sheet.kept) return;
  if (const std::string* piece = ods_kept_piece(sheet, name)) {
    out += "        ";
    out += *piece;
    out += '\n';
  }
}

// A run of `n` columns, hidden or not, of a width of their own or none.
void append_columns(std::string& out, uint64_t n, bool hidden,
                    std::optional<uint32_t> width = std::nullopt) {
  if (n == 0) return;
  out += "        <table:table-column";
  if (width) out += " table:style-name=\"" + column_style(*width) + '"';
  append_repeat(out, "table:number-columns-repeated", n);
  if (hidden) out += " table:visibility=\"collapse\"";
  out += "/>\n";
}

// The columns [from, to) in runs of one width, or none, and of shown or
// hidden ones.
void append_column_runs(std::string& out, uint64_t from, uint64_t to,
                        const workbook::XlsxSheet& sheet) {
  auto width_of = [&](uint64_t col) -> std::optional<uint32_t> {
    auto it = sheet.col_widths.find(col);
    if (it == sheet.col_widths.end()) return std::nullopt;
    return it->second;
  };
  auto hidden = [&](uint64_t col) {
    return std::binary_search(sheet.hidden_cols.begin(), sheet.hidden_cols.end(), col);
  };
  for (uint64_t col = from; col < to;) {
    const auto width = width_of(col);
    const bool is_hidden = hidden(col);
    uint64_t end = col + 1;
    if (!width && !is_hidden) {
      // Up to the next column of a width or hidden.
      auto w = sheet.col_widths.lower_bound(col);
      auto h = std::lower_bound(sheet.hidden_cols.begin(), sheet.hidden_cols.end(), col);
      end = to;
      if (w != sheet.col_widths.end()) end = std::min(end, w->first);
      if (h != sheet.hidden_cols.end()) end = std::min(end, *h);
    } else {
      while (end < to && width_of(end) == width && hidden(end) == is_hidden) ++end;
    }
    append_columns(out, end - col, is_hidden, width);
    col = end;
  }
}

// The sheet's drawn objects: its kept ones, then the frames of its charts
// (`charts`), all in one table:shapes on a line of its own.
void append_shapes(std::string& out, const workbook::XlsxSheet& sheet, std::string_view charts) {
  if (charts.empty()) {
    append_kept_piece(out, sheet, kOdsShapes);
    return;
  }
  const std::string* kept = sheet.kept ? ods_kept_piece(sheet, kOdsShapes) : nullptr;
  out += "        ";
  if (!kept) {
    out += "<table:shapes>";
    out += charts;
    out += "</table:shapes>\n";
    return;
  }
  std::string_view piece = *kept;
  if (piece.ends_with("/>")) {
    // An empty element: its start tag opened, then its end tag by its name.
    const size_t end = piece.find_first_of(" \t\r\n/>", 1);
    out += piece.substr(0, piece.size() - 2);
    out += '>';
    out += charts;
    out += "</";
    out += piece.substr(1, end - 1);
    out += '>';
  } else {
    const size_t close = piece.rfind("</");
    out += piece.substr(0, close);
    out += charts;
    out += piece.substr(close);
  }
  out += '\n';
}

void append_table_start(std::string& out, const workbook::XlsxSheet& sheet, size_t index,
                        uint64_t cols, const OdsKeptStyles* kept_styles) {
  out += "      <table:table table:name=\"";
  append_xml(out, sheet.name);
  out += '"';
  if (has_table_style(sheet)) out += " table:style-name=\"ta_" + std::to_string(index + 1) + '"';
  if (sheet.print && sheet.print->print_area) {
    if (auto range = workbook::parse_cell_range(*sheet.print->print_area)) {
      const std::string name = ods_reference_sheet(sheet.name);
      out += " table:print-ranges=\"";
      append_xml(
          out, name + "." + workbook::coords_to_cell_ref(range->first.row, range->first.col) + ":" +
                   name + "." + workbook::coords_to_cell_ref(range->last.row, range->last.col));
      out += '"';
    }
  }
  const bool is_protected = sheet.protection.value_or(false);
  if (is_protected) {
    out += " table:protected=\"true\"";
    // The password the file checked the protection with.
    if (const std::string* key = kept_xml(sheet.kept, kOdsProtectionKey)) out += *key;
  }
  out += ">\n";
  append_kept_piece(out, sheet, kOdsTableProtection);
  append_shapes(out, sheet,
                kept_styles && index < kept_styles->chart_frames.size()
                    ? std::string_view(kept_styles->chart_frames[index])
                    : std::string_view());
  const auto titles = title_cols_of(sheet);
  if (!titles && sheet.col_widths.empty() && sheet.hidden_cols.empty()) {
    out += "        <table:table-column table:number-columns-repeated=\"" + std::to_string(cols) +
           "\"/>\n";
    return;
  }
  if (!titles) {
    append_column_runs(out, 0, cols, sheet);
    return;
  }
  // The columns printed on every page are the header columns.
  append_column_runs(out, 0, std::min(titles->first, cols), sheet);
  out += "        <table:table-header-columns>\n";
  append_column_runs(out, titles->first, std::min(titles->last + 1, cols), sheet);
  out += "        </table:table-header-columns>\n";
  append_column_runs(out, std::min(titles->last + 1, cols), cols, sheet);
}

// The rows of a run from row `first` (zero-based) on, hidden or not, of a
// height of their own or none.
void append_row_start(std::string& out, uint64_t n, bool hidden,
                      std::optional<uint32_t> height = std::nullopt) {
  out += "        <table:table-row";
  if (height) out += " table:style-name=\"" + row_style(*height) + '"';
  append_repeat(out, "table:number-rows-repeated", n);
  if (hidden) out += " table:visibility=\"collapse\"";
  out += ">\n";
}

// Whether the zero-based row is among the sheet's hidden rows (one-based,
// rising).
bool row_hidden(const std::vector<uint64_t>& hidden, uint64_t row) {
  return !hidden.empty() && std::binary_search(hidden.begin(), hidden.end(), row + 1);
}

void append_empty_run(std::string& out, uint64_t first, uint64_t n, uint64_t cols,
                      const std::vector<uint64_t>& hidden) {
  if (n == 0) return;
  if (hidden.empty()) {
    append_row_start(out, n, false);
    append_empty_cells(out, cols);
    out += "        </table:table-row>\n";
    return;
  }
  // Runs of shown and hidden rows.
  const uint64_t end = first + n;
  auto it = std::lower_bound(hidden.begin(), hidden.end(), first + 1);
  uint64_t row = first;
  while (row < end) {
    while (it != hidden.end() && *it < row + 1) ++it;  // repeated numbers
    const bool is_hidden = it != hidden.end() && *it == row + 1;
    uint64_t run_end = row + 1;
    if (is_hidden) {
      ++it;
      while (run_end < end && it != hidden.end() && *it == run_end + 1) {
        ++it;
        ++run_end;
      }
    } else {
      run_end = it == hidden.end() ? end : std::min(end, *it - 1);
    }
    append_row_start(out, run_end - row, is_hidden);
    append_empty_cells(out, cols);
    out += "        </table:table-row>\n";
    row = run_end;
  }
}

// A merged range of a sheet, its corners zero-based.
struct Merge {
  uint64_t first_row, first_col, last_row, last_col;
};

// What a sheet's rows show beyond their cells: hidden rows and merged
// ranges (by their first row; one that overlaps another before it, names
// one cell or lies outside the grid is left out).
struct RowMarks {
  const std::vector<uint64_t>* hidden = nullptr;
  const workbook::XlsxSizeMap* heights = nullptr;  // by one-based row number
  std::optional<uint32_t> height_of(uint64_t row) const {
    if (heights->empty()) return std::nullopt;
    auto it = heights->find(row + 1);
    if (it == heights->end()) return std::nullopt;
    return it->second;
  }
  // The rows printed atop every page, written as the header rows.
  std::optional<TitleSpan> titles;
  // The kept groups of rows, outer ones first (zero-based rows).
  struct RowGroup {
    uint64_t first, last;
    bool collapsed;
  };
  std::vector<RowGroup> groups;
  bool marked() const { return titles || !groups.empty() || !checks.empty(); }
  std::vector<Merge> merges;
  // The sheet's links by the cell they are on (row, column).
  std::map<std::pair<uint64_t, uint64_t>, const workbook::XlsxHyperlink*> links;
  const workbook::XlsxHyperlink* link_at(uint64_t row, uint64_t col) const {
    if (links.empty()) return nullptr;
    auto it = links.find({row, col});
    return it == links.end() ? nullptr : it->second;
  }
  // The matrix attributes of the cells holding array formulas, which name
  // the size of the range each fills.
  std::map<std::pair<uint64_t, uint64_t>, std::string> matrices;
  std::string_view matrix_at(uint64_t row, uint64_t col) const {
    if (matrices.empty()) return {};
    auto it = matrices.find({row, col});
    return it == matrices.end() ? std::string_view() : std::string_view(it->second);
  }
  // The kept rich text of the sheet's cells, by (row, column).
  std::map<std::pair<uint64_t, uint64_t>, RichText> rich;
  const RichText* rich_at(uint64_t row, uint64_t col) const {
    if (rich.empty()) return nullptr;
    auto it = rich.find({row, col});
    return it == rich.end() ? nullptr : &it->second;
  }
  // The kept boxes of the sheet's notes, by (row, column).
  std::map<std::pair<uint64_t, uint64_t>, NoteBox> note_boxes;
  const NoteBox* note_box_at(uint64_t row, uint64_t col) const {
    if (note_boxes.empty()) return nullptr;
    auto it = note_boxes.find({row, col});
    return it == note_boxes.end() ? nullptr : &it->second;
  }
  // The ranges of the sheet's validations, each with the attribute that
  // names its validation on a cell; the first that holds a cell is its own.
  struct Check {
    uint64_t first_row, last_row, first_col, last_col;
    std::string attribute;
    bool holds(uint64_t row, uint64_t col) const {
      return first_row <= row && row <= last_row && first_col <= col && col <= last_col;
    }
  };
  std::vector<Check> checks;
  const Check* check_at(uint64_t row, uint64_t col) const {
    for (const Check& c : checks) {
      if (c.holds(row, col)) return &c;
    }
    return nullptr;
  }
  // What a cell's tag carries beyond its value: its matrix and validation.
  std::string_view cell_marks(uint64_t row, uint64_t col, std::string& buffer) const {
    const std::string_view matrix = matrix_at(row, col);
    if (checks.empty()) return matrix;
    const Check* check = check_at(row, col);
    if (!check) return matrix;
    buffer.assign(matrix);
    buffer += check->attribute;
    return buffer;
  }
};

// n cells without content from column `from` of `row`, those a validation
// holds naming it.
void append_blank(std::string& out, const RowMarks& marks, uint64_t row, uint64_t from,
                  uint64_t n) {
  if (marks.checks.empty()) {
    append_empty_cells(out, n);
    return;
  }
  const uint64_t end = from + n;
  for (uint64_t col = from; col < end;) {
    const RowMarks::Check* check = marks.check_at(row, col);
    uint64_t stop = end;
    if (check) {
      stop = std::min(end, check->last_col + 1);
      // A range before it in the list takes the cells it shares.
      for (const RowMarks::Check& c : marks.checks) {
        if (&c == check) break;
        if (c.first_row <= row && row <= c.last_row && c.first_col > col)
          stop = std::min(stop, c.first_col);
      }
      out += "          <table:table-cell";
      append_repeat(out, "table:number-columns-repeated", stop - col);
      out += check->attribute;
      out += "/>\n";
    } else {
      for (const RowMarks::Check& c : marks.checks) {
        if (c.first_row <= row && row <= c.last_row && c.first_col > col)
          stop = std::min(stop, c.first_col);
      }
      append_empty_cells(out, stop - col);
    }
    col = stop;
  }
}

// Whether a validation holds a cell of one of the rows [first, first + n).
bool rows_checked(const RowMarks& marks, uint64_t first, uint64_t n) {
  for (const RowMarks::Check& c : marks.checks) {
    if (c.first_row < first + n && first <= c.last_row) return true;
  }
  return false;
}

// Empty rows [first, first + n) that validations hold cells of, the same
// ranges crossing each: in runs of one height and visibility.
void append_checked_rows(std::string& out, uint64_t first, uint64_t n, uint64_t cols,
                         const RowMarks& marks) {
  const uint64_t end = first + n;
  for (uint64_t row = first; row < end;) {
    const bool hidden = row_hidden(*marks.hidden, row);
    const std::optional<uint32_t> height = marks.height_of(row);
    uint64_t stop = row + 1;
    if (marks.heights->empty() && marks.hidden->empty()) {
      stop = end;
    } else {
      while (stop < end && row_hidden(*marks.hidden, stop) == hidden &&
             marks.height_of(stop) == height)
        ++stop;
    }
    append_row_start(out, stop - row, hidden, height);
    append_blank(out, marks, row, 0, cols);
    out += "        </table:table-row>\n";
    row = stop;
  }
}

// The anchors of a sheet's array formulas, held by a cell with a formula.
void add_matrices(RowMarks& marks, const workbook::XlsxSheet& sheet) {
  for (const auto& [anchor, ref] : sheet.array_formulas) {
    const auto at = workbook::cell_ref_to_coords(anchor);
    const auto rect = calc::array_formula_range(ref);
    if (!at || !rect || !(rect->first == *at) || rect->last.row < at->row ||
        rect->last.col < at->col)
      continue;
    const auto cell = sheet.cells.find(anchor);
    if (cell == sheet.cells.end() || !cell->second.formula) continue;
    marks.matrices.emplace(std::pair(at->row, at->col),
                           " table:number-matrix-columns-spanned=\"" +
                               std::to_string(rect->last.col - at->col + 1) +
                               "\" table:number-matrix-rows-spanned=\"" +
                               std::to_string(rect->last.row - at->row + 1) + '"');
  }
}

// The cells a sheet's links are on; a link over a range is on each of its
// cells, up to a bound, and the first link on a cell is its own.
void add_links(RowMarks& marks, const workbook::XlsxSheet& sheet) {
  constexpr uint64_t kMaxLinkedCells = 1 << 16;
  for (const auto& link : sheet.hyperlinks) {
    if (!link.target && !link.location) continue;
    auto range = workbook::parse_cell_range(link.ref);
    if (!range) {
      auto at = workbook::cell_ref_to_coords(link.ref);
      if (!at) continue;
      range = workbook::CellRange{*at, *at};
    }
    for (uint64_t r = range->first.row; r <= range->last.row; ++r) {
      for (uint64_t c = range->first.col; c <= range->last.col; ++c) {
        if (marks.links.size() >= kMaxLinkedCells) return;
        marks.links.emplace(std::pair(r, c), &link);
      }
    }
  }
}

// The groups of a sheet's grouped rows: at each level, each run of rows of
// that level or deeper; one whose rows are all hidden is shown collapsed.
std::vector<RowMarks::RowGroup> groups_of_levels(const workbook::XlsxSheet& sheet) {
  std::vector<RowMarks::RowGroup> out;
  auto hidden = [&](uint64_t number) {
    return std::binary_search(sheet.hidden_rows.begin(), sheet.hidden_rows.end(), number);
  };
  for (uint32_t level = 1; level <= 7; ++level) {
    std::optional<RowMarks::RowGroup> run;
    uint64_t previous = 0;
    auto close = [&] {
      if (run) out.push_back(*run);
      run.reset();
    };
    for (const auto& [number, depth] : sheet.row_outline_levels) {
      if (number == 0 || number > kMaxOdsRows) continue;
      if (depth < level || (run && number != previous + 1)) close();
      if (depth >= level) {
        if (!run) run = RowMarks::RowGroup{number - 1, number - 1, true};
        run->last = number - 1;
        run->collapsed = run->collapsed && hidden(number);
      }
      previous = number;
    }
    close();
  }
  // Outer groups first: by first row, the longer first.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.last > b.last;
  });
  return out;
}

// The sheet's groups of rows: the kept ones while its kept form holds and
// they give the sheet's grouped rows (or it has none), else those of its
// grouped rows; a group the header rows cross is left out, as is one that
// does not nest in the one before it.
void add_row_groups(RowMarks& marks, const workbook::XlsxSheet& sheet) {
  std::vector<RowMarks::RowGroup> groups;
  const std::string* text = kept_xml(sheet.kept, kOdsRowGroups);
  if (text && kept_form_holds(sheet.kept, ods_sheet_modelled(sheet))) {
    for (std::string_view word : split_outside_quotes(*text, ' ')) {
      const bool collapsed = word.ends_with('!');
      if (collapsed) word.remove_suffix(1);
      const size_t colon = word.find(':');
      if (colon == std::string_view::npos) continue;
      const auto first = parse_u64(word.substr(0, colon));
      const auto last = parse_u64(word.substr(colon + 1));
      if (!first || !last || *first == 0 || *last < *first || *last > kMaxOdsRows) continue;
      groups.push_back({*first - 1, *last - 1, collapsed});
    }
  }
  if (!sheet.row_outline_levels.empty() && ods_group_levels(groups) != sheet.row_outline_levels)
    groups = groups_of_levels(sheet);
  std::vector<RowMarks::RowGroup> open;
  for (const RowMarks::RowGroup& g : groups) {
    if (marks.titles && g.first <= marks.titles->last && marks.titles->first <= g.last) continue;
    while (!open.empty() && open.back().last < g.first) open.pop_back();
    if (!open.empty() && g.last > open.back().last) continue;
    open.push_back(g);
    marks.groups.push_back(g);
  }
}

// The workbook's content validations and, by sheet, the name each of its
// rules is written under (empty for one ODS cannot say). A rule read from an
// ODS keeps its name and element while its fields are as read; the others
// are named anew past them.
struct OdsValidations {
  std::string xml;
  std::vector<std::vector<std::string>> names;
};
OdsValidations validations_of(const std::vector<workbook::XlsxSheet>& sheets) {
  OdsValidations out;
  out.names.resize(sheets.size());
  std::map<std::string, std::string, std::less<>> written;  // name -> element
  for (const auto& sheet : sheets) {
    for (const auto& rule : sheet.validations) {
      if (const std::string* name = ods_kept_validation_name(rule)) written.try_emplace(*name);
    }
  }
  size_t next = 0;
  std::string elements;
  for (size_t i = 0; i < sheets.size(); ++i) {
    for (const auto& rule : sheets[i].validations) {
      std::string name;
      std::optional<std::string> element;
      if (const std::string* kept = ods_kept_validation_name(rule)) {
        element = ods_validation_element(rule, sheets[i].name, *kept);
        auto it = written.find(*kept);
        if (it->second.empty() || (element && it->second == *element)) name = *kept;
      }
      if (name.empty()) {
        do {
          name = "va_" + std::to_string(++next);
        } while (written.contains(name));
        element = ods_validation_element(rule, sheets[i].name, name);
      }
      if (!element) {
        out.names[i].emplace_back();
        continue;
      }
      std::string& at = written[name];
      if (at.empty()) {
        at = *element;
        elements += "        " + *element + "\n";
      }
      out.names[i].push_back(std::move(name));
    }
  }
  if (!elements.empty())
    out.xml =
        "      <table:content-validations>\n" + elements + "      </table:content-validations>\n";
  return out;
}

// The ranges of the sheet's rules, named as written, within the grid; past a
// bound the rest are left out.
void add_checks(RowMarks& marks, const workbook::XlsxSheet& sheet,
                const std::vector<std::string>& names) {
  constexpr size_t kMaxChecks = 4096;
  for (size_t r = 0; r < sheet.validations.size() && r < names.size(); ++r) {
    if (names[r].empty()) continue;
    std::string attribute = " table:content-validation-name=\"";
    xml::append_escaped(attribute, names[r]);
    attribute += '"';
    for (std::string_view ref : split_outside_quotes(sheet.validations[r].sqref, ' ')) {
      ref = trim_white_space(ref);
      if (ref.empty()) continue;
      auto range = workbook::parse_cell_range(ref);
      if (!range) {
        auto at = workbook::cell_ref_to_coords(ref);
        if (!at) continue;
        range = workbook::CellRange{*at, *at};
      }
      if (range->last.row < range->first.row || range->last.col < range->first.col ||
          range->first.row >= kMaxOdsRows || range->first.col >= kMaxOdsColumns)
        continue;
      if (marks.checks.size() >= kMaxChecks) return;
      marks.checks.push_back({range->first.row, std::min(range->last.row, kMaxOdsRows - 1),
                              range->first.col, std::min(range->last.col, kMaxOdsColumns - 1),
                              attribute});
    }
  }
}

// Each kept piece of a cell under `prefix`, with the cell's A1 address and
// its (row, column), while the sheet keeps its name.
template <class Each>
void each_kept_cell_piece(const workbook::XlsxSheet& sheet, std::string_view prefix, Each each) {
  const auto& pieces = sheet.kept->xml;
  auto it = pieces.lower_bound(prefix);
  if (it == pieces.end() || !it->first.starts_with(prefix) ||
      !kept_form_holds(sheet.kept, ods_sheet_modelled(sheet)))
    return;
  for (; it != pieces.end() && it->first.starts_with(prefix); ++it) {
    const std::string ref(std::string_view(it->first).substr(prefix.size()));
    if (const auto at = workbook::cell_ref_to_coords(ref))
      each(ref, std::pair(at->row, at->col), it->second);
  }
}

// The sheet's kept rich text, each cell's well-formed paragraphs.
void add_rich_text(RowMarks& marks, const workbook::XlsxSheet& sheet) {
  each_kept_cell_piece(sheet, kOdsRichTextPrefix,
                       [&](const std::string& ref, auto at, const std::string& paragraphs) {
                         const std::string* shown =
                             kept_xml(sheet.kept, std::string(kOdsRichShownPrefix) + ref);
                         if (shown && xml::is_one_element("<k>" + paragraphs + "</k>", "k"))
                           marks.rich.emplace(at, RichText{*shown, paragraphs});
                       });
}

// The sheet's kept boxes of notes, each with the note it was read with.
void add_note_boxes(RowMarks& marks, const workbook::XlsxSheet& sheet) {
  each_kept_cell_piece(
      sheet, kOdsNoteBoxPrefix, [&](const std::string& ref, auto at, const std::string& box) {
        const std::string* note = kept_xml(sheet.kept, std::string(kOdsNoteBoxNotePrefix) + ref);
        const std::string* author =
            kept_xml(sheet.kept, std::string(kOdsNoteBoxAuthorPrefix) + ref);
        // Only attributes go on the annotation, whatever a payload holds.
        if (note && author && xml::is_one_element("<k" + box + "/>", "k"))
          marks.note_boxes.emplace(at, NoteBox{box, *note, *author});
      });
}

RowMarks row_marks_of(const workbook::XlsxSheet& sheet) {
  RowMarks out;
  out.hidden = &sheet.hidden_rows;
  out.heights = &sheet.row_heights;
  out.titles = title_rows_of(sheet);
  if (sheet.kept || !sheet.row_outline_levels.empty()) add_row_groups(out, sheet);
  if (sheet.kept) add_rich_text(out, sheet);
  if (sheet.kept) add_note_boxes(out, sheet);
  if (!sheet.hyperlinks.empty()) add_links(out, sheet);
  if (!sheet.array_formulas.empty()) add_matrices(out, sheet);
  // Ranges a reader gives never overlap: past a few thousand they are not
  // checked against each other.
  constexpr size_t kChecked = 4096;
  for (const std::string& text : sheet.merged_ranges) {
    auto range = workbook::parse_cell_range(text);
    if (!range) continue;
    const Merge m{range->first.row, range->first.col, range->last.row, range->last.col};
    if (m.last_row < m.first_row || m.last_col < m.first_col) continue;
    if (m.first_row == m.last_row && m.first_col == m.last_col) continue;
    if (m.last_row >= kMaxOdsRows || m.last_col >= kMaxOdsColumns) continue;
    bool overlaps = false;
    if (sheet.merged_ranges.size() <= kChecked) {
      for (const Merge& o : out.merges) {
        overlaps = overlaps || (m.first_row <= o.last_row && o.first_row <= m.last_row &&
                                m.first_col <= o.last_col && o.first_col <= m.last_col);
      }
    }
    if (!overlaps) out.merges.push_back(m);
  }
  std::stable_sort(out.merges.begin(), out.merges.end(),
                   [](const Merge& a, const Merge& b) { return a.first_row < b.first_row; });
  return out;
}

// The merges over each row, rows asked in rising order from `from` on.
class MergeSweep {
 public:
  MergeSweep(const std::vector<Merge>& merges, uint64_t from) : merges_(merges) {
    while (next_ < merges_.size() && merges_[next_].first_row < from) {
      if (merges_[next_].last_row >= from) active_.push_back(&merges_[next_]);
      ++next_;
    }
  }
  // By their first column.
  const std::vector<const Merge*>& at(uint64_t row) {
    std::erase_if(active_, [row](const Merge* m) { return m->last_row < row; });
    bool added = false;
    while (next_ < merges_.size() && merges_[next_].first_row <= row) {
      if (merges_[next_].last_row >= row) active_.push_back(&merges_[next_]);
      ++next_;
      added = true;
    }
    if (added) {
      std::sort(active_.begin(), active_.end(),
                [](const Merge* a, const Merge* b) { return a->first_col < b->first_col; });
    }
    return active_;
  }
  // The first row past those asked for where a merge starts.
  uint64_t next_start() const {
    return next_ < merges_.size() ? merges_[next_].first_row : UINT64_MAX;
  }

 private:
  const std::vector<Merge>& merges_;
  size_t next_ = 0;
  std::vector<const Merge*> active_;
};

// Before row `row`: the header rows open at their first row and close past
// their last.
void append_title_mark(std::string& out, const RowMarks& marks, uint64_t row) {
  if (!marks.groups.empty()) {
    // The groups that end before it close, inner ones first.
    for (auto g = marks.groups.rbegin(); g != marks.groups.rend(); ++g) {
      if (g->last + 1 == row) out += "        </table:table-row-group>\n";
    }
    for (const auto& g : marks.groups) {
      if (g.first != row) continue;
      out += g.collapsed ? "        <table:table-row-group table:display=\"false\">\n"
                         : "        <table:table-row-group>\n";
    }
  }
  if (!marks.titles) return;
  if (row == marks.titles->first) out += "        <table:table-header-rows>\n";
  if (row == marks.titles->last + 1) out += "        </table:table-header-rows>\n";
}

// Empty rows [first, first + n): runs of rows of one height of their own,
// between runs of rows of none.
void append_empty_sized(std::string& out, uint64_t first, uint64_t n, uint64_t cols,
                        const RowMarks& marks) {
  const workbook::XlsxSizeMap& heights = *marks.heights;
  const std::vector<uint64_t>& hidden = *marks.hidden;
  const uint64_t end = first + n;
  uint64_t row = first;
  for (auto it = heights.lower_bound(first + 1); row < end;) {
    if (it == heights.end() || it->first > end) {
      append_empty_run(out, row, end - row, cols, hidden);
      return;
    }
    const uint64_t sized = it->first - 1;
    append_empty_run(out, row, sized - row, cols, hidden);
    const bool is_hidden = row_hidden(hidden, sized);
    uint64_t stop = sized + 1;
    auto next = std::next(it);
    while (stop < end && next != heights.end() && next->first == stop + 1 &&
           next->second == it->second && row_hidden(hidden, stop) == is_hidden) {
      ++stop;
      ++next;
    }
    append_row_start(out, stop - sized, is_hidden, it->second);
    append_empty_cells(out, cols);
    out += "        </table:table-row>\n";
    row = stop;
    it = next;
  }
}

// Empty rows [first, first + n), in runs that the header rows do not cut.
void append_empty_rows(std::string& out, uint64_t first, uint64_t n, uint64_t cols,
                       const RowMarks& marks) {
  if (n == 0) return;
  if (!marks.marked()) {
    if (marks.heights->empty())
      append_empty_run(out, first, n, cols, *marks.hidden);
    else
      append_empty_sized(out, first, n, cols, marks);
    return;
  }
  const uint64_t end = first + n;
  for (uint64_t row = first; row < end;) {
    append_title_mark(out, marks, row);
    uint64_t stop = end;
    if (marks.titles) {
      for (uint64_t cut : {marks.titles->first, marks.titles->last + 1}) {
        if (cut > row && cut < stop) stop = cut;
      }
    }
    for (const auto& g : marks.groups) {
      for (uint64_t cut : {g.first, g.last + 1}) {
        if (cut > row && cut < stop) stop = cut;
      }
    }
    for (const auto& c : marks.checks) {
      for (uint64_t cut : {c.first_row, c.last_row + 1}) {
        if (cut > row && cut < stop) stop = cut;
      }
    }
    if (!marks.checks.empty() && rows_checked(marks, row, stop - row))
      append_checked_rows(out, row, stop - row, cols, marks);
    else if (marks.heights->empty())
      append_empty_run(out, row, stop - row, cols, *marks.hidden);
    else
      append_empty_sized(out, row, stop - row, cols, marks);
    row = stop;
  }
}

void append_row_open(std::string& out, const RowMarks& marks, uint64_t row) {
  append_title_mark(out, marks, row);
  if (auto height = marks.height_of(row)) {
    append_row_start(out, 1, row_hidden(*marks.hidden, row), height);
    return;
  }
  if (row_hidden(*marks.hidden, row))
    out += "        <table:table-row table:visibility=\"collapse\">\n";
  else
    out += "        <table:table-row>\n";
}

// A cell a merged range covers, with what it holds, as LibreOffice keeps it.
void append_covered_cell(std::string& out, const XlsxCell& cell, const CodeStyles& codes) {
  constexpr std::string_view kEnd = "</table:table-cell>\n";
  const size_t start = out.size();
  append_cell(out, cell, codes);
  out.insert(start + std::string_view("          <table:").size(), "covered-");
  if (out.ends_with(kEnd)) {
    out.resize(out.size() - kEnd.size());
    out += "</table:covered-table-cell>\n";
  }
}

// Covered cells [from, to] of a row, with the cells among them.
void append_covered(std::string& out, uint64_t from, uint64_t to, std::span<const Placed> cells,
                    size_t& i, const CodeStyles& codes) {
  auto covered_run = [&](uint64_t n) {
    if (n == 0) return;
    out += "          <table:covered-table-cell";
    append_repeat(out, "table:number-columns-repeated", n);
    out += "/>\n";
  };
  uint64_t col = from;
  for (; i < cells.size() && cells[i].col <= to; ++i) {
    if (cells[i].col < col) continue;
    covered_run(cells[i].col - col);
    append_covered_cell(out, *cells[i].cell, codes);
    col = cells[i].col + 1;
  }
  if (col <= to) covered_run(to - col + 1);
}

// A row that merged ranges cross: a range's first cell spans it, the others
// are covered.
void append_merged_row(std::string& out, uint64_t row, std::span<const Placed> cells,
                       const std::vector<const Merge*>& merges, uint64_t cols,
                       const CodeStyles& codes, const RowMarks& marks) {
  append_row_open(out, marks, row);
  uint64_t col = 0;
  size_t i = 0;
  std::string buffer;
  auto cells_before = [&](uint64_t limit) {
    for (; i < cells.size() && cells[i].col < limit; ++i) {
      append_blank(out, marks, row, col, cells[i].col - col);
      append_cell(out, *cells[i].cell, codes, marks.cell_marks(row, cells[i].col, buffer),
                  marks.link_at(row, cells[i].col), marks.rich_at(row, cells[i].col),
                  marks.note_box_at(row, cells[i].col));
      col = cells[i].col + 1;
    }
  };
  for (const Merge* m : merges) {
    if (m->first_col < col) continue;
    cells_before(m->first_col);
    append_blank(out, marks, row, col, m->first_col - col);
    uint64_t covered_from = m->first_col;
    if (row == m->first_row) {
      const std::string spans =
          " table:number-columns-spanned=\"" + std::to_string(m->last_col - m->first_col + 1) +
          "\" table:number-rows-spanned=\"" + std::to_string(m->last_row - m->first_row + 1) + '"';
      if (i < cells.size() && cells[i].col == m->first_col) {
        append_cell(
            out, *cells[i].cell, codes, spans + std::string(marks.matrix_at(row, cells[i].col)),
            marks.link_at(row, cells[i].col), nullptr, marks.note_box_at(row, cells[i].col));
        ++i;
      } else {
        out += "          <table:table-cell" + spans + "/>\n";
      }
      ++covered_from;
    }
    append_covered(out, covered_from, m->last_col, cells, i, codes);
    col = m->last_col + 1;
  }
  cells_before(UINT64_MAX);
  append_blank(out, marks, row, col, cols - std::min(col, cols));
  out += "        </table:table-row>\n";
}

// Empty rows [first, first + n): those that merged ranges cross one by one.
void append_gap(std::string& out, uint64_t first, uint64_t n, uint64_t cols,
                const CodeStyles& codes, const RowMarks& marks, MergeSweep* sweep) {
  if (!sweep) {
    append_empty_rows(out, first, n, cols, marks);
    return;
  }
  const uint64_t end = first + n;
  for (uint64_t row = first; row < end;) {
    const auto& active = sweep->at(row);
    if (!active.empty()) {
      append_merged_row(out, row, {}, active, cols, codes, marks);
      ++row;
      continue;
    }
    const uint64_t stop = std::min(end, sweep->next_start());
    append_empty_rows(out, row, stop - row, cols, marks);
    row = stop;
  }
}

// The rows of the placed cells [begin, end), which start and end on row
// boundaries, each after the empty rows that separate it from the one before.
void append_rows(std::string& out, const PlacedSheet& sheet, size_t begin, size_t end,
                 const CodeStyles& codes, const RowMarks& marks) {
  PlacedCursor placed(sheet);
  uint64_t next_row = begin == 0 ? 0 : placed.at(begin - 1).row + 1;
  std::optional<MergeSweep> sweep;
  if (!marks.merges.empty()) sweep.emplace(marks.merges, next_row);
  MergeSweep* merges = sweep ? &*sweep : nullptr;
  std::vector<Placed> row_cells;
  std::string buffer;
  size_t i = begin;
  Placed cur = i < end ? placed.at(i) : Placed{};
  while (i < end) {
    const uint64_t row = cur.row;
    append_gap(out, next_row, row - next_row, sheet.cols, codes, marks, merges);
    next_row = row + 1;
    if (merges) {
      if (const auto& active = merges->at(row); !active.empty()) {
        row_cells.clear();
        while (i < end && cur.row == row) {
          row_cells.push_back(cur);
          if (++i < end) cur = placed.at(i);
        }
        append_merged_row(out, row, row_cells, active, sheet.cols, codes, marks);
        continue;
      }
    }
    append_row_open(out, marks, row);
    uint64_t next_col = 0;
    while (i < end && cur.row == row) {
      append_blank(out, marks, row, next_col, cur.col - next_col);
      append_cell(out, *cur.cell, codes, marks.cell_marks(row, cur.col, buffer),
                  marks.link_at(row, cur.col), marks.rich_at(row, cur.col),
                  marks.note_box_at(row, cur.col));
      next_col = cur.col + 1;
      if (++i < end) cur = placed.at(i);
    }
    append_blank(out, marks, row, next_col, sheet.cols - next_col);
    out += "        </table:table-row>\n";
  }
}

void append_table_end(std::string& out, const PlacedSheet& sheet, const workbook::XlsxSheet& model,
                      size_t index, const CodeStyles& codes, const RowMarks& marks) {
  const uint64_t next_row =
      sheet.size() == 0 ? 0 : PlacedCursor(sheet).at(sheet.size() - 1).row + 1;
  std::optional<MergeSweep> sweep;
  if (!marks.merges.empty()) sweep.emplace(marks.merges, next_row);
  append_gap(out, next_row, sheet.rows - next_row, sheet.cols, codes, marks,
             sweep ? &*sweep : nullptr);
  for (auto g = marks.groups.rbegin(); g != marks.groups.rend(); ++g) {
    if (g->last + 1 >= sheet.rows) out += "        </table:table-row-group>\n";
  }
  if (marks.titles && marks.titles->last + 1 == sheet.rows)
    out += "        </table:table-header-rows>\n";
  if (model.kept && ods_kept_piece(model, kOdsConditionalFormats))
    append_kept_piece(out, model, kOdsConditionalFormats);
  else if (codes.kept && index < codes.kept->rule_formats.size())
    out += codes.kept->rule_formats[index];
  out += "      </table:table>\n";
}

// The grid widened to the sheet's hidden rows and columns and its merged
// ranges, which show nothing of their own.
void widen_grid(PlacedSheet& placed, const workbook::XlsxSheet& sheet, const RowMarks& marks) {
  if (!sheet.hidden_rows.empty())
    placed.rows = std::max(placed.rows, std::min(sheet.hidden_rows.back(), kMaxOdsRows));
  if (!sheet.hidden_cols.empty())
    placed.cols = std::max(placed.cols, std::min(sheet.hidden_cols.back() + 1, kMaxOdsColumns));
  if (marks.titles) placed.rows = std::max(placed.rows, marks.titles->last + 1);
  for (const auto& g : marks.groups) placed.rows = std::max(placed.rows, g.last + 1);
  if (auto titles = title_cols_of(sheet)) placed.cols = std::max(placed.cols, titles->last + 1);
  for (const Merge& m : marks.merges) {
    placed.rows = std::max(placed.rows, m.last_row + 1);
    placed.cols = std::max(placed.cols, m.last_col + 1);
  }
  for (const auto& c : marks.checks) {
    placed.rows = std::max(placed.rows, c.last_row + 1);
    placed.cols = std::max(placed.cols, c.last_col + 1);
  }
}

void append_table(std::string& out, const workbook::XlsxSheet& sheet, size_t index,
                  const CodeStyles& codes, const std::vector<std::string>& validation_names) {
  PlacedSheet placed = place_cells(sheet);
  RowMarks marks = row_marks_of(sheet);
  if (!sheet.validations.empty()) add_checks(marks, sheet, validation_names);
  widen_grid(placed, sheet, marks);
  append_table_start(out, sheet, index, placed.cols, codes.kept);
  append_rows(out, placed, 0, placed.size(), codes, marks);
  append_table_end(out, placed, sheet, index, codes, marks);
}

constexpr std::string_view kContentHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content"
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\""
    " xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\""
    " office:version=\"1.3\">\n"
    "  <office:automatic-styles>\n"
    "    <number:number-style style:name=\"N_number\">"
    "<number:number number:decimal-places=\"2\" number:min-decimal-places=\"2\""
    " number:min-integer-digits=\"1\" number:grouping=\"true\"/></number:number-style>\n"
    "    <number:percentage-style style:name=\"N_percent\">"
    "<number:number number:decimal-places=\"1\" number:min-decimal-places=\"1\""
    " number:min-integer-digits=\"1\"/><number:text>%</number:text></number:percentage-style>\n"
    "    <number:currency-style style:name=\"N_currency\">"
    "<number:currency-symbol number:language=\"it\" "
    "number:country=\"IT\">\u20AC</number:currency-symbol>"
    "<number:number number:decimal-places=\"2\" number:min-decimal-places=\"2\""
    " number:min-integer-digits=\"1\" number:grouping=\"true\"/></number:currency-style>\n"
    "    <number:date-style style:name=\"N_date\">"
    "<number:year number:style=\"long\"/><number:text>-</number:text>"
    "<number:month number:style=\"long\"/><number:text>-</number:text>"
    "<number:day number:style=\"long\"/></number:date-style>\n"
    "    <number:time-style style:name=\"N_time\">"
    "<number:hours number:style=\"long\"/><number:text>:</number:text>"
    "<number:minutes number:style=\"long\"/><number:text>:</number:text>"
    "<number:seconds number:style=\"long\"/></number:time-style>\n"
    "    <number:date-style style:name=\"N_datetime\">"
    "<number:year number:style=\"long\"/><number:text>-</number:text>"
    "<number:month number:style=\"long\"/><number:text>-</number:text>"
    "<number:day number:style=\"long\"/><number:text> </number:text>"
    "<number:hours number:style=\"long\"/><number:text>:</number:text>"
    "<number:minutes number:style=\"long\"/><number:text>:</number:text>"
    "<number:seconds number:style=\"long\"/></number:date-style>\n"
    "    <style:style style:name=\"ce_bold\" style:family=\"table-cell\">\n"
    "      <style:text-properties fo:font-weight=\"bold\"/>\n"
    "    </style:style>\n"
    "    <style:style style:name=\"ce_number\" style:family=\"table-cell\" "
    "style:data-style-name=\"N_number\"/>\n"
    "    <style:style style:name=\"ce_percent\" style:family=\"table-cell\" "
    "style:data-style-name=\"N_percent\"/>\n"
    "    <style:style style:name=\"ce_currency\" style:family=\"table-cell\" "
    "style:data-style-name=\"N_currency\"/>\n"
    "    <style:style style:name=\"ce_date\" style:family=\"table-cell\" "
    "style:data-style-name=\"N_date\"/>\n"
    "    <style:style style:name=\"ce_time\" style:family=\"table-cell\" "
    "style:data-style-name=\"N_time\"/>\n"
    "    <style:style style:name=\"ce_datetime\" style:family=\"table-cell\" "
    "style:data-style-name=\"N_datetime\"/>\n"
    "    <style:style style:name=\"ce_bold_number\" style:family=\"table-cell\" "
    "style:parent-style-name=\"ce_bold\" style:data-style-name=\"N_number\"/>\n"
    "    <style:style style:name=\"ce_bold_percent\" style:family=\"table-cell\" "
    "style:parent-style-name=\"ce_bold\" style:data-style-name=\"N_percent\"/>\n"
    "    <style:style style:name=\"ce_bold_currency\" style:family=\"table-cell\" "
    "style:parent-style-name=\"ce_bold\" style:data-style-name=\"N_currency\"/>\n"
    "    <style:style style:name=\"ce_bold_date\" style:family=\"table-cell\" "
    "style:parent-style-name=\"ce_bold\" style:data-style-name=\"N_date\"/>\n"
    "    <style:style style:name=\"ce_bold_time\" style:family=\"table-cell\" "
    "style:parent-style-name=\"ce_bold\" style:data-style-name=\"N_time\"/>\n"
    "    <style:style style:name=\"ce_bold_datetime\" style:family=\"table-cell\" "
    "style:parent-style-name=\"ce_bold\" style:data-style-name=\"N_datetime\"/>\n"
    "  </office:automatic-styles>\n"
    "  <office:body>\n"
    "    <office:spreadsheet>\n"
    // How formulas compare and match, as this system's calculation does:
    // letter case ignored, "*" and "?" as wildcards, criteria against whole cells.
    "      <table:calculation-settings table:case-sensitive=\"false\""
    " table:search-criteria-must-apply-to-whole-cell=\"true\" table:use-wildcards=\"true\""
    " table:use-regular-expressions=\"false\" table:automatic-find-labels=\"false\"/>\n";
constexpr std::string_view kContentFoot =
    "    </office:spreadsheet>\n"
    "  </office:body>\n"
    "</office:document-content>";

// The content's head with the styles of codes and tables added, and the
// font faces kept styles name; as it is for a workbook that has none.
std::string content_head(const std::string& extra_styles, const std::string& fonts = {}) {
  std::string head(kContentHead);
  if (extra_styles.empty() && fonts.empty()) return head;
  constexpr std::string_view kEnd = "  </office:automatic-styles>\n";
  head.insert(head.find(kEnd), extra_styles);
  if (!fonts.empty()) {
    constexpr std::string_view kStart = "  <office:automatic-styles>\n";
    head.insert(head.find(kStart),
                "  <office:font-face-decls>\n" + fonts + "  </office:font-face-decls>\n");
  }
  return head;
}

// The font faces of the content: the kept ones, and those our looks name
// that they do not declare.
std::string font_faces(const CodeStyles& codes, const OdsKeptStyles* kept) {
  std::string out = kept ? kept->fonts : std::string();
  for (const std::string& family : codes.fonts) {
    if (kept && kept->fonts.find("style:name=\"" + xml::escape(family) + '"') != std::string::npos)
      continue;
    out += "    " + ods_font_face_xml(family) + "\n";
  }
  return out;
}

// The bracketed range of an OpenFormula reference ("[$Dati.B2:.B9]") with
// every column and row made absolute: a name means the same cells from
// wherever it is used, as in this system's formulas. None for a text that
// is not one such reference.
std::optional<std::string> absolute_range(std::string_view ods) {
  if (!ods.starts_with("of:=[") || !ods.ends_with(']')) return std::nullopt;
  const std::string_view inner = ods.substr(5, ods.size() - 6);
  if (inner.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t colon = inner.find(':', start);
    std::string_view part =
        inner.substr(start, colon == std::string_view::npos ? colon : colon - start);
    const size_t dot = part.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    out.append(part.substr(0, dot + 1));
    std::string_view cell = part.substr(dot + 1);
    if (cell.starts_with('$')) cell.remove_prefix(1);
    size_t letters = 0;
    while (letters < cell.size() && std::isalpha(static_cast<unsigned char>(cell[letters])))
      ++letters;
    std::string_view row = cell.substr(letters);
    if (row.starts_with('$')) row.remove_prefix(1);
    if (letters == 0 || row.empty()) return std::nullopt;
    out += '$';
    out.append(cell.substr(0, letters));
    out += '$';
    out.append(row);
    if (colon == std::string_view::npos) break;
    out += ':';
    start = colon + 1;
  }
  return out;
}

// The workbook's defined names: a reference as a named range, anything
// else as a named expression, both based on the first sheet's first cell.
// A reference that names no sheet is taken on the first sheet.
std::string named_expressions(const workbook::XlsxTextMap& names,
                              const std::vector<workbook::XlsxSheet>& sheets) {
  if (names.empty()) return {};
  const std::string first = ods_reference_sheet(sheets.empty() ? "Foglio 1" : sheets.front().name);
  const std::string base = "$" + first + ".$A$1";
  std::string out = "      <table:named-expressions>\n";
  for (const auto& [name, value] : names) {
    const std::string_view v = trim_white_space(value);
    if (trim_white_space(name).empty() || v.empty()) continue;
    // A plain range is a named range; anything else a named expression.
    std::string written = a1_formula_to_ods(v);
    std::string_view element = "named-expression", value_attribute = "expression";
    if (auto range = absolute_range(written)) {
      written = *range;
      if (written.starts_with('.')) written.insert(0, "$" + first);
      element = "named-range";
      value_attribute = "cell-range-address";
    }
    out += "        <table:";
    out += element;
    out += " table:name=\"";
    append_xml(out, name);
    out += "\" table:base-cell-address=\"";
    append_xml(out, base);
    out += "\" table:";
    out += value_attribute;
    out += "=\"";
    append_xml(out, written);
    out += "\"/>\n";
  }
  out += "      </table:named-expressions>\n";
  return out;
}

// One compressed piece of content.xml: a run of whole rows of one sheet,
// with the table's start before its first run and its end after its last.
struct PieceJob {
  size_t sheet;
  size_t begin;
  size_t end;
  bool first;
  bool last;
};

// Each thread holds a piece's text, its compressed buffer and a compressor
// (some 1.4 MB); four keep the write well ahead of other programs' while the
// memory stays small beside the workbook itself.
constexpr size_t kMaxWriterThreads = 4;

}  // namespace

bool ods_content_in_pieces(const workbook::XlsxWorkbook& workbook) {
  size_t cells = 0;
  for (const auto& sheet : workbook.sheets) cells += sheet.cells.size();
  return cells >= 2 * kOdsCellsPerPiece;
}

namespace {

// The workbook's kept database ranges, on a line of their own, while the
// sheets keep the names they were read with.
std::string kept_database_ranges(const KeptForm* form,
                                 const std::vector<workbook::XlsxSheet>& sheets) {
  if (!form) return {};
  auto names = form->xml.find(kOdsSettingsSheets);
  if (names == form->xml.end() || names->second != ods_sheet_names(sheets)) return {};
  std::string out;
  // The schema's order: database ranges, then pivot tables.
  for (std::string_view piece : {kOdsDatabaseRanges, kOdsPivotTables}) {
    auto it = form->xml.find(piece);
    if (it != form->xml.end() && xml::is_one_element(it->second, xml::local_name(piece)))
      out += "      " + it->second + "\n";
  }
  return out;
}

}  // namespace

Result<std::vector<zip::DeflatePiece>> build_ods_content_pieces(
    std::vector<workbook::XlsxSheet>&& model_sheets, const workbook::XlsxTextMap& named_ranges,
    const OdsKeptStyles* kept) {
  std::vector<workbook::XlsxSheet> owned = std::move(model_sheets);
  const std::string names = named_expressions(named_ranges, owned) +
                            kept_database_ranges(kept ? kept->form : nullptr, owned);
  const CodeStyles codes = code_styles_of(owned, kept);
  const OdsValidations validations = validations_of(owned);
  const std::string head =
      content_head(codes.xml + table_styles_of(owned, kept ? kept->form : nullptr) +
                       (kept ? kept->automatic : std::string()),
                   font_faces(codes, kept)) +
      validations.xml;
  std::vector<PlacedSheet> sheets(owned.size());
  auto run = [&](size_t count, auto&& task) { parallel::for_each(count, task, kMaxWriterThreads); };
  std::vector<RowMarks> marks(owned.size());
  run(sheets.size(), [&](size_t i) {
    marks[i] = row_marks_of(owned[i]);
    if (!owned[i].validations.empty()) add_checks(marks[i], owned[i], validations.names[i]);
    sheets[i] = take_cells(owned[i]);
    widen_grid(sheets[i], owned[i], marks[i]);
  });

  // Runs of about kOdsCellsPerPiece cells, cut where a row ends: the cuts
  // depend only on the cells, so the bytes do not depend on the threads.
  std::vector<PieceJob> jobs;
  for (size_t s = 0; s < sheets.size(); ++s) {
    PlacedCursor placed(sheets[s]);
    const size_t count = sheets[s].size();
    size_t begin = 0;
    do {
      size_t end = std::min(count, begin + kOdsCellsPerPiece);
      while (end < count && placed.at(end).row == placed.at(end - 1).row) ++end;
      jobs.push_back({s, begin, end, begin == 0, end == count});
      begin = end;
    } while (begin < count);
  }

  // Taken chunks go in order as the runs that read them end; a run reads
  // its own cells and the one before its first.
  std::mutex mutex;
  std::vector<char> done(jobs.size(), 0);
  size_t first_open = 0;
  std::vector<size_t> released(sheets.size(), 0);
  auto release_before = [&](size_t s, size_t needed) {
    PlacedSheet& sheet = sheets[s];
    if (!sheet.in_order) return;  // its cells stay in the sheet
    while (released[s] < sheet.chunk_starts.size() && sheet.chunk_end(released[s]) <= needed) {
      sheet.taken.release(released[s]++);
    }
  };
  auto job_done = [&](size_t i) {
    std::lock_guard lock(mutex);
    done[i] = 1;
    const size_t before = first_open;
    while (first_open < jobs.size() && done[first_open]) ++first_open;
    if (first_open == before) return;
    const size_t open_sheet = first_open < jobs.size() ? jobs[first_open].sheet : sheets.size();
    for (size_t s = jobs[before].sheet; s < open_sheet; ++s) release_before(s, SIZE_MAX);
    if (first_open < jobs.size()) {
      const PieceJob& open = jobs[first_open];
      release_before(open.sheet, open.begin == 0 ? 0 : open.begin - 1);
    }
  };

  std::vector<zip::DeflatePiece> pieces(jobs.size());
  std::vector<std::string> errors(jobs.size());
  run(jobs.size(), [&](size_t i) {
    thread_local std::string text;
    text.clear();
    const PieceJob& job = jobs[i];
    const PlacedSheet& sheet = sheets[job.sheet];
    if (i == 0) text += head;
    if (job.first) append_table_start(text, owned[job.sheet], job.sheet, sheet.cols, kept);
    append_rows(text, sheet, job.begin, job.end, codes, marks[job.sheet]);
    if (job.last)
      append_table_end(text, sheet, owned[job.sheet], job.sheet, codes, marks[job.sheet]);
    if (i + 1 == jobs.size()) {
      text += names;
      text += kContentFoot;
    }
    job_done(i);
    auto piece = zip::deflate_piece(text, zip::kDefaultLevel);
    if (piece)
      pieces[i] = std::move(*piece);
    else
      errors[i] = std::move(piece.error());
  });
  for (auto& e : errors) {
    if (!e.empty()) return fail(std::move(e));
  }
  return pieces;
}

std::string build_ods_content_xml(const workbook::XlsxWorkbook& workbook) {
  OdsKeptStyles kept = ods_kept_styles(workbook.sheets, workbook.kept);
  kept.chart_frames = ods_charts(workbook.sheets, workbook.kept).frames;
  return build_ods_content_xml(workbook, kept);
}

std::string build_ods_content_xml(const workbook::XlsxWorkbook& workbook,
                                  const OdsKeptStyles& kept) {
  const CodeStyles codes = code_styles_of(workbook.sheets, &kept);
  const OdsValidations validations = validations_of(workbook.sheets);
  std::string out =
      content_head(codes.xml + table_styles_of(workbook.sheets, kept.form) + kept.automatic,
                   font_faces(codes, &kept));
  out += validations.xml;
  size_t cells = 0;
  for (const auto& sheet : workbook.sheets) cells += sheet.cells.size();
  out.reserve(out.size() + cells * 128);
  for (size_t i = 0; i < workbook.sheets.size(); ++i)
    append_table(out, workbook.sheets[i], i, codes, validations.names[i]);
  out += named_expressions(workbook.named_ranges, workbook.sheets);
  out += kept_database_ranges(kept.form, workbook.sheets);
  out += kContentFoot;
  return out;
}

std::string ods_size_length(uint32_t size, bool row) {
  return format_fixed(size / (row ? 72.0 : 96.0), 4) + "in";
}

std::string ods_reference_sheet(std::string_view name) {
  bool plain = !name.empty();
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') plain = false;
  }
  if (plain && std::isdigit(static_cast<unsigned char>(name.front()))) plain = false;
  if (plain) return std::string(name);
  std::string out = "'";
  for (char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace tavro::odf
