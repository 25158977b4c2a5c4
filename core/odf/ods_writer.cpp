// The content.xml of a spreadsheet: one table per sheet, rows of cells with
// their text, number, OpenFormula formula and bold flag. Runs of empty rows
// and of empty cells are written once with their repeat count, so a single
// far cell costs a few elements, not a grid of millions. A large workbook is
// written in runs of rows on several threads, each run compressed as it is
// made, so the whole text is never held at once.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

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

// A sheet's cells in row order with the grid they span. Where the store
// already holds them in that order under their own keys (as a read leaves
// them), it is walked as it is, in place or taken out of the store; else they
// are listed and sorted.
struct PlacedSheet {
  uint64_t rows = 1;
  uint64_t cols = 1;
  bool in_order = false;
  const xlsx::XlsxCellMap* store = nullptr;  // in order, walked in place
  xlsx::XlsxCellMap::Chunks taken;           // in order, taken out of the store
  std::vector<size_t> chunk_starts;          // in order: the first cell's index in each chunk
  std::vector<Placed> placed;                // else
  size_t count = 0;

  size_t size() const { return count; }
  std::span<const xlsx::XlsxCellMap::value_type> chunk(size_t c) const {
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
      chunk_ = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), i) - starts.begin()) - 1;
    }
    const auto& [key, cell] = sheet_.chunk(chunk_)[i - starts[chunk_]];
    const auto at = xlsx::canonical_cell_coords(key);  // every key was found canonical
    return {at->row, at->col, &cell};
  }

 private:
  const PlacedSheet& sheet_;
  size_t chunk_ = 0;
};

PlacedSheet place_cells(const xlsx::XlsxSheet& sheet) {
  PlacedSheet out;
  bool in_order = true;
  std::optional<xlsx::CellCoords> last;
  for (const auto& entry : sheet.cells) {
    const auto at = xlsx::canonical_cell_coords(entry.first);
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
    auto at = xlsx::canonical_cell_coords(key);
    const bool own = at.has_value();
    if (!at) at = xlsx::cell_ref_to_coords(key);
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
PlacedSheet take_cells(xlsx::XlsxSheet& sheet) {
  PlacedSheet out = place_cells(sheet);
  if (out.store) {
    out.taken = sheet.cells.take_chunks();
    out.store = nullptr;
  }
  return out;
}

void append_table_start(std::string& out, const xlsx::XlsxSheet& sheet, uint64_t cols) {
  out += "      <table:table table:name=\"";
  append_escaped(out, sheet.name);
  out += "\">\n        <table:table-column table:number-columns-repeated=\"" +
         std::to_string(cols) + "\"/>\n";
}

void append_empty_rows(std::string& out, uint64_t n, uint64_t cols) {
  if (n == 0) return;
  out += "        <table:table-row";
  append_repeat(out, "table:number-rows-repeated", n);
  out += ">\n";
  append_empty_cells(out, cols);
  out += "        </table:table-row>\n";
}

// The rows of the placed cells [begin, end), which start and end on row
// boundaries, each after the empty rows that separate it from the one before.
void append_rows(std::string& out, const PlacedSheet& sheet, size_t begin, size_t end) {
  PlacedCursor placed(sheet);
  uint64_t next_row = begin == 0 ? 0 : placed.at(begin - 1).row + 1;
  size_t i = begin;
  Placed cur = i < end ? placed.at(i) : Placed{};
  while (i < end) {
    const uint64_t row = cur.row;
    append_empty_rows(out, row - next_row, sheet.cols);
    out += "        <table:table-row>\n";
    uint64_t next_col = 0;
    while (i < end && cur.row == row) {
      append_empty_cells(out, cur.col - next_col);
      append_cell(out, *cur.cell);
      next_col = cur.col + 1;
      if (++i < end) cur = placed.at(i);
    }
    append_empty_cells(out, sheet.cols - next_col);
    out += "        </table:table-row>\n";
    next_row = row + 1;
  }
}

void append_table_end(std::string& out, const PlacedSheet& sheet) {
  const uint64_t next_row = sheet.size() == 0 ? 0 : PlacedCursor(sheet).at(sheet.size() - 1).row + 1;
  append_empty_rows(out, sheet.rows - next_row, sheet.cols);
  out += "      </table:table>\n";
}

void append_table(std::string& out, const xlsx::XlsxSheet& sheet) {
  const PlacedSheet placed = place_cells(sheet);
  append_table_start(out, sheet, placed.cols);
  append_rows(out, placed, 0, placed.size());
  append_table_end(out, placed);
}

constexpr std::string_view kContentHead =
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
constexpr std::string_view kContentFoot =
    "    </office:spreadsheet>\n"
    "  </office:body>\n"
    "</office:document-content>";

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

bool ods_content_in_pieces(const xlsx::XlsxWorkbook& workbook) {
  size_t cells = 0;
  for (const auto& sheet : workbook.sheets) cells += sheet.cells.size();
  return cells >= 2 * kOdsCellsPerPiece;
}

Result<std::vector<zip::DeflatePiece>> build_ods_content_pieces(
    std::vector<xlsx::XlsxSheet>&& model_sheets) {
  std::vector<xlsx::XlsxSheet> owned = std::move(model_sheets);
  std::vector<PlacedSheet> sheets(owned.size());
  const size_t threads =
      std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxWriterThreads);
  auto run = [&](size_t count, auto&& task) {
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i = next++; i < count; i = next++) task(i);
    };
    std::vector<std::jthread> pool;
    for (size_t t = 1; t < std::min(threads, count); ++t) pool.emplace_back(work);
    work();
  };
  run(sheets.size(), [&](size_t i) { sheets[i] = take_cells(owned[i]); });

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
    if (i == 0) text += kContentHead;
    if (job.first) append_table_start(text, owned[job.sheet], sheet.cols);
    append_rows(text, sheet, job.begin, job.end);
    if (job.last) append_table_end(text, sheet);
    if (i + 1 == jobs.size()) text += kContentFoot;
    job_done(i);
    auto piece = zip::deflate_piece(text, zip::kDefaultLevel);
    if (piece) pieces[i] = std::move(*piece);
    else errors[i] = std::move(piece.error());
  });
  for (auto& e : errors) {
    if (!e.empty()) return fail(std::move(e));
  }
  return pieces;
}

std::string build_ods_content_xml(const xlsx::XlsxWorkbook& workbook) {
  std::string out(kContentHead);
  size_t cells = 0;
  for (const auto& sheet : workbook.sheets) cells += sheet.cells.size();
  out.reserve(out.size() + cells * 128);
  for (const auto& sheet : workbook.sheets) append_table(out, sheet);
  out += kContentFoot;
  return out;
}

}  // namespace tavro::odf
