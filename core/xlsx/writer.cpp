// The workbook model as an XLSX package: fixed content types, relationships,
// workbook and style parts, one worksheet per sheet, a drawing and chart
// parts per sheet with charts, and the carried parts of an imported file.
// The same model always gives the same bytes.
#include "core/xlsx/xlsx.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <map>
#include <set>
#include <span>

#include "core/calc/calc.h"
#include "core/package/package.h"
#include "core/util/base64.h"
#include "core/util/number_text.h"
#include "core/util/parallel.h"
#include "core/util/unicode.h"
#include "core/util/xml.h"
#include "core/util/zip.h"
#include "core/util/kept_form.h"
#include "core/xlsx/kept_notes.h"
#include "core/xlsx/sheet_pieces.h"
#include "core/xlsx/style_sheet.h"
#include "core/xlsx/threaded_comments.h"
#include "core/xlsx/xstring.h"

namespace tavro::xlsx {

using workbook::canonical_cell_coords;
using workbook::cell_ref_to_coords;
using workbook::CellCoords;
using workbook::CellRange;
using workbook::CellText;
using workbook::coords_to_cell_ref;
using workbook::is_canonical_cell_ref;
using workbook::raw_is_typed_text;
using workbook::raw_truth_value;
using workbook::text_of_raw;
using workbook::XlsxCell;
using workbook::XlsxCellMap;
using workbook::XlsxCellStyle;
using workbook::XlsxEmbeddedChart;
using workbook::XlsxPrintSetup;
using workbook::XlsxSheet;
using workbook::XlsxWorkbook;

namespace {

// The height a file wrote rows of `size` points with, while it is a plain
// number that still rounds to the size.
const std::string* kept_row_height(const XlsxSheet& sheet, uint32_t size) {
  if (!sheet.kept) return nullptr;
  auto it = sheet.kept->xml.find(std::string(kKeptRowHeightPrefix) + std::to_string(size));
  if (it == sheet.kept->xml.end()) return nullptr;
  std::string_view number = it->second;
  if (number.ends_with(kKeptRowHeightAuto)) number.remove_suffix(kKeptRowHeightAuto.size());
  if (number.empty() || number.size() > 24 ||
      !std::all_of(number.begin(), number.end(),
                   [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
    return nullptr;
  auto value = parse_f64(number);
  if (!value || *value >= 1e6 || std::lround(*value) != static_cast<long>(size)) return nullptr;
  return &it->second;
}

constexpr std::string_view kDecl =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kMcNs = "http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr std::string_view kDrawingNs =
    "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
constexpr std::string_view kDrawingMainNs = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kChartNs = "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr std::string_view kMissingLowerBound = "-1000000000000";
constexpr std::string_view kMissingUpperBound = "1000000000000";
// Cells in more sorted runs than this are sorted rather than merged.
constexpr size_t kMaxMergedRuns = 64;

// Carried parts that this writer regenerates from the model; an old copy
// would be an orphan nothing points to.
constexpr std::string_view kRegeneratedPrefixes[] = {"xl/worksheets/"};
constexpr std::string_view kRegeneratedNames[] = {"xl/calcChain.xml"};
// Drawings and charts under the names this writer numbers (drawing3.xml,
// chart2.xml and their relationships); what else lies beside them (a
// comment's drawing, a chart's style) is carried.
struct NumberedName {
  std::string_view folder;
  std::string_view stem;
  std::string_view suffix;
};
constexpr NumberedName kRegeneratedNumbered[] = {
    {"xl/drawings/", "drawing", ".xml"},
    {"xl/drawings/_rels/", "drawing", ".xml.rels"},
    {"xl/charts/", "chart", ".xml"},
    {"xl/charts/_rels/", "chart", ".xml.rels"},
};

// Content types of carried binary parts, which the carried lines never give
// (their Default lines are not kept).
struct MediaType {
  std::string_view extension;
  std::string_view content_type;
};
constexpr MediaType kMediaTypes[] = {
    {"png", "image/png"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"emf", "image/x-emf"},
    {"wmf", "image/x-wmf"},
    {"svg", "image/svg+xml"},
    {"bin", "application/vnd.openxmlformats-officedocument.oleObject"},
    {"vml", "application/vnd.openxmlformats-officedocument.vmlDrawing"},
};

bool needs_text_care(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') {
      return true;
    }
  }
  return false;
}

// Escapes like xml_escape (which drops what XML 1.0 cannot hold), with
// broken UTF-8 written as U+FFFD first.
void append_text(std::string& out, std::string_view s) {
  if (!needs_text_care(s)) {
    out.append(s);
    return;
  }
  std::string repaired;
  if (!is_valid_utf8(s)) {
    repaired = utf8_lossy(s);
    s = repaired;
  }
  xml::append_escaped(out, s);
}

std::string text(std::string_view s) {
  std::string out;
  append_text(out, s);
  return out;
}

void attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  append_text(out, value);
  out += '"';
}

std::string private_name(std::string_view local) {
  return std::string(kPrivatePrefix) + ":" + std::string(local);
}

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

// A styled cell is written even without content, so that formatting and
// drop-downs survive; a text of spaces is a text like any other.
bool is_written(const XlsxCell& cell) {
  return !cell.raw.empty() || !is_blank(cell.display) || !cell.style.is_default();
}

// The dimension written before the sheet's view when its grid is larger than
// its written cells give a reader ("<dimension ref=\"A1:P50\"/>"), else
// nothing: a grid the cells give needs no word, and the bytes of such a
// sheet stay as they were.
std::string grid_dimension(const XlsxSheet& sheet) {
  const uint64_t rows = std::clamp<uint64_t>(sheet.rows, 1, kSheetRows);
  const uint64_t cols = std::clamp<uint64_t>(sheet.cols, 1, kSheetColumns);
  uint64_t cell_rows = kBaseRows, cell_cols = kBaseCols;
  if (rows > cell_rows || cols > cell_cols) {
    for (auto it = sheet.cells.begin(); it != sheet.cells.end(); ++it) {
      if (cell_rows >= rows && cell_cols >= cols) break;
      if (!is_written(it->second)) continue;
      auto at = canonical_cell_coords(it->first);
      if (!at) at = cell_ref_to_coords(it->first);
      if (!at) continue;
      cell_rows = std::max(cell_rows, at->row + kSpareRows);
      cell_cols = std::max(cell_cols, at->col + kSpareCols);
    }
  }
  if (rows <= cell_rows && cols <= cell_cols) return {};
  return "<dimension ref=\"A1:" + workbook::coords_to_cell_ref(rows - 1, cols - 1) + "\"/>";
}

// What a cell is written as.
enum class Written { kFormula, kNumber, kTruth, kText, kNothing };

// A truth value has no number once recalculated.
Written written_as(const XlsxCell& cell, bool has_number) {
  if (cell.formula) return Written::kFormula;
  if (raw_is_typed_text(cell.raw)) return Written::kText;
  if (has_number) return Written::kNumber;
  if (raw_truth_value(cell.raw)) return Written::kTruth;
  return cell.raw.empty() ? Written::kNothing : Written::kText;
}

// A formula's truth value is shown as TRUE or FALSE and has no number (nor
// the mark of a text result).
std::optional<bool> truth_result(const XlsxCell& cell, bool has_number) {
  if (has_number || cell.numeric.is_text()) return std::nullopt;
  if (cell.display == "TRUE") return true;
  if (cell.display == "FALSE") return false;
  return std::nullopt;
}

std::string rel_line(std::string_view id, std::string_view type, std::string_view target) {
  const std::string uri = std::string(package::kOfficeRelationshipBase) + std::string(type);
  return "  " + package::relationship_element(id, uri, target) + "\n";
}

std::string rels_part(const std::string& lines) {
  std::string out(kDecl);
  out += "<Relationships xmlns=\"" + std::string(package::kRelationshipsNamespace) + "\">\n";
  out += lines;
  out += "</Relationships>";
  return out;
}

// --- Worksheet ---------------------------------------------------------------------------

struct PlacedCell {
  // Left unset: a list of them is made to be filled in (placed_cells), and
  // setting it first would touch every page of it on one thread.
  PlacedCell() {}  // NOLINT: no member is set on purpose
  PlacedCell(uint64_t row, uint64_t col, const XlsxCell* cell, const CellText* key)
      : row(row), col(col), cell(cell), key(key) {}
  uint64_t row;
  uint64_t col;
  const XlsxCell* cell;
  const CellText* key;
};

void append_u64(std::string& out, uint64_t n) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, end);
}

// The cell format of the style sheet, then every member again as a private
// attribute, which our reader takes first: the model comes back exactly.
// A kept format of the file's own shows the style's look: only what no cell
// format holds (a note, the validations) is written again.
void append_style_attributes(std::string& out, const XlsxCellStyle& style, uint32_t format,
                             bool kept_format, bool& wrote_list, bool& wrote_bounds) {
  if (format) {
    out += " s=\"";
    append_u64(out, format);
    out += '"';
  }
  if (style.italic && !kept_format) out += " " + private_name("italic") + "=\"1\"";
  const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
      {"align", &style.align}, {"format", &style.format}, {"bg", &style.bg},
      {"fg", &style.fg},       {"border", &style.border}, {"note", &style.note}};
  for (const auto& [name, value] : texts) {
    if (kept_format && name != "note") continue;
    if (*value && !(*value)->empty()) attr(out, private_name(name), **value);
  }
  wrote_list = style.validation_list && !style.validation_list->empty();
  if (wrote_list) {
    std::string joined;
    for (size_t i = 0; i < style.validation_list->size(); ++i) {
      if (i) joined += ',';
      joined += (*style.validation_list)[i];
    }
    attr(out, private_name("validation"), joined);
  }
  wrote_bounds = style.validation_min || style.validation_max;
  if (wrote_bounds) {
    attr(
        out, private_name("valMin"),
        style.validation_min ? format_f64(*style.validation_min) : std::string(kMissingLowerBound));
    attr(
        out, private_name("valMax"),
        style.validation_max ? format_f64(*style.validation_max) : std::string(kMissingUpperBound));
  }
}

// Plain number text; whole numbers of up to 15 digits take the short road.
void append_number(std::string& out, double x) {
  if (x == std::trunc(x) && std::fabs(x) < 1e15 && !(x == 0 && std::signbit(x))) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(x)).ptr;
    out.append(buf, end);
    return;
  }
  out += format_f64(x);
}

void append_inline_string(std::string& out, std::string_view s) {
  const bool edge_space =
      !s.empty() &&
      (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r' ||
       s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r');
  out += edge_space ? "<is><t xml:space=\"preserve\">" : "<is><t>";
  append_xstring(out, s);
  out += "</t></is>";
}

// Whether a sheet keeps the runs of any rich-text cell.
bool keeps_rich_text(const XlsxSheet& sheet) {
  if (!sheet.kept) return false;
  auto it = sheet.kept->xml.lower_bound(kKeptRichTextPrefix);
  return it != sheet.kept->xml.end() && it->first.starts_with(kKeptRichTextPrefix);
}

// The runs a text cell was read with, while it still holds their text; an
// edited cell is written plain.
const std::string* kept_runs(const XlsxSheet& sheet, std::string_view key, std::string_view raw) {
  const std::string* runs =
      kept_xml(sheet.kept, std::string(kKeptRichTextPrefix) + std::string(key));
  return runs && runs_text(*runs) == text_of_raw(raw) ? runs : nullptr;
}

// A note of a cell, by where it stands.
struct CellNote {
  CellCoords at;
  const std::string* text;
  const std::string* author;  // none for a note of no author's
  const std::string* date;    // none for a note of no date a threaded comment can hold
  std::string thread = {};    // the id of its threaded comment, for a note of a date
  bool shown = false;         // shown beside its cell at all times
};

// Whether a sheet carries comments of its file's (their part and drawing go
// back as written).
bool carries_own_comments(const XlsxSheet& sheet) {
  const std::string* rels = kept_xml(sheet.kept, kKeptSheetRels);
  return (rels && rels->find("/comments\"") != std::string::npos) ||
         kept_xml(sheet.kept, "legacyDrawing");
}

// The notes this writer writes as the sheet's comments: none when the sheet
// carries comments of its file's.
std::vector<CellNote> notes_to_write(const XlsxSheet& sheet) {
  std::vector<CellNote> out;
  if (carries_own_comments(sheet)) return out;
  for (const auto& [key, cell] : sheet.cells) {
    if (cell.style.is_default() || !cell.style->note || cell.style->note->empty()) continue;
    const auto& author = cell.style->note_author;
    const auto& date = cell.style->note_date;
    if (auto at = cell_ref_to_coords(key))
      out.push_back({*at,
                     &*cell.style->note,
                     author && !author->empty() ? &*author : nullptr,
                     date && is_threaded_date(*date) ? &*date : nullptr,
                     {},
                     cell.style->note_shown.value_or(false)});
  }
  std::sort(out.begin(), out.end(), [](const CellNote& a, const CellNote& b) {
    return a.at.row != b.at.row ? a.at.row < b.at.row : a.at.col < b.at.col;
  });
  return out;
}

// The texts of the threaded comments parts a sheet carries.
std::vector<std::string> carried_threads(const XlsxWorkbook& wb, const XlsxSheet& sheet) {
  std::vector<std::string> out;
  for (const std::string& target : kept_sheet_targets(sheet, kThreadedCommentsRelType)) {
    auto part = wb.passthrough_parts.find(target);
    if (part != wb.passthrough_parts.end()) out.push_back(base64_decode(part->second).value_or(""));
  }
  return out;
}

// The dates of the first entries of the threads a sheet carries, by cell.
std::map<std::string, std::string, std::less<>> carried_thread_dates(const XlsxWorkbook& wb,
                                                                     const XlsxSheet& sheet) {
  std::map<std::string, std::string, std::less<>> out;
  for (const std::string& part : carried_threads(wb, sheet)) {
    for (ThreadedNote& note : read_threaded_notes(part)) {
      if (auto at = cell_ref_to_coords(note.ref))
        out.emplace(coords_to_cell_ref(at->row, at->col), std::move(note.date));
    }
  }
  return out;
}

// The comments part of a sheet's notes, each a comment of its author's, or
// of no author's (the first, nameless one). A note of a date is the copy of
// its threaded comment, linked to it by its id, with the note's own text and
// author, which is what programs that read no threads show.
std::string comments_xml(const std::vector<CellNote>& notes) {
  std::vector<std::string_view> authors = {""};
  for (const CellNote& note : notes) {
    if (note.author && std::find(authors.begin(), authors.end(), *note.author) == authors.end())
      authors.push_back(*note.author);
  }
  std::string out(kDecl);
  const bool threads =
      std::any_of(notes.begin(), notes.end(), [](const CellNote& n) { return n.date; });
  out += "<comments xmlns=\"" + std::string(kMainNs) + "\"";
  if (threads) {
    out += " xmlns:mc=\"" + std::string(kMcNs) +
           "\" mc:Ignorable=\"xr\" "
           "xmlns:xr=\"http://schemas.microsoft.com/office/spreadsheetml/2014/revision\"";
  }
  out += "><authors>";
  for (std::string_view author : authors) {
    out += "<author>";
    append_xstring(out, author);
    out += "</author>";
  }
  out += "</authors><commentList>";
  for (const CellNote& note : notes) {
    const size_t id =
        note.author ? static_cast<size_t>(std::find(authors.begin(), authors.end(), *note.author) -
                                          authors.begin())
                    : 0;
    out += "<comment ref=\"" + coords_to_cell_ref(note.at.row, note.at.col) + "\" authorId=\"" +
           std::to_string(id) + "\"";
    if (note.date) out += " shapeId=\"0\" xr:uid=\"" + note.thread + "\"";
    // One run, as spreadsheet programs write a comment's text: some read
    // a comment's runs alone.
    out += "><text><r><t xml:space=\"preserve\">";
    append_xstring(out, *note.text);
    out += "</t></r></text></comment>";
  }
  out += "</commentList></comments>";
  return out;
}

}  // namespace

std::optional<std::string> first_note_date_left_out(const XlsxWorkbook& workbook,
                                                    const XlsxSheet& sheet) {
  const bool ours = !carries_own_comments(sheet);
  std::optional<std::map<std::string, std::string, std::less<>>> carried;
  for (const auto& [key, cell] : sheet.cells) {
    if (cell.style.is_default() || !cell.style->note || cell.style->note->empty()) continue;
    const auto& date = cell.style->note_date;
    if (!date || date->empty()) continue;
    if (!is_threaded_date(*date)) return std::string(key);
    if (ours) continue;
    if (!carried) carried = carried_thread_dates(workbook, sheet);
    auto kept = carried->find(key.view());
    if (kept == carried->end() || kept->second != *date) return std::string(key);
  }
  return std::nullopt;
}

std::optional<std::string> first_note_reply(const XlsxWorkbook& workbook, const XlsxSheet& sheet) {
  for (const std::string& part : carried_threads(workbook, sheet)) {
    for (const std::string& ref : threaded_reply_refs(part)) {
      if (auto at = cell_ref_to_coords(ref)) return coords_to_cell_ref(at->row, at->col);
    }
  }
  return std::nullopt;
}

namespace {

// The drawing that shows a sheet's notes, hidden beside their cells until
// pointed at, as spreadsheet programs show them, or shown at all times.
std::string notes_vml(const std::vector<CellNote>& notes, size_t sheet_number) {
  std::string out =
      "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" "
      "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
      "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
      "<o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"" +
      std::to_string(sheet_number) +
      "\"/></o:shapelayout>"
      "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" "
      "path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/>"
      "<v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>";
  for (size_t i = 0; i < notes.size(); ++i)
    out += note_vml_shape(sheet_number * 1024 + i + 1, i + 1, notes[i].at.row, notes[i].at.col,
                          notes[i].shown);
  out += "</xml>";
  return out;
}

// The worksheet's start tag: ours, with the namespaces the kept pieces use.
std::string worksheet_tag(const XlsxSheet& sheet) {
  const std::string* kept = kept_xml(sheet.kept, kKeptWorksheetTag);
  return kept ? worksheet_tag_with(*kept) : std::string(our_worksheet_tag());
}

// A piece around the cells: the kept one while it holds, else ours.
void append_piece(std::string& out, std::string_view name, const XlsxSheet& sheet) {
  const SheetPiece* piece = sheet_piece(name);
  const std::string* kept = kept_xml(sheet.kept, name);
  std::string text;
  if (kept && (!piece->modelled || sheet_piece_holds(name, sheet)))
    text = *kept;
  else if (piece->modelled)
    text = our_sheet_piece(name, sheet);
  if (text.empty()) return;
  out += "  ";
  out += text;
  out += '\n';
}

// Everything before the rows.
std::string worksheet_head(const XlsxSheet& sheet) {
  std::string out(kDecl);
  out += worksheet_tag(sheet);
  out += '\n';
  for (const auto& piece : sheet_pieces()) {
    if (!piece.before_cells) continue;
    append_piece(out, piece.name, sheet);
    // The dimension stands between the properties and the views.
    if (piece.name == "sheetPr") {
      if (std::string dimension = grid_dimension(sheet); !dimension.empty()) {
        out += "  ";
        out += dimension;
        out += '\n';
      }
    }
  }
  out += "<sheetData>\n";
  return out;
}

// Sorts by `less`, which orders by row first: the cells are dealt into their
// rows in one pass and each row is sorted on its own. Rows spread far beyond
// the number of cells are sorted whole instead.
template <class Less>
void sort_by_rows(std::vector<PlacedCell>& placed, const Less& less) {
  uint64_t last_row = 0;
  for (const auto& p : placed) last_row = std::max(last_row, p.row);
  if (last_row >= 4 * static_cast<uint64_t>(placed.size()) + 65536) {
    std::sort(placed.begin(), placed.end(), less);
    return;
  }
  std::vector<size_t> next(static_cast<size_t>(last_row) + 2, 0);
  for (const auto& p : placed) ++next[p.row + 1];
  for (size_t r = 1; r < next.size(); ++r) next[r] += next[r - 1];
  std::vector<PlacedCell> dealt(placed.size());
  for (const auto& p : placed) dealt[next[p.row]++] = p;
  for (size_t begin = 0; begin < dealt.size();) {
    size_t end = begin + 1;
    while (end < dealt.size() && dealt[end].row == dealt[begin].row) ++end;
    if (end - begin > 1) std::sort(dealt.begin() + begin, dealt.begin() + end, less);
    begin = end;
  }
  placed = std::move(dealt);
}

// Cells in row-major order; a styled cell is written even without content
// so that formatting and drop-downs survive. Of two keys naming one cell
// (A1 and $A$1) the first in key order wins.
// The written cells of a large sheet are placed on several threads: each
// block of the store is counted first, then filled in at its own offset, so
// the list is in the store's order and made once.
constexpr size_t kPlacedAtOnceCells = 65536;

std::vector<PlacedCell> placed_cells(const XlsxSheet& sheet) {
  std::vector<PlacedCell> placed;
  const auto& cells = sheet.cells;
  auto walk = [&](size_t b, auto&& take) {
    for (auto it = cells.block_begin(b), end = cells.block_begin(b + 1); it != end; ++it) {
      if (!is_written(it->second)) continue;
      auto at = cell_ref_to_coords(it->first);
      if (at) take(PlacedCell{at->row, at->col, &it->second, &it->first});
    }
  };
  const size_t blocks = cells.block_count();
  if (cells.size() < kPlacedAtOnceCells || parallel::threads() < 2) {
    placed.reserve(cells.size());
    for (size_t b = 0; b < blocks; ++b) walk(b, [&](const PlacedCell& p) { placed.push_back(p); });
  } else {
    std::vector<size_t> offsets(blocks + 1, 0);
    parallel::for_blocks(blocks, 16, [&](size_t lo, size_t hi) {
      for (size_t b = lo; b < hi; ++b) walk(b, [&](const PlacedCell&) { ++offsets[b + 1]; });
    });
    for (size_t b = 0; b < blocks; ++b) offsets[b + 1] += offsets[b];
    placed.resize(offsets[blocks]);
    parallel::for_blocks(blocks, 16, [&](size_t lo, size_t hi) {
      for (size_t b = lo; b < hi; ++b) {
        size_t at = offsets[b];
        walk(b, [&](const PlacedCell& p) { placed[at++] = p; });
      }
    });
  }
  auto less = [](const PlacedCell& a, const PlacedCell& b) {
    if (a.row != b.row) return a.row < b.row;
    if (a.col != b.col) return a.col < b.col;
    return *a.key < *b.key;
  };
  // Stores read from a file hold a few long sorted runs: merging them costs
  // a pass per level instead of a full sort.
  std::vector<size_t> runs{0};
  for (size_t i = 1; i < placed.size() && runs.size() <= kMaxMergedRuns; ++i) {
    if (less(placed[i], placed[i - 1])) runs.push_back(i);
  }
  if (runs.size() > kMaxMergedRuns) {
    sort_by_rows(placed, less);
    return placed;
  }
  runs.push_back(placed.size());
  while (runs.size() > 2) {
    std::vector<size_t> merged{0};
    for (size_t r = 0; r + 2 < runs.size(); r += 2) {
      std::inplace_merge(placed.begin() + runs[r], placed.begin() + runs[r + 1],
                         placed.begin() + runs[r + 2], less);
      merged.push_back(runs[r + 2]);
    }
    if (runs.size() % 2 == 0) merged.push_back(runs.back());
    runs = std::move(merged);
  }
  return placed;
}

// A sheet's array formulas: the cell holding each one names its range, and
// the other cells of the range hold its values without a formula.
class ArrayRanges {
 public:
  explicit ArrayRanges(const XlsxSheet& sheet) {
    for (const auto& [anchor, ref] : sheet.array_formulas) {
      auto at = cell_ref_to_coords(anchor);
      auto rect = calc::array_formula_range(ref);
      if (at && rect && rect->first == *at) ranges_.emplace_back(*rect, &ref);
    }
  }
  // The range of the array formula held at (row, col), if one is.
  const std::string* anchored(uint64_t row, uint64_t col) const {
    for (const auto& [rect, ref] : ranges_) {
      if (rect.first.row == row && rect.first.col == col) return ref;
    }
    return nullptr;
  }
  // Whether (row, col) holds values of an array formula held elsewhere.
  bool inside(uint64_t row, uint64_t col) const {
    for (const auto& [rect, ref] : ranges_) {
      if (row >= rect.first.row && row <= rect.last.row && col >= rect.first.col &&
          col <= rect.last.col && !(rect.first.row == row && rect.first.col == col)) {
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<std::pair<CellRange, const std::string*>> ranges_;
};

// Whole rows of placed cells; the validations that cell styles ask for are
// collected in `validation_lines`.
void append_rows(std::string& out, const XlsxSheet& sheet, const StyleSheetWriter& styles,
                 std::span<const PlacedCell> placed, std::vector<std::string>& validation_lines) {
  const ArrayRanges arrays(sheet);
  const bool rich_text = keeps_rich_text(sheet);
  std::optional<uint64_t> open_row;
  std::optional<std::pair<uint64_t, uint64_t>> last;
  std::string ref;
  // Hidden rows (one-based, rising) are written with their flag; those
  // without cells as rows of their own in their place.
  // Grouped rows without cells are written so too.
  std::vector<uint64_t> hidden_or_grouped;
  if (!sheet.row_outline_levels.empty()) {
    hidden_or_grouped = sheet.hidden_rows;
    for (const auto& [row, level] : sheet.row_outline_levels) hidden_or_grouped.push_back(row);
    std::sort(hidden_or_grouped.begin(), hidden_or_grouped.end());
    hidden_or_grouped.erase(std::unique(hidden_or_grouped.begin(), hidden_or_grouped.end()),
                            hidden_or_grouped.end());
  }
  const std::vector<uint64_t>& hidden =
      sheet.row_outline_levels.empty() ? sheet.hidden_rows : hidden_or_grouped;
  auto is_hidden = [&](uint64_t number) {
    return &hidden == &sheet.hidden_rows ||
           std::binary_search(sheet.hidden_rows.begin(), sheet.hidden_rows.end(), number);
  };
  size_t next_hidden = 0;
  // The heights the file wrote, by size, looked up once for each size met.
  std::map<uint32_t, const std::string*> written_heights;
  auto row_height = [&](uint64_t number) {
    if (sheet.row_heights.empty()) return;
    auto ht = sheet.row_heights.find(number);
    if (ht != sheet.row_heights.end()) {
      auto [at, fresh] = written_heights.try_emplace(ht->second, nullptr);
      if (fresh && sheet.kept) at->second = kept_row_height(sheet, ht->second);
      if (const std::string* written = at->second) {
        const bool automatic = written->ends_with(kKeptRowHeightAuto);
        out += " ht=\"";
        out += std::string_view(*written).substr(
            0, written->size() - (automatic ? kKeptRowHeightAuto.size() : 0));
        out += automatic ? "\"" : "\" customHeight=\"1\"";
        return;
      }
      out += " ht=\"";
      append_u64(out, ht->second);
      out += "\" customHeight=\"1\"";
    }
  };
  auto outline_level = [&](uint64_t number) {
    if (sheet.row_outline_levels.empty()) return;
    if (auto it = sheet.row_outline_levels.find(number);
        it != sheet.row_outline_levels.end() && it->second > 0) {
      out += " outlineLevel=\"";
      append_u64(out, std::min<uint32_t>(it->second, 7));
      out += '"';
    }
  };
  auto hidden_rows_before = [&](uint64_t number) {
    for (; next_hidden < hidden.size() && hidden[next_hidden] < number; ++next_hidden) {
      out += "    <row r=\"";
      append_u64(out, hidden[next_hidden]);
      out += '"';
      row_height(hidden[next_hidden]);
      if (is_hidden(hidden[next_hidden])) out += " hidden=\"1\"";
      outline_level(hidden[next_hidden]);
      out += "/>\n";
    }
  };
  for (const auto& p : placed) {
    if (last && last->first == p.row && last->second == p.col) continue;
    last = std::make_pair(p.row, p.col);
    if (open_row != p.row) {
      if (open_row) out += "    </row>\n";
      open_row = p.row;
      if (!hidden.empty()) hidden_rows_before(p.row + 1);
      out += "    <row r=\"";
      append_u64(out, p.row + 1);
      out += '"';
      row_height(p.row + 1);
      if (next_hidden < hidden.size() && hidden[next_hidden] == p.row + 1) {
        if (is_hidden(p.row + 1)) out += " hidden=\"1\"";
        ++next_hidden;
      }
      outline_level(p.row + 1);
      out += ">\n";
    }
    const XlsxCell& cell = *p.cell;
    const XlsxCellStyle& style = cell.style.get();
    if (is_canonical_cell_ref(*p.key))
      ref = *p.key;
    else
      ref = coords_to_cell_ref(p.row, p.col);
    const bool has_number = cell.numeric && std::isfinite(*cell.numeric);
    // A formula's result, or a value an array formula put here, is written
    // with its kind: an error as the spreadsheet's code, a truth value as
    // 1 or 0, a text as a formula's string.
    const bool result =
        cell.formula || (!sheet.array_formulas.empty() && arrays.inside(p.row, p.col));
    const Written as = result ? Written::kFormula : written_as(cell, has_number);
    // A literal is an error only as one of the codes typed in (#N/A).
    // A formula's text result is a text, whatever it reads as, an empty one
    // included.
    const bool marked_text = as == Written::kFormula && cell.numeric.is_text();
    std::string_view error;
    if (!has_number && !marked_text && (as == Written::kFormula || as == Written::kText) &&
        !raw_is_typed_text(cell.raw)) {
      const std::string_view shown = result ? cell.display.view() : trim_white_space(cell.raw);
      if (result || !shown.starts_with("#ERR"))
        error = calc::error_code_of_display(shown).value_or("");
    }
    const std::optional<bool> truth = !error.empty()            ? std::nullopt
                                      : as == Written::kFormula ? truth_result(cell, has_number)
                                      : as == Written::kTruth   ? raw_truth_value(cell.raw)
                                                                : std::nullopt;
    const bool text_result = marked_text || (as == Written::kFormula && !has_number &&
                                             error.empty() && !truth && !cell.display.empty());

    out += "      <c r=\"";
    out += ref;
    out += '"';
    if (!error.empty())
      out += " t=\"e\"";
    else if (truth)
      out += " t=\"b\"";
    else if (as == Written::kText)
      out += " t=\"inlineStr\"";
    else if (text_result)
      out += " t=\"str\"";
    bool wrote_list = false, wrote_bounds = false;
    if (!cell.style.is_default()) {
      append_style_attributes(out, style, styles.format_of(cell.style),
                              styles.kept_format(cell.style), wrote_list, wrote_bounds);
    }
    out += '>';
    if (as == Written::kFormula && cell.formula) {
      if (const std::string* range = arrays.anchored(p.row, p.col)) {
        out += "<f t=\"array\" ref=\"";
        append_text(out, *range);
        out += "\">";
      } else {
        out += "<f>";
      }
      if (auto prefixed = calc::formula_for_xlsx(*cell.formula))
        append_text(out, *prefixed);
      else
        append_text(out, *cell.formula);
      out += "</f>";
    }
    if (!error.empty()) {
      out += "<v>";
      out += error;
      out += "</v>";
    } else if (truth) {
      out += *truth ? "<v>1</v>" : "<v>0</v>";
    } else if (has_number && (as == Written::kFormula || as == Written::kNumber)) {
      out += "<v>";
      append_number(out, *cell.numeric);
      out += "</v>";
    } else if (text_result) {
      out += "<v>";
      append_xstring(out, cell.display);
      out += "</v>";
    } else if (as == Written::kText) {
      if (const std::string* runs = rich_text ? kept_runs(sheet, *p.key, cell.raw) : nullptr) {
        out += "<is>";
        out += *runs;
        out += "</is>";
      } else {
        append_inline_string(out, text_of_raw(cell.raw));
      }
    }
    out += "</c>\n";

    if (wrote_list) {
      std::string joined;
      for (size_t i = 0; i < style.validation_list->size(); ++i) {
        if (i) joined += ',';
        joined += (*style.validation_list)[i];
      }
      validation_lines.push_back("    <dataValidation type=\"list\" allowBlank=\"1\" sqref=\"" +
                                 ref + "\"><formula1>\"" + text(joined) +
                                 "\"</formula1></dataValidation>\n");
    }
    if (wrote_bounds) {
      const std::string lo = style.validation_min ? format_f64(*style.validation_min)
                                                  : std::string(kMissingLowerBound);
      const std::string hi = style.validation_max ? format_f64(*style.validation_max)
                                                  : std::string(kMissingUpperBound);
      validation_lines.push_back(
          "    <dataValidation type=\"decimal\" operator=\"between\" allowBlank=\"1\" sqref=\"" +
          ref + "\"><formula1>" + lo + "</formula1><formula2>" + hi +
          "</formula2></dataValidation>\n");
    }
  }
  if (open_row) out += "    </row>\n";
  if (!hidden.empty()) hidden_rows_before(UINT64_MAX);
}

// Everything after the rows: the pieces in the order the format fixes,
// the model's merges, rules and validations and the drawing among them.
// The relationship ids the worksheet names: its drawing's and its notes'
// drawing's, empty for none.
struct SheetRelIds {
  std::string drawing;
  std::string notes;
};

std::string worksheet_tail(const XlsxSheet& sheet, std::vector<std::string> validation_lines,
                           const StyleSheetWriter& styles, const SheetRelIds& ids) {
  std::string out = "  </sheetData>\n";
  auto pieces_until = [&, at = size_t{0}](std::string_view stop) mutable {
    const auto all = sheet_pieces();
    for (; at < all.size() && all[at].name != stop; ++at) {
      if (!all[at].before_cells) append_piece(out, all[at].name, sheet);
    }
  };

  pieces_until("phoneticPr");
  if (!sheet.merged_ranges.empty()) {
    out += "  <mergeCells count=\"" + std::to_string(sheet.merged_ranges.size()) + "\">\n";
    for (const auto& range : sheet.merged_ranges) {
      out += "    <mergeCell";
      attr(out, "ref", range);
      out += "/>\n";
    }
    out += "  </mergeCells>\n";
  }
  pieces_until("hyperlinks");

  // Conditional formats come before validations: the worksheet schema fixes
  // that order and Excel refuses the other.
  for (size_t i = 0; i < sheet.conditional_rules.size(); ++i) {
    const auto& rule = sheet.conditional_rules[i];
    out += "  <conditionalFormatting";
    attr(out, "sqref", rule.range);
    out += ">";
    if (const std::string* kept = styles.kept_rule(rule)) {
      if (auto dxf = styles.kept_dxf_of(rule); dxf && kept->starts_with("<cfRule")) {
        out += "<cfRule dxfId=\"" + std::to_string(*dxf) + "\"";
        out.append(*kept, 7);
      } else {
        out += *kept;
      }
      out += "</conditionalFormatting>\n";
      continue;
    }
    out += "<cfRule";
    attr(out, private_name("id"), rule.id);
    out += " type=\"cellIs\"";
    if (rule.rule_type == "gt")
      out += " operator=\"greaterThan\"";
    else if (rule.rule_type == "lt")
      out += " operator=\"lessThan\"";
    attr(out, private_name("ruleType"), rule.rule_type);
    out += " priority=\"" + std::to_string(i + 1) + "\"";
    if (auto dxf = styles.dxf_of(rule)) out += " dxfId=\"" + std::to_string(*dxf) + "\"";
    attr(out, private_name("color"), rule.color);
    if (rule.threshold) {
      const std::string t = format_f64(*rule.threshold);
      attr(out, private_name("threshold"), t);
      out += "><formula>" + t + "</formula></cfRule>";
    } else {
      out += "/>";
    }
    out += "</conditionalFormatting>\n";
  }
  for (const auto& rule : sheet.validations) {
    // A condition of another format's that the model does not hold stays
    // with that format.
    if (rule.validation_type == workbook::kValidationOther) continue;
    std::string line = "    <dataValidation";
    attr(line, "type", rule.validation_type);
    if (rule.op) attr(line, "operator", *rule.op);
    line += rule.allow_blank ? " allowBlank=\"1\"" : " allowBlank=\"0\"";
    attr(line, "sqref", rule.sqref);
    if (const std::string* more = kept_xml(rule.kept, kKeptValidationAttributes)) line += *more;
    line += "><formula1>";
    if (const std::string* kept = kept_validation_formula1(rule)) {
      append_text(line, *kept);
    } else {
      const bool quote = quotes_validation_list(rule);
      if (quote) line += "\"";
      append_text(line, rule.formula1);
      if (quote) line += "\"";
    }
    line += "</formula1>";
    if (rule.formula2) {
      line += "<formula2>";
      append_text(line, *rule.formula2);
      line += "</formula2>";
    }
    line += "</dataValidation>\n";
    if (std::find(validation_lines.begin(), validation_lines.end(), line) ==
        validation_lines.end()) {
      validation_lines.push_back(std::move(line));
    }
  }
  if (!validation_lines.empty()) {
    out += "  <dataValidations count=\"" + std::to_string(validation_lines.size()) + "\">\n";
    for (const auto& line : validation_lines) out += line;
    out += "  </dataValidations>\n";
  }
  pieces_until("drawing");
  if (!ids.drawing.empty()) out += "  <drawing r:id=\"" + ids.drawing + "\"/>\n";
  pieces_until("legacyDrawing");
  if (!ids.notes.empty()) out += "  <legacyDrawing r:id=\"" + ids.notes + "\"/>\n";
  pieces_until("");
  out += "</worksheet>";
  return out;
}

// Row blocks of about this many cells are written and compressed on their
// own threads when a sheet has more than two of them. The blocks depend only
// on the sheet, so the bytes do not depend on the number of threads.
constexpr size_t kCellsPerBlock = 16384;
// Each thread holds a block's text and its compressor.
constexpr size_t kMaxWriterThreads = 16;

std::vector<std::span<const PlacedCell>> row_blocks(std::span<const PlacedCell> placed) {
  std::vector<std::span<const PlacedCell>> blocks;
  size_t start = 0;
  while (start < placed.size()) {
    size_t end = std::min(start + kCellsPerBlock, placed.size());
    while (end < placed.size() && placed[end].row == placed[end - 1].row) ++end;
    blocks.push_back(placed.subspan(start, end - start));
    start = end;
  }
  return blocks;
}

// A run of the store's own order that makes one block.
struct StoreBlock {
  XlsxCellMap::const_iterator begin, end;
  size_t cells = 0;
};

// The blocks row_blocks would cut, taken from the store itself when its
// written cells are already in row-major order under canonical keys (as a
// read file leaves them); none otherwise.
std::optional<std::vector<StoreBlock>> blocks_in_store_order(const XlsxCellMap& cells) {
  std::vector<StoreBlock> blocks;
  bool any = false;
  CellCoords last;
  for (auto it = cells.begin(); it != cells.end(); ++it) {
    if (!is_written(it->second)) continue;
    auto at = canonical_cell_coords(it->first);
    if (!at) return std::nullopt;
    if (any && (at->row < last.row || (at->row == last.row && at->col <= last.col))) {
      return std::nullopt;
    }
    if (blocks.empty() || (blocks.back().cells >= kCellsPerBlock && at->row != last.row)) {
      if (!blocks.empty()) blocks.back().end = it;
      blocks.push_back({it, cells.end(), 0});
    }
    ++blocks.back().cells;
    any = true;
    last = *at;
  }
  return blocks;
}

// Piece 0 is the head, then one piece per block, written and compressed on
// several threads; the tail, which lists the validations of every block,
// comes last. `rows(b, text, validations)` appends block b's rows.
template <class Rows>
Status add_worksheet_in_pieces(zip::Writer& zip, const std::string& name, const XlsxSheet& sheet,
                               const StyleSheetWriter& styles, const SheetRelIds& ids, size_t count,
                               const Rows& rows) {
  std::vector<zip::DeflatePiece> pieces;
  std::vector<std::vector<std::string>> validations;
  std::vector<std::string> errors;
  pieces.resize(count + 2);
  validations.resize(count);
  errors.resize(count + 1);
  parallel::for_each(
      count + 1,
      [&](size_t b) {
        std::string text;
        if (b == 0) {
          text = worksheet_head(sheet);
        } else {
          text.reserve(kCellsPerBlock * 64);
          rows(b - 1, text, validations[b - 1]);
        }
        auto piece = zip::deflate_piece(text, 6);
        if (piece)
          pieces[b] = std::move(*piece);
        else
          errors[b] = piece.error();
      },
      std::min(kMaxWriterThreads, count));
  for (const auto& e : errors) {
    if (!e.empty()) return fail(e);
  }
  std::vector<std::string> validation_lines;
  for (auto& v : validations) {
    for (auto& line : v) validation_lines.push_back(std::move(line));
  }
  auto tail =
      zip::deflate_piece(worksheet_tail(sheet, std::move(validation_lines), styles, ids), 6);
  if (!tail) return fail(tail.error());
  pieces.back() = std::move(*tail);
  return zip.add_deflated_pieces(name, pieces);
}

Status add_worksheet(zip::Writer& zip, const std::string& name, const XlsxSheet& sheet,
                     const StyleSheetWriter& styles, const SheetRelIds& ids) {
  // Hidden rows are written among the cells' rows in one pass.
  const bool in_blocks = sheet.hidden_rows.empty() && sheet.row_outline_levels.empty();
  if (in_blocks && sheet.cells.size() > 2 * kCellsPerBlock) {
    if (auto blocks = blocks_in_store_order(sheet.cells); blocks && blocks->size() > 2) {
      return add_worksheet_in_pieces(
          zip, name, sheet, styles, ids, blocks->size(),
          [&](size_t b, std::string& text, std::vector<std::string>& lines) {
            std::vector<PlacedCell> placed;
            placed.reserve((*blocks)[b].cells);
            for (auto it = (*blocks)[b].begin; it != (*blocks)[b].end; ++it) {
              if (!is_written(it->second)) continue;
              const auto at = canonical_cell_coords(it->first);
              placed.push_back({at->row, at->col, &it->second, &it->first});
            }
            append_rows(text, sheet, styles, placed, lines);
          });
    }
  }
  const std::vector<PlacedCell> placed = placed_cells(sheet);
  const auto blocks = row_blocks(placed);
  if (blocks.size() <= 2 || !in_blocks) {
    std::string out = worksheet_head(sheet);
    std::vector<std::string> validation_lines;
    append_rows(out, sheet, styles, placed, validation_lines);
    out += worksheet_tail(sheet, std::move(validation_lines), styles, ids);
    return zip.add(name, out, zip::EntryOptions{zip::Method::kDeflate, 6});
  }
  return add_worksheet_in_pieces(zip, name, sheet, styles, ids, blocks.size(),
                                 [&](size_t b, std::string& text, std::vector<std::string>& lines) {
                                   append_rows(text, sheet, styles, blocks[b], lines);
                                 });
}

// --- Drawings ----------------------------------------------------------------------------

struct SheetDrawing {
  uint64_t drawing = 0;
  std::vector<uint64_t> charts;
};

std::string override_line(std::string_view part, std::string_view type) {
  return "  " + package::override_type_element(part, type) + "\n";
}

const package::PassthroughParts& carried_parts(const XlsxWorkbook& wb,
                                               package::PassthroughParts& filtered) {
  auto regenerated = [](std::string_view name) {
    while (name.starts_with('/')) name.remove_prefix(1);
    for (auto p : kRegeneratedPrefixes) {
      if (name.starts_with(p)) return true;
    }
    for (auto n : kRegeneratedNames) {
      if (name == n) return true;
    }
    for (const auto& n : kRegeneratedNumbered) {
      if (!name.starts_with(n.folder)) continue;
      std::string_view rest = name.substr(n.folder.size());
      if (!rest.starts_with(n.stem) || !rest.ends_with(n.suffix)) continue;
      rest = rest.substr(n.stem.size(), rest.size() - n.stem.size() - n.suffix.size());
      if (!rest.empty() &&
          std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    }
    return false;
  };
  bool any = false;
  for (const auto& [name, _] : wb.passthrough_parts) any = any || regenerated(name);
  if (!any) return wb.passthrough_parts;
  for (const auto& [name, value] : wb.passthrough_parts) {
    if (!regenerated(name)) filtered.emplace(name, value);
  }
  return filtered;
}

std::string add_media_defaults(std::string types, const package::PassthroughParts& parts) {
  std::string lines;
  for (const auto& media : kMediaTypes) {
    const std::string needle = "Extension=\"" + std::string(media.extension) + "\"";
    bool used = false;
    for (const auto& [name, _] : parts) {
      const size_t dot = name.rfind('.');
      if (dot != std::string::npos &&
          ascii_lower(std::string_view(name).substr(dot + 1)) == media.extension) {
        used = true;
        break;
      }
    }
    if (!used) continue;
    // Any spelling of the extension already declared counts.
    if (ascii_lower(types).find(ascii_lower(needle)) != std::string::npos) continue;
    lines += "  " + package::default_type_element(media.extension, media.content_type) + "\n";
  }
  const size_t end = types.rfind("</Types>");
  if (lines.empty() || end == std::string::npos) return types;
  types.insert(end, lines);
  return types;
}

// Kept relationship elements, one a line.
std::string kept_relationship_lines(std::string_view kept) {
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t begin = kept.find("<Relationship", at);
    if (begin == std::string_view::npos) break;
    const size_t end = kept.find("/>", begin);
    if (end == std::string_view::npos) break;
    out += "  ";
    out += kept.substr(begin, end + 2 - begin);
    out += '\n';
    at = end + 2;
  }
  return out;
}

// A start tag of ours with the namespaces of a kept one added, for a part
// into which kept pieces go.
std::string start_tag_with(std::string_view ours, const std::string* kept) {
  if (!kept) return std::string(ours);
  std::string extra;
  auto tag = xml::Reader(*kept).next();
  if (tag && tag->kind == xml::EventKind::kStart) {
    auto it = tag->attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a || !(*a)->qname.starts_with("xmlns:")) continue;
      const std::string declared = std::string((*a)->qname) + "=\"";
      if (ours.find(declared) != std::string_view::npos) continue;
      extra += " " + declared + std::string((*a)->raw_value) + "\"";
    }
  }
  std::string out(ours);
  out.insert(out.size() - 1, extra);  // before the closing '>'
  return out;
}

// A kept chart's anchor with its chart named by the relationship id of ours.
std::string anchor_with_id(std::string_view anchor, std::string_view id) {
  xml::Reader reader(anchor);
  for (;;) {
    auto ev = reader.next();
    if (!ev || ev->kind == xml::EventKind::kEof) break;
    if ((ev->kind != xml::EventKind::kStart && ev->kind != xml::EventKind::kEmpty) ||
        ev->local_name() != "chart") {
      continue;
    }
    auto it = ev->attributes();
    for (auto a = it.next(); a; a = it.next()) {
      if (!*a || (*a)->local_name() != "id" || (*a)->qname == "id") continue;
      const size_t at = static_cast<size_t>((*a)->raw_value.data() - anchor.data());
      return std::string(anchor.substr(0, at)) + std::string(id) +
             std::string(anchor.substr(at + (*a)->raw_value.size()));
    }
  }
  return std::string(anchor);
}

// A chart as its file wrote it, while its fields are as they were read.
bool chart_kept(const XlsxEmbeddedChart& chart) {
  return kept_xml(chart.kept, kKeptChart) && kept_xml(chart.kept, kKeptChartAnchor) &&
         kept_form_holds(chart.kept, chart_fields(chart));
}

// The drawing of a sheet: its kept anchors of what is no chart, then each
// chart, kept or ours, with the chart parts.
template <class Put>
Status write_drawing(const Put& put, const XlsxSheet& sheet, const SheetDrawing& d,
                     const std::vector<XlsxSheet>& sheets) {
  const std::string dnum = std::to_string(d.drawing);
  std::string anchors, rels;
  if (const std::string* kept = kept_xml(sheet.kept, kKeptDrawingAnchors)) {
    anchors += "  " + *kept + "\n";
    if (const std::string* kept_rels = kept_xml(sheet.kept, kKeptDrawingRels))
      rels += kept_relationship_lines(*kept_rels);
  }
  for (size_t j = 0; j < sheet.charts.size(); ++j) {
    const XlsxEmbeddedChart& chart = sheet.charts[j];
    const std::string cnum = std::to_string(d.charts[j]);
    const std::string id = "rIdChart" + std::to_string(j + 1);
    if (chart_kept(chart)) {
      if (auto s = put("xl/charts/chart" + cnum + ".xml", *kept_xml(chart.kept, kKeptChart)); !s)
        return s;
      if (const std::string* chart_rels = kept_xml(chart.kept, kKeptChartRels)) {
        if (auto s = put("xl/charts/_rels/chart" + cnum + ".xml.rels", *chart_rels); !s) return s;
      }
      anchors += "  " + anchor_with_id(*kept_xml(chart.kept, kKeptChartAnchor), id) + "\n";
    } else {
      if (auto s = put("xl/charts/chart" + cnum + ".xml",
                       build_drawingml_chart_xml(sheet, chart, &sheets));
          !s) {
        return s;
      }
      anchors += "  " + chart_anchor_xml(j + 1, chart) + "\n";
    }
    rels += rel_line(id, "chart", "../charts/chart" + cnum + ".xml");
  }
  std::string drawing(kDecl);
  drawing += start_tag_with("<xdr:wsDr xmlns:xdr=\"" + std::string(kDrawingNs) + "\"\n" +
                                "          xmlns:a=\"" + std::string(kDrawingMainNs) + "\">",
                            kept_xml(sheet.kept, kKeptDrawingTag));
  drawing += "\n";
  drawing += anchors;
  drawing += "</xdr:wsDr>";
  if (auto s = put("xl/drawings/drawing" + dnum + ".xml", drawing); !s) return s;
  return put("xl/drawings/_rels/drawing" + dnum + ".xml.rels", rels_part(rels));
}

// The first visible sheet, where a hidden one would be shown first; no book
// view at all while every sheet shows.
std::string book_views(const XlsxWorkbook& wb) {
  bool any_hidden = false;
  for (const auto& sheet : wb.sheets) any_hidden = any_hidden || sheet.hidden.value_or(false);
  if (!any_hidden) return {};
  size_t active = std::min<size_t>(wb.active_sheet, wb.sheets.empty() ? 0 : wb.sheets.size() - 1);
  if (active < wb.sheets.size() && wb.sheets[active].hidden.value_or(false)) {
    for (size_t i = 0; i < wb.sheets.size(); ++i) {
      if (!wb.sheets[i].hidden.value_or(false)) {
        active = i;
        break;
      }
    }
  }
  return "  <bookViews><workbookView activeTab=\"" + std::to_string(active) + "\"/></bookViews>\n";
}

}  // namespace

// A sheet name as a reference writes it: in quotes, quotes doubled.
std::string quoted_sheet_name(std::string_view name) {
  std::string out = "'";
  for (char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// "A1:D20" as "'Sheet'!$A$1:$D$20"; each of ranges apart by commas.
std::string absolute_area(std::string_view sheet, std::string_view area) {
  std::string out;
  while (!area.empty()) {
    const size_t comma = area.find(',');
    const std::string_view range = trim_white_space(area.substr(0, comma));
    if (!out.empty()) out += ',';
    out += quoted_sheet_name(sheet) + "!";
    size_t start = 0;
    for (;;) {
      const size_t colon = range.find(':', start);
      const std::string_view ref =
          range.substr(start, colon == std::string_view::npos ? colon : colon - start);
      size_t letters = 0;
      while (letters < ref.size() && ((ref[letters] >= 'A' && ref[letters] <= 'Z') ||
                                      (ref[letters] >= 'a' && ref[letters] <= 'z')))
        ++letters;
      if (letters > 0) out += "$" + std::string(ref.substr(0, letters));
      if (letters < ref.size()) out += "$" + std::string(ref.substr(letters));
      if (colon == std::string_view::npos) break;
      out += ':';
      start = colon + 1;
    }
    if (comma == std::string_view::npos) break;
    area.remove_prefix(comma + 1);
  }
  return out;
}

namespace {

// A kept name's element with its sheet's place of now.
std::string at_sheet_place(std::string e, size_t place) {
  const size_t at = e.find("localSheetId=\"");
  if (at != std::string::npos) {
    const size_t value = at + 14;
    const size_t close = e.find('"', value);
    if (close != std::string::npos) e.replace(value, close - value, std::to_string(place));
  }
  return e;
}

// The print area's name as the file wrote it, while it stands for the
// sheet's print area of now under the sheet's name of now (some readers take
// only the file's own spelling, "$A1:$D20" as much as "$A$1:$D$20").
const std::string* kept_print_area(const XlsxSheet& sheet) {
  const std::string* kept = kept_xml(sheet.kept, kKeptPrintArea);
  if (!kept) return nullptr;
  const size_t newline = kept->find('\n');
  if (newline == std::string::npos ||
      std::string_view(*kept).substr(0, newline) != *sheet.print->print_area)
    return nullptr;
  const std::string_view element = std::string_view(*kept).substr(newline + 1);
  const size_t open = element.find('>');
  if (open == std::string_view::npos) return nullptr;
  auto value = xml::unescape(element.substr(open + 1));
  if (!value || (!value->starts_with(quoted_sheet_name(sheet.name) + "!") &&
                 !value->starts_with(sheet.name + "!")))
    return nullptr;
  return kept;
}

// A defined name element's value, resolved.
std::string name_value(std::string_view element) {
  const size_t open = element.find('>');
  const size_t close = element.rfind("</");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  return xml::unescape(element.substr(open + 1, close - open - 1)).value_or("");
}

// The built-in names of each sheet: its print area of the model, and the
// others as the file wrote them, given the sheet's place now.
std::string sheet_defined_names(const XlsxWorkbook& wb) {
  std::string out;
  for (size_t i = 0; i < wb.sheets.size(); ++i) {
    const XlsxSheet& sheet = wb.sheets[i];
    const std::string local = " localSheetId=\"" + std::to_string(i) + "\"";
    if (sheet.print && sheet.print->print_area &&
        !trim_white_space(*sheet.print->print_area).empty()) {
      if (const std::string* kept = kept_print_area(sheet)) {
        out += "    " + at_sheet_place(kept->substr(kept->find('\n') + 1), i) + "\n";
      } else {
        out += "    <definedName name=\"_xlnm.Print_Area\"" + local + ">" +
               text(absolute_area(sheet.name, *sheet.print->print_area)) + "</definedName>\n";
      }
    }
    // The print titles as the file wrote them while they repeat what the
    // sheet's do; else ours.
    const XlsxPrintSetup print = sheet.print.value_or(XlsxPrintSetup{});
    const PrintTitles titles{print.title_rows, print.title_cols};
    const std::string titles_key =
        std::string(kKeptSheetNamePrefix) + std::string(kPrintTitlesName);
    const std::string* kept_titles = kept_xml(sheet.kept, titles_key);
    const bool titles_hold = kept_titles && print_titles_of(name_value(*kept_titles)) == titles;
    if (const std::string value = titles_hold ? "" : print_titles_value(sheet.name, print);
        !value.empty()) {
      out += "    <definedName name=\"" + std::string(kPrintTitlesName) + "\"" + local + ">" +
             text(value) + "</definedName>\n";
    }
    if (!sheet.kept) continue;
    for (const auto& [key, element] : sheet.kept->xml) {
      if (key == titles_key && !titles_hold) continue;
      if (key.starts_with(kKeptSheetNamePrefix)) out += "    " + at_sheet_place(element, i) + "\n";
    }
  }
  return out;
}

}  // namespace

std::string xml_escape(std::string_view text) { return xml::escape(text); }

std::optional<std::string_view> media_content_type(std::string_view part_name) {
  const size_t dot = part_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string extension = ascii_lower(part_name.substr(dot + 1));
  for (const auto& media : kMediaTypes) {
    if (media.extension == extension) return media.content_type;
  }
  return std::nullopt;
}

Status check_sheet_names(const XlsxWorkbook& workbook) {
  std::set<std::string> seen;
  for (const auto& sheet : workbook.sheets) {
    const std::string& name = sheet.name;
    auto refuse = [&](std::string cause) {
      return fail("Invalid sheet name " + name + ": " + std::move(cause));
    };
    if (trim_white_space(name).empty()) return refuse("the name is empty");
    if (count_code_points(name) > kMaxSheetNameChars) {
      return refuse("longer than " + std::to_string(kMaxSheetNameChars) + " characters");
    }
    for (char c : name) {
      if (kForbiddenSheetNameChars.find(c) != std::string_view::npos) {
        return refuse(std::string("the character ") + c + " is not allowed");
      }
      if (static_cast<unsigned char>(c) < 0x20) return refuse("control characters are not allowed");
    }
    if (name.front() == '\'' || name.back() == '\'') {
      return refuse("it may not begin or end with an apostrophe");
    }
    if (!seen.insert(to_lower(name)).second) return refuse("another sheet has the same name");
  }
  return {};
}

Result<std::string> build_xlsx_bytes(const XlsxWorkbook& workbook) {
  return build_xlsx_bytes(XlsxWorkbook(workbook));
}

Result<std::string> build_xlsx_bytes(XlsxWorkbook&& owned) {
  if (auto s = check_sheet_names(owned); !s) return fail(s.error());
  XlsxWorkbook& wb = owned;
  calc::evaluate_workbook_formulas(wb);

  package::PassthroughParts filtered;
  const package::PassthroughParts& carried = carried_parts(wb, filtered);

  // Drawing and chart numbers first: the content types list them.
  std::vector<std::optional<SheetDrawing>> drawings(wb.sheets.size());
  std::string drawing_types;
  uint64_t next_drawing = 1, next_chart = 1;
  for (size_t k = 0; k < wb.sheets.size(); ++k) {
    if (wb.sheets[k].charts.empty() && !kept_xml(wb.sheets[k].kept, kKeptDrawingAnchors)) continue;
    SheetDrawing d;
    d.drawing = next_drawing;
    while (carried.contains("xl/drawings/drawing" + std::to_string(d.drawing) + ".xml"))
      ++d.drawing;
    next_drawing = d.drawing + 1;
    drawing_types += override_line("/xl/drawings/drawing" + std::to_string(d.drawing) + ".xml",
                                   "application/vnd.openxmlformats-officedocument.drawing+xml");
    for (size_t j = 0; j < wb.sheets[k].charts.size(); ++j) {
      uint64_t c = next_chart;
      while (carried.contains("xl/charts/chart" + std::to_string(c) + ".xml")) ++c;
      next_chart = c + 1;
      d.charts.push_back(c);
      drawing_types +=
          override_line("/xl/charts/chart" + std::to_string(c) + ".xml",
                        "application/vnd.openxmlformats-officedocument.drawingml.chart+xml");
    }
    drawings[k] = std::move(d);
  }
  // The notes of sheets that carry no comments of their own, as comments
  // parts of ours with their drawings.
  // Notes of a date are threaded comments besides, of persons of the
  // workbook's persons list.
  struct SheetNotes {
    std::vector<CellNote> notes;
    std::string comments, vml, threads;  // part names
    std::vector<ThreadedNoteOut> threaded = {};
    // The kept comments parts written anew for the notes the user changed.
    std::vector<EditedPart> edited = {};
  };
  std::vector<SheetNotes> notes(wb.sheets.size());
  std::vector<std::string> persons;
  uint64_t next_notes = 1, next_threads = 1;
  for (size_t k = 0; k < wb.sheets.size(); ++k) {
    notes[k].edited = edited_note_parts(wb, wb.sheets[k], persons);
    notes[k].notes = notes_to_write(wb.sheets[k]);
    if (notes[k].notes.empty()) continue;
    uint64_t n = next_notes;
    while (carried.contains("xl/comments" + std::to_string(n) + ".xml") ||
           carried.contains("xl/drawings/vmlDrawing" + std::to_string(n) + ".vml"))
      ++n;
    next_notes = n + 1;
    notes[k].comments = "xl/comments" + std::to_string(n) + ".xml";
    notes[k].vml = "xl/drawings/vmlDrawing" + std::to_string(n) + ".vml";
    drawing_types +=
        override_line("/" + notes[k].comments,
                      "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml");
    drawing_types += override_line("/" + notes[k].vml,
                                   "application/vnd.openxmlformats-officedocument.vmlDrawing");
    for (CellNote& note : notes[k].notes) {
      if (!note.date) continue;
      const std::string ref = coords_to_cell_ref(note.at.row, note.at.col);
      note.thread = threaded_id("note:" + wb.sheets[k].name + "!" + ref);
      const std::string name = note.author ? *note.author : std::string();
      if (std::find(persons.begin(), persons.end(), name) == persons.end()) persons.push_back(name);
      notes[k].threaded.push_back({ref, *note.date, name, note.thread, *note.text});
    }
    if (notes[k].threaded.empty()) continue;
    uint64_t t = next_threads;
    while (carried.contains("xl/threadedComments/threadedComment" + std::to_string(t) + ".xml"))
      ++t;
    next_threads = t + 1;
    notes[k].threads = "xl/threadedComments/threadedComment" + std::to_string(t) + ".xml";
    drawing_types += override_line("/" + notes[k].threads, kThreadedCommentsContentType);
  }
  // The persons list: the file's own as written, with the persons of our
  // threads it lacks added.
  const std::string* kept_persons = kept_xml(wb.kept, kPersonsPart);
  std::optional<std::string> persons_text;
  if (kept_persons || !persons.empty()) {
    std::map<std::string, std::string, std::less<>> person_ids;
    persons_text = persons_xml(kept_persons ? *kept_persons : "", persons, person_ids);
    for (SheetNotes& sheet_notes : notes) {
      for (ThreadedNoteOut& t : sheet_notes.threaded) t.person_id = person_ids[t.person_id];
    }
    drawing_types += override_line("/" + std::string(kPersonsPart), kPersonsContentType);
  }

  std::string types(kDecl);
  types += "<Types xmlns=\"" + std::string(package::kContentTypesNamespace) + "\">\n";
  types += "  " + package::default_type_element("rels", package::kRelationshipsContentType) + "\n";
  types += "  " + package::default_type_element("xml", "application/xml") + "\n";
  types +=
      override_line("/xl/workbook.xml",
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml");
  types += override_line("/xl/styles.xml",
                         "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
  for (size_t k = 1; k <= std::max<size_t>(wb.sheets.size(), 1); ++k) {
    types +=
        override_line("/xl/worksheets/sheet" + std::to_string(k) + ".xml",
                      "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
  }
  types += drawing_types;
  types += "\n</Types>";
  types = package::merge_extra_content_types(types, wb.passthrough_content_types, carried);
  types = add_media_defaults(std::move(types), carried);

  zip::Writer zip;
  const zip::EntryOptions options{zip::Method::kDeflate, 6};
  package::WrittenNames written = {"[Content_Types].xml", "_rels/.rels",
                                   "xl/workbook.xml",     "xl/_rels/workbook.xml.rels",
                                   "xl/styles.xml",       "xl/sharedStrings.xml"};
  auto put = [&](const std::string& name, std::string_view data) -> Status {
    written.insert(name);
    return zip.add(name, data, options);
  };

  if (auto s = put("[Content_Types].xml", types); !s) return fail(s.error());
  if (auto s = put("_rels/.rels", rels_part(rel_line("rId1", "officeDocument", "xl/workbook.xml")));
      !s) {
    return fail(s.error());
  }

  std::string workbook(kDecl);
  workbook += "<workbook xmlns=\"" + std::string(kMainNs) + "\"\n";
  workbook += "          xmlns:r=\"" + std::string(kRelNs) + "\">\n";
  workbook += book_views(wb);
  workbook += "  <sheets>\n";
  for (size_t i = 0; i < wb.sheets.size(); ++i) {
    workbook += "    <sheet";
    attr(workbook, "name", wb.sheets[i].name);
    workbook += " sheetId=\"" + std::to_string(i + 1) + "\"";
    if (wb.sheets[i].hidden.value_or(false)) {
      const std::string* state = kept_xml(wb.sheets[i].kept, kKeptSheetState);
      workbook += state && *state == "veryHidden" ? " state=\"veryHidden\"" : " state=\"hidden\"";
    }
    workbook += " r:id=\"rId" + std::to_string(i + 1) + "\"/>\n";
  }
  workbook += "  </sheets>\n";
  const std::string sheet_names = sheet_defined_names(wb);
  if (!wb.named_ranges.empty() || !sheet_names.empty()) {
    workbook += "  <definedNames>\n";
    for (const auto& [name, ref] : wb.named_ranges) {
      workbook += "    <definedName";
      attr(workbook, "name", name);
      workbook += ">" + text(ref) + "</definedName>\n";
    }
    workbook += sheet_names;
    workbook += "  </definedNames>\n";
  }
  workbook += "</workbook>";
  if (auto s = put("xl/workbook.xml", workbook); !s) return fail(s.error());

  std::string wb_rels;
  for (size_t i = 1; i <= wb.sheets.size(); ++i) {
    wb_rels += rel_line("rId" + std::to_string(i), "worksheet",
                        "worksheets/sheet" + std::to_string(i) + ".xml");
  }
  wb_rels += rel_line("rId" + std::to_string(std::max<size_t>(wb.sheets.size(), 1) + 1), "styles",
                      "styles.xml");
  // A carried theme stays the workbook's: its colours are what the cells'
  // and runs' theme colours show.
  for (const auto& [name, _] : carried) {
    if (!name.starts_with("xl/theme/") || !name.ends_with(".xml") ||
        name.find('/', 9) != std::string::npos)
      continue;
    wb_rels += rel_line("rId" + std::to_string(std::max<size_t>(wb.sheets.size(), 1) + 2), "theme",
                        std::string_view(name).substr(3));
    break;
  }
  // Threads name their persons by id; the list is the workbook's.
  if (persons_text) {
    wb_rels += "  " +
               package::relationship_element(
                   "rId" + std::to_string(std::max<size_t>(wb.sheets.size(), 1) + 3),
                   kPersonsRelType, kPersonsPart.substr(3)) +
               "\n";
  }
  if (auto s = put("xl/_rels/workbook.xml.rels", rels_part(wb_rels)); !s) return fail(s.error());
  if (persons_text) {
    if (auto s = put(std::string(kPersonsPart), *persons_text); !s) return fail(s.error());
  }

  const StyleSheetWriter styles(wb);
  if (auto s = put("xl/styles.xml", styles.xml()); !s) return fail(s.error());

  for (size_t k = 0; k < wb.sheets.size(); ++k) {
    const XlsxSheet& sheet = wb.sheets[k];
    const std::string num = std::to_string(k + 1);
    // The sheet's relationships: its drawing's, and those its kept pieces name.
    const std::string* kept_rels = kept_xml(sheet.kept, kKeptSheetRels);
    auto free_id = [&](std::string_view stem) {
      for (int n = 1;; ++n) {
        const std::string id = std::string(stem) + std::to_string(n);
        if (!kept_rels || kept_rels->find("Id=\"" + id + "\"") == std::string::npos) return id;
      }
    };
    SheetRelIds ids;
    if (drawings[k]) ids.drawing = free_id("rIdDraw");
    const bool has_notes = !notes[k].notes.empty();
    if (has_notes) ids.notes = free_id(kOurNotesId);
    const std::string& drawing_id = ids.drawing;
    // Links the kept hyperlinks piece no longer holds are written in our
    // form, with relationships of ours in place of the file's.
    const bool our_links = !sheet_piece_holds(kHyperlinksPiece, sheet);
    const auto links =
        our_links ? link_relationships(sheet) : std::vector<std::pair<std::string, std::string>>();
    if (drawings[k] || kept_rels || !links.empty() || has_notes) {
      std::string lines;
      if (drawings[k]) {
        lines += rel_line(drawing_id, "drawing",
                          "../drawings/drawing" + std::to_string(drawings[k]->drawing) + ".xml");
      }
      if (has_notes) {
        lines += rel_line(ids.notes, "vmlDrawing", "../" + notes[k].vml.substr(3));
        lines += rel_line(ids.notes + "c", "comments", "../" + notes[k].comments.substr(3));
        if (!notes[k].threads.empty()) {
          lines += "  " +
                   package::relationship_element(ids.notes + "t", kThreadedCommentsRelType,
                                                 "../" + notes[k].threads.substr(3)) +
                   "\n";
        }
      }
      if (kept_rels) {
        lines += kept_relationship_lines(our_links ? without_link_relationships(*kept_rels)
                                                   : *kept_rels);
      }
      for (const auto& [id, target] : links) {
        lines +=
            "  " +
            package::relationship_element(
                id, std::string(package::kOfficeRelationshipBase) + "hyperlink", target, true) +
            "\n";
      }
      if (lines.empty()) {
        // Nothing but links that are gone.
      } else if (auto s = put("xl/worksheets/_rels/sheet" + num + ".xml.rels", rels_part(lines));
                 !s) {
        return fail(s.error());
      }
    }
    if (drawings[k]) {
      if (auto s = write_drawing(put, sheet, *drawings[k], wb.sheets); !s) return fail(s.error());
    }
    // A sheet keeping its file's comments writes anew only the notes the
    // user changed, in the parts it keeps.
    for (const EditedPart& edited : notes[k].edited) {
      if (!carried.contains(edited.name)) continue;
      if (auto s = put(edited.name, edited.text); !s) return fail(s.error());
    }
    if (has_notes) {
      if (auto s = put(notes[k].comments, comments_xml(notes[k].notes)); !s) return fail(s.error());
      if (auto s = put(notes[k].vml, notes_vml(notes[k].notes, k + 1)); !s) return fail(s.error());
      if (!notes[k].threads.empty()) {
        if (auto s = put(notes[k].threads, threaded_comments_xml(notes[k].threaded)); !s)
          return fail(s.error());
      }
    }
    const std::string part = "xl/worksheets/sheet" + num + ".xml";
    written.insert(part);
    if (auto s = add_worksheet(zip, part, sheet, styles, ids); !s) {
      return fail(s.error());
    }
  }

  auto count = package::write_passthrough_entries(zip, options, carried, written);
  if (!count) return fail(count.error());
  return zip.finish();
}

}  // namespace tavro::xlsx
