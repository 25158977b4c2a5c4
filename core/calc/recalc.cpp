// Recalculation in dependency order.
//
// Each formula is evaluated once its inputs are final: formulas are visited
// in coordinate order, and a read of a formula cell that is not final yet
// stops the evaluation, puts that cell on an explicit stack and retries the
// reader after it. A read of a cell whose evaluation is waiting further down
// the stack closes a cycle: every cell on it shows the circular-reference
// error. The result equals what repeated whole passes converge to, in one
// recalculation, without recursion on long chains.
//
// Formulas are compiled once per shape (ProgramCache): a column filled down
// compiles one Program, which every cell of the column evaluates from its
// own position.
#include "core/calc/recalc_engine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <atomic>
#include <bit>
#include <mutex>

#include "core/calc/calc.h"
#include "core/util/number_text.h"
#include "core/util/parallel.h"
#include "core/util/unicode.h"
#include "platform/platform.h"

namespace tavro::calc {

using workbook::XlsxCell;
using workbook::XlsxSheet;
using workbook::XlsxWorkbook;

namespace detail {

namespace {

// Formulas a compiling or freeing thread takes at a time.
constexpr size_t kCompileBlock = 512;
// Each priming thread gets at least this many chunks of the cell store.
constexpr size_t kChunksPerPrimer = 16;
// Chunks of the cell store an indexing thread takes at a time.
constexpr size_t kChunksPerBlock = 8;
// Below this many formulas evaluating ahead on threads does not pay.
constexpr size_t kParallelRunMin = 4096;
// Formulas an evaluating thread takes at a time.
constexpr size_t kRunAheadBlock = 256;
// A formula over more cells than this costs about as much as a block of
// ordinary ones: it is evaluated on its own after the blocks.
constexpr uint64_t kHeavyCells = 8192;
// Index entries a thread takes at a time.
constexpr size_t kEntriesPerBlock = 65536;

// Room for `n` elements, made before they are written: the cell index and
// the formulas of a large workbook take tens of megabytes afresh in every
// recalculation, and backed by large pages their first writes cost a few
// page faults rather than thousands.
template <class Vector>
void reserve_large(Vector& v, size_t n) {
  if (v.capacity() >= n) return;
  v.reserve(n);
  platform::advise_large_buffer(v.data(), v.capacity() * sizeof(typename Vector::value_type));
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}
std::string upper(std::string_view s) { return is_ascii(s) ? ascii_upper(s) : to_upper(s); }

// A whole number written the way the general display writes it: digits
// without a leading zero, an optional minus, at most 15 digits (exact in a
// double). Its value and display need no parsing or formatting.
std::optional<double> plain_integer(std::string_view r) {
  size_t i = 0;
  bool neg = false;
  if (!r.empty() && r[0] == '-') {
    neg = true;
    i = 1;
  }
  const size_t digits = r.size() - i;
  if (digits == 0 || digits > 15) return std::nullopt;
  if (r[i] == '0' && (digits > 1 || neg)) return std::nullopt;
  int64_t v = 0;
  for (; i < r.size(); ++i) {
    const char c = r[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return static_cast<double>(neg ? -v : v);
}

}  // namespace

// --- Priming -------------------------------------------------------------------------

bool raw_is_formula(std::string_view raw) { return trim_white_space(raw).starts_with('='); }

namespace {

void set_display(XlsxCell& cell, std::string_view d) {
  if (cell.display != d) cell.display = d;
}

}  // namespace

// A leading apostrophe marks typed text (it is no part of the value or the
// display); TRUE and FALSE in any case are truth values, and the spreadsheet
// error codes are error values; anything else reads as a number where it
// reads as one, else as text.
void prime_cell(XlsxCell& cell) {
  const std::string_view r = trim_white_space(cell.raw);
  if (r.starts_with('=')) {
    std::string_view f = r;
    while (f.starts_with('=')) f.remove_prefix(1);
    if (!cell.formula || std::string_view(*cell.formula) != f) cell.formula = std::string(f);
    return;
  }
  if (cell.formula) cell.formula.reset();
  const auto& fmt = cell.style->format;
  if (!fmt && !cell.style->format_code && r.size() == cell.raw.size()) {
    if (auto x = plain_integer(r)) {
      cell.numeric = *x;
      set_display(cell, r);
      return;
    }
  }
  // A typed text shows without its mark; TRUE and FALSE in any case are
  // truth values; the spreadsheet error codes are error values.
  if (workbook::raw_is_typed_text(cell.raw)) {
    cell.numeric.reset();
    set_display(cell, workbook::text_of_raw(cell.raw));
    return;
  }
  if (auto truth = workbook::raw_truth_value(r)) {
    cell.numeric.reset();
    set_display(cell, *truth ? "TRUE" : "FALSE");
    return;
  }
  if (r.size() >= 4 && r.size() <= 7 && r.front() == '#') {
    if (const ErrorCode code = error_code_of_literal(r); code != ErrorCode::kNone) {
      cell.numeric.reset();
      set_display(cell, error_code_text(code));
      return;
    }
  }
  // A letter starts no number but the words for infinity and not-a-number:
  // most texts are known as texts here.
  if (!r.empty()) {
    const char first = static_cast<char>(r.front() | 0x20);
    if (first >= 'a' && first <= 'z' && first != 'i' && first != 'n') {
      cell.numeric.reset();
      set_display(cell, cell.raw);
      return;
    }
  }
  std::string lit;
  lit.reserve(r.size());
  for (size_t i = 0; i < r.size(); ++i) {
    const char c = r[i];
    if (c == '$' || c == ',' || c == ' ') continue;
    if (c == '\xE2' && r.substr(i, 3) == "\u20AC") {
      i += 2;
      continue;
    }
    lit.push_back(c);
  }
  std::optional<double> x;
  if (lit.ends_with('%')) {
    if (auto p = read_number(std::string_view(lit).substr(0, lit.size() - 1))) x = *p / 100;
  }
  if (!x) x = read_number(lit);
  // A date written as its ISO text in a cell with a date format is that
  // date: its serial, as a date a file holds (bodies name dates so).
  if (!x && fmt && is_date_format(*fmt)) x = workbook::iso_date_time_to_serial(r);
  if (x) {
    cell.numeric = *x;
    std::string d = display_of_number(*x, cell.style.get());
    if (cell.display != d) cell.display = std::move(d);
  } else {
    cell.numeric.reset();
    if (cell.display != cell.raw) cell.display = cell.raw;
  }
}

// Every cell primed, chunks of a large store shared out between threads:
// each cell's priming reads and writes that cell only. Returns the number of
// formula cells.
size_t prime_cells(workbook::XlsxCellMap& cells) {
  const size_t chunks = cells.chunk_count();
  if (parallel::threads(chunks / kChunksPerPrimer) < 2) {
    size_t formulas = 0;
    for (auto& [key, cell] : cells) {
      prime_cell(cell);
      if (cell.formula) ++formulas;
    }
    return formulas;
  }
  std::atomic<size_t> formulas{0};
  parallel::for_blocks(chunks, 1, [&](size_t lo, size_t hi) {
    size_t seen = 0;
    for (size_t c = lo; c < hi; ++c) {
      for (auto& [key, cell] : cells.chunk(c)) {
        prime_cell(cell);
        if (cell.formula) ++seen;
      }
    }
    formulas += seen;
  });
  return formulas;
}

// --- Cell index ------------------------------------------------------------------------

void CoordIndex::build(const EntryList& entries, std::optional<workbook::CellRange> box) {
  box_.reset();
  if (build_grid(entries, 0, box)) return;
  dense_ = false;
  grid_ = {};
  size_t cap = 16;
  while (cap < entries.size() * 2) cap <<= 1;
  slots_.assign(cap, 0);
  mask_ = cap - 1;
  used_ = 0;
  for (size_t i = 0; i < entries.size(); ++i) place(entries, static_cast<uint32_t>(i));
}

// `slack` rows and columns beyond the cells leave room for the cells a
// session adds next to them.
bool CoordIndex::build_grid(const EntryList& entries, uint64_t slack,
                            std::optional<workbook::CellRange> box) {
  if (entries.empty()) return false;
  uint64_t r0 = UINT64_MAX, c0 = UINT64_MAX, r1 = 0, c1 = 0;
  if (box) {
    r0 = box->first.row;
    c0 = box->first.col;
    r1 = box->last.row;
    c1 = box->last.col;
  }
  std::mutex joining;
  if (!box)
    parallel::for_blocks(entries.size(), kEntriesPerBlock, [&](size_t lo, size_t hi) {
      uint64_t a0 = UINT64_MAX, b0 = UINT64_MAX, a1 = 0, b1 = 0;
      for (size_t i = lo; i < hi; ++i) {
        const Entry& e = entries[i];
        a0 = std::min<uint64_t>(a0, e.row);
        b0 = std::min<uint64_t>(b0, e.col);
        a1 = std::max<uint64_t>(a1, e.row);
        b1 = std::max<uint64_t>(b1, e.col);
      }
      std::lock_guard lock(joining);
      r0 = std::min(r0, a0);
      c0 = std::min(c0, b0);
      r1 = std::max(r1, a1);
      c1 = std::max(c1, b1);
    });
  box_ = workbook::CellRange{{r0, c0}, {r1, c1}};
  const uint64_t rows = r1 - r0 + 1, cols = c1 - c0 + 1;
  if (rows > kMaxGridSlots || cols > kMaxGridSlots) return false;
  const uint64_t grown_rows = rows + std::min(slack, kMaxGridSlots);
  const uint64_t grown_cols = cols + std::min(slack / 8, kMaxGridSlots);
  const uint64_t limit =
      std::min<uint64_t>(kMaxGridSlots, (entries.size() + 1024) * kGridSlotsPerEntry);
  if (grown_rows > limit / grown_cols) return false;
  dense_ = true;
  r0_ = r0;
  c0_ = c0;
  rows_ = grown_rows;
  cols_ = grown_cols;
  grid_.clear();
  reserve_large(grid_, rows_ * cols_);
  grid_.assign(rows_ * cols_, 0);
  // Distinct cells have distinct slots: the blocks write apart.
  parallel::for_blocks(entries.size(), kEntriesPerBlock, [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) {
      grid_[(entries[i].row - r0_) * cols_ + (entries[i].col - c0_)] = static_cast<uint32_t>(i + 1);
    }
  });
  slots_ = {};
  used_ = entries.size();
  return true;
}

void CoordIndex::place(const EntryList& entries, uint32_t pos) {
  size_t h = hash(entries[pos].row, entries[pos].col) & mask_;
  while (slots_[h] != 0) h = (h + 1) & mask_;
  slots_[h] = pos + 1;
  ++used_;
}

void CoordIndex::insert(const EntryList& entries, uint32_t pos) {
  const Entry& added = entries[pos];
  if (!box_) {
    box_ = workbook::CellRange{{added.row, added.col}, {added.row, added.col}};
  } else {
    box_->first = {std::min<uint64_t>(box_->first.row, added.row),
                   std::min<uint64_t>(box_->first.col, added.col)};
    box_->last = {std::max<uint64_t>(box_->last.row, added.row),
                  std::max<uint64_t>(box_->last.col, added.col)};
  }
  if (dense_) {
    const Entry& e = entries[pos];
    if (e.row >= r0_ && e.col >= c0_ && e.row - r0_ < rows_ && e.col - c0_ < cols_) {
      grid_[(e.row - r0_) * cols_ + (e.col - c0_)] = pos + 1;
      ++used_;
      return;
    }
    // Outside the grid: a larger one, with room to grow, or the hash.
    if (!build_grid(entries, rows_ / 4 + 16)) build(entries);
    return;
  }
  if ((used_ + 1) * 2 > slots_.size()) {
    build(entries);  // entries already holds pos
    return;
  }
  place(entries, pos);
}

int64_t CoordIndex::find_hashed(const EntryList& entries, uint64_t row, uint64_t col) const {
  if (slots_.empty()) return -1;
  size_t h = hash(row, col) & mask_;
  while (uint32_t s = slots_[h]) {
    const Entry& e = entries[s - 1];
    if (e.row == row && e.col == col) return s - 1;
    h = (h + 1) & mask_;
  }
  return -1;
}
// --- Reads -------------------------------------------------------------------------------

const XlsxCell* Source::at(uint32_t sheet, uint64_t row, uint64_t col) {
  return e_.read(*this, sheet, row, col);
}
void Source::walk(uint32_t sheet, const workbook::CellRange& range, CellVisitAt visit) {
  e_.walk_at(*this, sheet, range, visit);
}
void Source::walk_numbers(uint32_t sheet, const workbook::CellRange& range,
                          std::vector<double>& out, CellVisitAt other) {
  e_.walk_numbers(*this, sheet, range, out, other);
}
CallMemo* Source::memo() {
  // A kept result would hide the cells it read from a session.
  return e_.recording() ? nullptr : &e_.memo;
}
RangeIndexes* Source::range_indexes() { return &e_.indexes; }
void Source::note_area(uint32_t sheet, const workbook::CellRange& rect) { e_.note(sheet, rect); }

void Engine::wait_for(CellSource& src, const Entry& e) {
  if (!src.pending || in_walk_) missing_.push_back(static_cast<uint32_t>(e.formula));
  if (!in_walk_) src.pending = true;
}

const XlsxCell* Engine::read(CellSource& src, uint32_t s, uint64_t row, uint64_t col) {
  note(s, workbook::CellRange{{row, col}, {row, col}});
  const SheetState& st = sheets[s];
  const int64_t i = st.index.find(st.entries, row, col);
  return i < 0 ? nullptr : touch(src, st.entries[static_cast<size_t>(i)]);
}

namespace {

// Whether a rectangle is walked by looking its cells up one by one (small
// or denser than the sheet), rather than through the sorted entries.
bool by_lookup(const SheetState& st, const workbook::CellRange& whole) {
  const auto range = st.index.clip(whole);
  if (!range) return true;
  const uint64_t count = range->cell_count();
  return count <= 64 || count <= st.entries.size();
}

// The present entries of a rectangle in row-major order. Needs st.sorted
// when !by_lookup.
template <class Each>
void each_entry(const SheetState& st, const workbook::CellRange& whole, Each&& each) {
  // Only the cells' bounding box can hold any (a whole column, a huge range).
  const auto clipped = st.index.clip(whole);
  if (!clipped) return;
  const workbook::CellRange& range = *clipped;
  if (by_lookup(st, range)) {
    st.index.each_in(st.entries, range, [&](size_t i) { each(st.entries[i]); });
    return;
  }
  auto it = std::lower_bound(st.sorted.begin(), st.sorted.end(), range.first,
                             [&](uint32_t a, const workbook::CellCoords& c) {
                               const Entry& x = st.entries[a];
                               return x.row != c.row ? x.row < c.row : x.col < c.col;
                             });
  for (; it != st.sorted.end(); ++it) {
    const Entry& e = st.entries[*it];
    if (e.row > range.last.row) break;
    if (e.col < range.first.col || e.col > range.last.col) continue;
    each(e);
  }
}

// The present cells of a rectangle in row-major order; `touch` turns an
// entry into its cell (null: skip it).
template <class Touch, class Visit>
void walk_entries(const SheetState& st, const workbook::CellRange& whole, Touch&& touch,
                  Visit&& visit) {
  each_entry(st, whole, [&](const Entry& e) {
    if (const XlsxCell* c = touch(e)) visit({e.row, e.col}, *c);
  });
}

// The numbers of a rectangle, a literal's from its entry; `touch` as above,
// for the formula cells and the literals that may show an error.
template <class Touch>
void walk_entry_numbers(const SheetState& st, const workbook::CellRange& whole, Touch&& touch,
                        std::vector<double>& out, CellVisitAt other) {
  // Room made once for as many numbers as the sheet can give: grown number
  // by number, a whole column's would be copied and faulted in again and again.
  if (const auto clipped = st.index.clip(whole)) {
    const size_t most =
        static_cast<size_t>(std::min<uint64_t>(clipped->cell_count(), st.entries.size()));
    if (out.size() + most > out.capacity())
      out.reserve(std::max(out.size() + most, 2 * out.capacity()));
  }
  each_entry(st, whole, [&](const Entry& e) {
    if (e.formula < 0) {
      if (!e.cell || e.literal == Literal::kOther) return;
      if (e.literal == Literal::kNumber) {
        out.push_back(e.number);
        return;
      }
    }
    const XlsxCell* c = touch(e);
    if (!c) return;
    // A final formula's number is its entry's (see Entry::literal).
    if (e.formula >= 0 && e.literal == Literal::kNumber) {
      out.push_back(e.number);
      return;
    }
    if (c->numeric) {
      out.push_back(*c->numeric);
    } else {
      other({e.row, e.col}, *c);
    }
  });
}

// The entries' positions by (row, col). Two counting passes, by column and
// then stably by row, when the cells' rows and columns span not much more
// than there are cells; a comparison sort otherwise. Coordinates are
// distinct, so both give the one order.
void sort_entries(SheetState& st) {
  const EntryList& es = st.entries;
  const size_t n = es.size();
  st.sorted.resize(n);
  uint32_t r0 = UINT32_MAX, r1 = 0, c0 = UINT32_MAX, c1 = 0;
  for (const Entry& e : es) {
    r0 = std::min(r0, e.row);
    r1 = std::max(r1, e.row);
    c0 = std::min(c0, e.col);
    c1 = std::max(c1, e.col);
  }
  const uint64_t most = 4 * static_cast<uint64_t>(n) + 1024;
  if (n == 0 || uint64_t{r1} - r0 >= most || uint64_t{c1} - c0 >= most) {
    for (size_t i = 0; i < n; ++i) st.sorted[i] = static_cast<uint32_t>(i);
    std::sort(st.sorted.begin(), st.sorted.end(), [&](uint32_t a, uint32_t b) {
      const Entry &x = es[a], &y = es[b];
      return x.row != y.row ? x.row < y.row : x.col < y.col;
    });
    return;
  }
  std::vector<uint32_t> by_col(n), starts;
  auto place = [&](uint32_t lo, uint32_t hi, auto key, auto from, std::vector<uint32_t>& out) {
    starts.assign(static_cast<size_t>(hi - lo) + 2, 0);
    for (size_t i = 0; i < n; ++i) ++starts[key(es[from(i)]) - lo + 1];
    for (size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
    for (size_t i = 0; i < n; ++i) out[starts[key(es[from(i)]) - lo]++] = from(i);
  };
  place(
      c0, c1, [](const Entry& e) { return e.col; },
      [](size_t i) { return static_cast<uint32_t>(i); }, by_col);
  place(
      r0, r1, [](const Entry& e) { return e.row; }, [&](size_t i) { return by_col[i]; }, st.sorted);
}

// A rectangle walked through the sorted entries sorts them first.
void sort_for(SheetState& st, const workbook::CellRange& range) {
  if (by_lookup(st, range) || st.sorted.size() == st.entries.size()) return;
  sort_entries(st);
}

}  // namespace

void Engine::walk_at(CellSource& src, uint32_t s, const workbook::CellRange& range,
                     CellVisitAt visit) {
  note(s, range);
  SheetState& st = sheets[s];
  const size_t before = missing_.size();
  in_walk_ = !src.pending;
  sort_for(st, range);
  walk_entries(
      st, range, [&](const Entry& e) { return touch(src, e); }, visit);
  if (in_walk_ && missing_.size() > before) src.pending = true;
  in_walk_ = false;
}

void Engine::walk_numbers(CellSource& src, uint32_t s, const workbook::CellRange& range,
                          std::vector<double>& out, CellVisitAt other) {
  note(s, range);
  SheetState& st = sheets[s];
  const size_t before = missing_.size();
  in_walk_ = !src.pending;
  sort_for(st, range);
  walk_entry_numbers(
      st, range, [&](const Entry& e) { return touch(src, e); }, out, other);
  if (in_walk_ && missing_.size() > before) src.pending = true;
  in_walk_ = false;
}

// --- Building ----------------------------------------------------------------------------

// The cells are read chunk by chunk on several threads: each chunk's cells
// land at the chunk's own offset, so the entries keep the store's order, and
// formulas already in coordinate order (as a store read row by row has them)
// get their places without a sort.
void Engine::add_sheet(XlsxSheet& sheet) {
  workbook::XlsxCellMap& cells = sheet.cells;
  if (!primed) prime_cells(cells);
  const uint32_t s = static_cast<uint32_t>(sheets.size());
  constexpr uint32_t kOdd = kOddCoordinate;
  struct ChunkInfo {
    size_t base = 0;  // first cell's position in the store order
    uint32_t formulas = 0, odd = 0;
    bool sorted = true;  // its formulas by coordinates
    uint64_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;  // of its formulas
    // The bounding box of its cells at coordinates (none: r0 > r1).
    uint32_t r0 = UINT32_MAX, c0 = UINT32_MAX, r1 = 0, c1 = 0;
  };
  const size_t chunks = cells.chunk_count();
  std::vector<ChunkInfo> info(chunks);
  for (size_t c = 0, base = 0; c < chunks; ++c) {
    info[c].base = base;
    base += cells.chunk(c).size();
  }
  SheetState st;
  st.sheet = &sheet;
  EntryList& entries = st.entries;
  reserve_large(entries, cells.size());
  entries.resize(cells.size());
  parallel::for_blocks(chunks, kChunksPerBlock, [&](size_t lo, size_t hi) {
    for (size_t c = lo; c < hi; ++c) {
      ChunkInfo& ci = info[c];
      Entry* out = entries.data() + ci.base;
      for (auto& [key, cell] : cells.chunk(c)) {
        Entry& e = *out++;
        e.cell = &cell;
        e.formula = -1;
        e.note_literal();
        if (auto at = canonical_coords(key); at && entry_coordinates(*at)) {
          e.row = static_cast<uint32_t>(at->row);
          e.col = static_cast<uint32_t>(at->col);
          ci.r0 = std::min(ci.r0, e.row);
          ci.c0 = std::min(ci.c0, e.col);
          ci.r1 = std::max(ci.r1, e.row);
          ci.c1 = std::max(ci.c1, e.col);
        } else {
          e.row = e.col = kOdd;
          ++ci.odd;
        }
        if (!cell.formula) continue;
        if (ci.formulas == 0) {
          ci.first_row = e.row;
          ci.first_col = e.col;
        } else if (e.row < ci.last_row || (e.row == ci.last_row && e.col < ci.last_col)) {
          ci.sorted = false;
        }
        ci.last_row = e.row;
        ci.last_col = e.col;
        e.formula = static_cast<int32_t>(ci.formulas++);
      }
    }
  });
  // Formulas are numbered in coordinate order, odd keys last in store order
  // (a stable sort on coordinates with the odd ones at the end).
  std::vector<uint32_t> fbase(chunks);
  size_t found = 0, odd = 0;
  bool sorted = true;
  const ChunkInfo* prev = nullptr;
  for (size_t c = 0; c < chunks; ++c) {
    const ChunkInfo& ci = info[c];
    fbase[c] = static_cast<uint32_t>(found);
    found += ci.formulas;
    odd += ci.odd;
    if (ci.formulas == 0) continue;
    sorted = sorted && ci.sorted &&
             (!prev || prev->last_row < ci.first_row ||
              (prev->last_row == ci.first_row && prev->last_col <= ci.first_col));
    prev = &ci;
  }
  const size_t first = formulas.size();
  std::vector<uint32_t> position;  // store-order formula number -> place; empty: in order
  if (!sorted) {
    struct At {
      uint64_t row, col;
    };
    std::vector<At> at(found);
    parallel::for_blocks(chunks, kChunksPerBlock, [&](size_t lo, size_t hi) {
      for (size_t c = lo; c < hi; ++c) {
        const Entry* e = entries.data() + info[c].base;
        for (size_t k = 0, n = cells.chunk(c).size(); k < n; ++k, ++e) {
          if (e->formula >= 0) at[fbase[c] + static_cast<uint32_t>(e->formula)] = {e->row, e->col};
        }
      }
    });
    std::vector<uint32_t> order(found);
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return at[a].row != at[b].row ? at[a].row < at[b].row : at[a].col < at[b].col;
    });
    position.resize(found);
    for (uint32_t i = 0; i < order.size(); ++i)
      position[order[i]] = static_cast<uint32_t>(first + i);
  }
  formulas.resize(first + found);
  states.resize(formulas.size(), State::kPending);
  parallel::for_blocks(chunks, kChunksPerBlock, [&](size_t lo, size_t hi) {
    for (size_t c = lo; c < hi; ++c) {
      Entry* e = entries.data() + info[c].base;
      for (size_t k = 0, n = cells.chunk(c).size(); k < n; ++k, ++e) {
        if (e->formula < 0) continue;
        const uint32_t number = fbase[c] + static_cast<uint32_t>(e->formula);
        const size_t place = position.empty() ? first + number : position[number];
        e->formula = static_cast<int32_t>(place);
        Formula& f = formulas[place];
        XlsxCell& cell = *e->cell;
        f.sheet = s;
        f.row = e->row;
        f.col = e->col;
        f.odd_key = e->row == kOdd;
        f.cell = &cell;
        f.entry = f.odd_key ? kNoEntry : static_cast<uint32_t>(info[c].base + k);
        f.had_value = cell.numeric.has_value() || !cell.display.empty();
      }
    }
  });
  if (odd > 0) {
    // A formula under a key that is no canonical reference computes from
    // the cell its key names (A1 when it names none); no formula reads it.
    size_t kept = 0;
    for (size_t c = 0; c < chunks; ++c) {
      const Entry* e = entries.data() + info[c].base;
      for (auto& [key, cell] : cells.chunk(c)) {
        if (e->row != kOdd) {
          if (e->formula >= 0)
            formulas[static_cast<size_t>(e->formula)].entry = static_cast<uint32_t>(kept);
          entries[kept++] = *e;
        } else if (e->formula >= 0) {
          Formula& f = formulas[static_cast<size_t>(e->formula)];
          const auto at = workbook::cell_ref_to_coords(key);
          f.row = at ? at->row : 0;
          f.col = at ? at->col : 0;
        }
        ++e;
      }
    }
    entries.resize(kept);
  }
  // The cells' bounding box from the chunks' own: the index needs no walk
  // over the entries to find it.
  std::optional<workbook::CellRange> box;
  for (const ChunkInfo& ci : info) {
    if (ci.r0 > ci.r1) continue;
    if (!box) {
      box = workbook::CellRange{{ci.r0, ci.c0}, {ci.r1, ci.c1}};
      continue;
    }
    box->first = {std::min<uint64_t>(box->first.row, ci.r0),
                  std::min<uint64_t>(box->first.col, ci.c0)};
    box->last = {std::max<uint64_t>(box->last.row, ci.r1),
                 std::max<uint64_t>(box->last.col, ci.c1)};
  }
  st.index.build(st.entries, box);
  sheets.push_back(std::move(st));
}

// The cells of each array formula's rectangle, made where absent, become
// part of that formula: reading one waits for it.
void Engine::add_arrays(uint32_t s) {
  XlsxSheet& sheet = *sheets[s].sheet;
  SheetState& st = sheets[s];
  for (const auto& [anchor, ref] : sheet.array_formulas) {
    const auto at = canonical_coords(anchor);
    const auto rect = array_formula_range(ref);
    if (!at || !rect || rect->first != *at || !entry_coordinates(rect->last)) continue;
    const int64_t i = st.index.find(st.entries, at->row, at->col);
    if (i < 0 || st.entries[static_cast<size_t>(i)].formula < 0) continue;
    // A rectangle too large to fill is the one cell's formula.
    if (rect->cell_count() > kMaxArrayCells) continue;
    const int32_t fi = st.entries[static_cast<size_t>(i)].formula;
    ArrayFill fill;
    fill.rect = *rect;
    for (uint64_t row = rect->first.row; row <= rect->last.row; ++row) {
      for (uint64_t col = rect->first.col; col <= rect->last.col; ++col) {
        int64_t k = st.index.find(st.entries, row, col);
        if (k < 0) {
          XlsxCell& made = sheet.cells[workbook::coords_to_cell_ref(row, col)];
          st.entries.push_back(Entry{static_cast<uint32_t>(row), static_cast<uint32_t>(col), &made,
                                     fi, Literal::kOther, 0});
          k = static_cast<int64_t>(st.entries.size() - 1);
          st.index.insert(st.entries, static_cast<uint32_t>(k));
          st.sorted.clear();
        }
        Entry& e = st.entries[static_cast<size_t>(k)];
        // A cell of another formula keeps it; the array fills around it.
        if (e.formula >= 0 && e.formula != fi) {
          fill.cells.push_back(nullptr);
          continue;
        }
        e.formula = fi;
        e.literal = Literal::kOther;  // the array's cells are read from the cells
        fill.cells.push_back(e.cell);
      }
    }
    formulas[static_cast<size_t>(fi)].array = static_cast<int32_t>(arrays.size());
    arrays.push_back(std::move(fill));
  }
}

const Program* ProgramCache::get(std::string_view text, uint64_t row, uint64_t col) {
  // The shapes this thread met last: the cells of a row of formulas filled
  // down come round again on the next row, and one that is the text met
  // there with its rows moved needs no key.
  struct Recent {
    uint64_t cache = 0;  // the cache's id: an address may come again, an id never
    std::string key;
    const Program* program = nullptr;
    std::string text;
    uint64_t row = 0, col = 0;
    MovingRows rows;
  };
  thread_local Recent recent[8];
  thread_local size_t next = 0;
  for (const Recent& r : recent) {
    if (r.cache == id_ && r.col == col && filled_from(r.text, r.row, r.rows, text, row))
      return r.program;
  }
  thread_local std::string key;
  thread_local MovingRows rows;
  key.clear();
  shape_key(text, row, col, key, &rows);
  for (Recent& r : recent) {
    if (r.cache == id_ && r.key == key) return r.program;
  }
  const Program* found = lookup(key, text, row, col);
  if (!found->syntax_error) {
    Recent& slot = recent[next++ % std::size(recent)];
    slot.cache = id_;
    slot.key = key;
    slot.program = found;
    slot.text.assign(text);
    slot.row = row;
    slot.col = col;
    std::swap(slot.rows, rows);
  }
  return found;
}

const Program* ProgramCache::lookup(const std::string& key, std::string_view text, uint64_t row,
                                    uint64_t col) {
  Shard& shard = shards_[Hash{}(key) % kShards];
  {
    std::lock_guard lock(shard.lock);
    if (auto it = shard.shapes.find(std::string_view(key)); it != shard.shapes.end())
      return it->second;
  }
  Program p = compile_formula(text, context_, row, col);
  std::lock_guard lock(shard.lock);
  if (auto it = shard.shapes.find(std::string_view(key)); it != shard.shapes.end())
    return it->second;
  const Program* made = &shard.programs.emplace_back(std::move(p));
  // A text that does not parse keeps its own Program: its error message
  // quotes the text, which differs where the shapes agree.
  if (!made->syntax_error) shard.shapes.emplace(key, made);
  return made;
}

void Engine::compile(Formula& f) { f.program = cache_.get(*f.cell->formula, f.row, f.col); }

void Engine::compile_all() {
  // Evaluating ahead compiles each block of formulas on the thread that then
  // evaluates it, while its programs are in that thread's cache.
  if (!record_ && formulas.size() >= kParallelRunMin) {
    compile_ahead_ = true;
    return;
  }
  if (formulas.size() < kParallelRunMin) {
    for (auto& f : formulas) compile(f);
    return;
  }
  // Each formula compiles on its own: the split changes nothing but the time.
  parallel::for_blocks(formulas.size(), kCompileBlock, [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) compile(formulas[i]);
  });
}

void Engine::build_workbook(XlsxWorkbook& workbook) {
  for (auto& [name, ref] : workbook.named_ranges) {
    const std::string_view n = trim_white_space(name), v = trim_white_space(ref);
    if (!n.empty() && !v.empty()) context_.names.emplace(upper(n), std::string(v));
  }
  for (uint32_t s = 0; s < workbook.sheets.size(); ++s) {
    const std::string& name = workbook.sheets[s].name;
    // The first of two sheets with one name wins.
    context_.sheets.emplace(upper(name), s);
    std::string u = name;
    std::replace(u.begin(), u.end(), ' ', '_');
    context_.sheets.emplace(upper(u), s);
  }
  sheets.reserve(workbook.sheets.size());
  reserve_large(formulas, formula_hint);
  for (auto& sheet : workbook.sheets) add_sheet(sheet);
  for (uint32_t s = 0; s < sheets.size(); ++s) {
    if (!sheets[s].sheet->array_formulas.empty()) add_arrays(s);
  }
  compile_all();
}

void Engine::build_sheet(XlsxSheet& sheet) {
  context_.sheets.emplace(upper(sheet.name), 0);
  std::string u = sheet.name;
  std::replace(u.begin(), u.end(), ' ', '_');
  context_.sheets.emplace(upper(u), 0);
  reserve_large(formulas, formula_hint);
  add_sheet(sheet);
  if (!sheet.array_formulas.empty()) add_arrays(0);
  compile_all();
}

// --- Evaluation ------------------------------------------------------------------------

void Engine::evaluate(uint32_t fi, CellSource& src, Value& out, bool& foreign) {
  Formula& f = formulas[fi];
  missing_.clear();
  scratch_.clear();
  recent_count_ = recent_next_ = 0;
  src.pending = false;
  Evaluator ev(*f.program, src, Origin{f.sheet, f.row, f.col}, f.array >= 0);
  out = ev.run();
  if (src.pending) out = Value::pending();
  foreign = ev.foreign;
  settle(f, out, foreign, ev.foreign_what);
}

void Engine::settle(const Formula& f, Value& out, bool& foreign, const std::string& what) const {
  if (out.kind == ValueKind::kPending) return;
  // Computed past a function, name or sheet outside the library and the
  // workbook (its error caught, a branch taken): without a value of the
  // cell's own, the error that names it.
  if (foreign && !what.empty() && out.is_value() && !had_value(f)) out = Value::err(what);
}

namespace {

// What a value shows in a cell; a number through the cell's format. With
// `shown`, a cell that holds the very same number keeps its display, which
// shows that number through the cell's format already.
void show(XlsxCell& cell, const Value& in, bool percent, bool shown = false) {
  const Value& v = first_element(in);
  switch (v.kind) {
    case ValueKind::kError:
      cell.numeric.reset();
      cell.display = error_display(v.text);
      return;
    case ValueKind::kText:
      cell.numeric.set_text();
      if (cell.display != v.text) cell.display = v.text;
      return;
    case ValueKind::kBool:
      cell.numeric.reset();
      set_display(cell, v.number != 0 ? "TRUE" : "FALSE");
      return;
    case ValueKind::kNumber:
    case ValueKind::kEmpty: {
      if (percent && !cell.style->format) {
        cell.style.edit().format = "percent";
        shown = false;
      }
      // A date result takes a date format where the cell has none, as a
      // rate takes the percent format: it stays, and shows the date.
      if (v.date && v.kind == ValueKind::kNumber && !cell.style->format) {
        cell.style.edit().format = v.number == std::floor(v.number) ? "date" : "datetime";
        shown = false;
      }
      if (shown && cell.numeric &&
          std::bit_cast<uint64_t>(*cell.numeric) == std::bit_cast<uint64_t>(v.number)) {
        return;
      }
      cell.numeric = v.number;
      // Without a format the display is the general form, most often
      // written without a string between.
      if (!cell.style->format && !cell.style->format_code) {
        char plain[kGeneralPlainChars];
        if (const size_t n = general_plain(v.number, plain)) {
          const std::string_view d(plain, n);
          if (cell.display != d) cell.display = d;
          return;
        }
      }
      std::string d = display_of_number(v.number, cell.style.get());
      if (cell.display != d) cell.display = std::move(d);
      return;
    }
    default: return;
  }
}

// The element an array formula's result gives a cell of its rectangle: an
// array's element (a one-wide array repeats across), a single value
// everywhere, N/A past the array's end.
Value element_for(const Value& v, uint64_t r, uint64_t c) {
  if (v.kind != ValueKind::kArray || !v.array) return v;
  const Matrix& m = *v.array;
  const uint64_t rr = m.rows == 1 ? 0 : r, cc = m.cols == 1 ? 0 : c;
  if (rr >= m.rows || cc >= m.cols) return Value::err(ErrorCode::kNA, "N/A");
  return m.at(rr, cc);
}

}  // namespace

void Engine::write(Formula& f, const Value& v, bool foreign) {
  // A function, name or sheet outside the library: the value the cell came
  // with (an imported file's cached result) is better than ours.
  if (foreign && had_value(f)) return;
  if (v.kind == ValueKind::kPending) return;
  writing(static_cast<uint32_t>(&f - formulas.data()));
  if (f.array < 0) {
    show(*f.cell, v, f.program->percent, shown_);
    mirror(f);
    return;
  }
  const ArrayFill& fill = arrays[static_cast<size_t>(f.array)];
  const uint64_t cols = fill.rect.last.col - fill.rect.first.col + 1;
  for (size_t k = 0; k < fill.cells.size(); ++k) {
    XlsxCell* cell = fill.cells[k];
    if (!cell) continue;
    const Value e = element_for(v, k / cols, k % cols);
    show(*cell, e, false);
    // The other cells hold the array's values as their own.
    if (k > 0) {
      std::string raw = raw_of_value(e);
      if (cell->raw != raw) cell->raw = raw;
    }
  }
}

void Engine::mirror(const Formula& f) {
  if (f.entry == kNoEntry) return;
  Entry& e = sheets[f.sheet].entries[f.entry];
  const XlsxCell& cell = *f.cell;
  if (cell.numeric) {
    e.literal = Literal::kNumber;
    e.number = *cell.numeric;
  } else {
    e.literal = Literal::kOther;
  }
}

void Engine::write_error(Formula& f, std::string_view message) {
  if (f.array < 0) {
    f.cell->numeric.reset();
    f.cell->display = error_display(message);
    mirror(f);
    return;
  }
  write(f, Value::err(std::string(message)), false);
}

bool Engine::finished_reads(uint32_t fi) {
  if (!record_) return true;
  Formula& f = formulas[fi];
  f.reads_begin = static_cast<uint32_t>(reads.size());
  f.reads_count = static_cast<uint32_t>(scratch_.size());
  reads.insert(reads.end(), scratch_.begin(), scratch_.end());
  return true;
}

bool Engine::run_from(uint32_t root, bool stop_on_cycle) {
  std::vector<uint32_t>& stack = stack_;
  stack.clear();
  stack.push_back(root);
  while (!stack.empty()) {
    const uint32_t g = stack.back();
    Formula& f = formulas[g];
    if (states[g] == State::kDone) {
      stack.pop_back();
      continue;
    }
    states[g] = State::kActive;
    Source src(*this);
    Value v;
    bool foreign = false;
    evaluate(g, src, v, foreign);
    if (v.kind != ValueKind::kPending) {
      if (!finished_reads(g)) return false;
      write(f, v, foreign);
      states[g] = State::kDone;
      stack.pop_back();
      if (!written(g)) return false;
      continue;
    }
    std::optional<uint32_t> closing;
    for (uint32_t m : missing_) {
      if (states[m] == State::kActive) {
        closing = m;
        break;
      }
    }
    if (closing) {
      cycle_seen = true;
      if (stop_on_cycle) return false;
      for (size_t i = stack.size(); i-- > 0;) {
        Formula& c = formulas[stack[i]];
        if (states[stack[i]] == State::kActive) {
          states[stack[i]] = State::kDone;
          write_error(c, kCircularErrorText);
        }
        if (stack[i] == *closing) break;
      }
      continue;
    }
    const std::vector<uint32_t> deps = missing_;
    for (size_t i = deps.size(); i-- > 0;) {
      if (states[deps[i]] == State::kPending) stack.push_back(deps[i]);
    }
  }
  return true;
}

// --- Evaluation ahead, on several threads ----------------------------------------------
//
// Before the ordered run, threads evaluate formulas whose every read is final
// already: such a formula has the value the ordered run gives it, and it is
// on no cycle. Threads take blocks of formulas in order. A formula that reads
// an earlier formula not final yet is tried once more at the end of its
// block; one that still finds it not final, or that reads a later formula,
// itself or one given up, is left to the ordered run, which meets the
// finished ones as final cells. No thread ever waits for another: a chain of
// formulas down a column is the ordered run's, in one pass on one thread,
// rather than handed from thread to thread block by block (where a thread
// the system has set aside holds up every other). A formula over many cells
// (a whole-column sum) is set aside by its block and evaluated after the
// blocks, one such formula at a time on each thread, so that a block of them
// does not keep one thread busy while the others wait. Which formulas finish
// here depends on the threads' timing; the values do not.

namespace {

class AheadSource final : public CellSource {
 public:
  AheadSource(Engine& e, uint32_t self) : e_(e), self_(self) {}

  const XlsxCell* at(uint32_t s, uint64_t row, uint64_t col) override {
    const SheetState& st = e_.sheets[s];
    const int64_t i = st.index.find(st.entries, row, col);
    return i < 0 ? nullptr : touch(st.entries[static_cast<size_t>(i)]);
  }
  void walk(uint32_t sheet, const workbook::CellRange& range, CellVisitAt visit) override {
    const SheetState& st = e_.sheets[sheet];
    // The cells in coordinate order are sorted by the ordered run, on demand.
    if (!by_lookup(st, range) && st.sorted.size() != st.entries.size()) {
      give_up();
      return;
    }
    walk_entries(
        st, range, [&](const Entry& e) { return touch(e); }, visit);
  }
  void walk_numbers(uint32_t sheet, const workbook::CellRange& range, std::vector<double>& out,
                    CellVisitAt other) override {
    const SheetState& st = e_.sheets[sheet];
    if (!by_lookup(st, range) && st.sorted.size() != st.entries.size()) {
      give_up();
      return;
    }
    walk_entry_numbers(
        st, range, [&](const Entry& e) { return touch(e); }, out, other);
  }
  // A result is kept only where every cell it read was final (memoized), so
  // what one thread keeps is what the ordered run would compute.
  CallMemo* memo() override { return &e_.memo; }
  // Formulas evaluated here keep no reads of their own.
  RangeIndexes* range_indexes() override { return e_.recording() ? nullptr : &e_.indexes; }

  void give_up() {
    given_up = true;
    pending = true;
  }

  bool given_up = false;
  bool waiting = false;  // read an earlier formula not final yet

 private:
  // A formula cell is read only once final: until then another thread may
  // be writing it.
  const XlsxCell* touch(const Entry& e) {
    if (e.formula < 0) return e.cell;
    const uint32_t g = static_cast<uint32_t>(e.formula);
    const State state = std::atomic_ref<State>(e_.states[g]).load(std::memory_order_acquire);
    if (state == State::kDone) return e.cell;
    if (state == State::kPending && g < self_) {
      waiting = true;
      pending = true;
    } else {
      give_up();
    }
    return nullptr;
  }

  Engine& e_;
  uint32_t self_;
};

}  // namespace

Engine::Ahead Engine::evaluate_ahead(uint32_t fi) {
  Formula& f = formulas[fi];
  // A percent result edits the cell's style, which cells share.
  if (f.program->percent) return Ahead::kGivenUp;
  AheadSource src(*this, fi);
  Evaluator ev(*f.program, src, Origin{f.sheet, f.row, f.col}, f.array >= 0);
  Value v = ev.run();
  if (!src.pending && v.kind == ValueKind::kPending) return Ahead::kGivenUp;
  if (!src.pending) {
    bool foreign = ev.foreign;
    settle(f, v, foreign, ev.foreign_what);
    write(f, v, foreign);
    std::atomic_ref<State>(states[fi]).store(State::kDone, std::memory_order_release);
    return Ahead::kDone;
  }
  return src.given_up || !src.waiting ? Ahead::kGivenUp : Ahead::kWaiting;
}

template <class Each>
void Engine::each_rectangle(const Formula& f, Each&& each) const {
  for (const Node& n : f.program->nodes) {
    if (n.kind != NodeKind::kRef) continue;
    const RefSpec& ref = n.ref;
    const int64_t r0 = ref.r0.resolve(f.row), r1 = ref.r1.resolve(f.row);
    const int64_t c0 = ref.c0.resolve(f.col), c1 = ref.c1.resolve(f.col);
    if (r0 == r1 && c0 == c1) continue;
    if (std::min({r0, r1, c0, c1}) < 0) continue;  // an error, read nowhere
    const workbook::CellRange rect{
        {static_cast<uint64_t>(std::min(r0, r1)), static_cast<uint64_t>(std::min(c0, c1))},
        {static_cast<uint64_t>(std::max(r0, r1)), static_cast<uint64_t>(std::max(c0, c1))}};
    const uint32_t first = ref.sheet < 0 ? f.sheet : static_cast<uint32_t>(ref.sheet);
    const uint32_t last =
        ref.last_sheet > ref.sheet ? static_cast<uint32_t>(ref.last_sheet) : first;
    for (uint32_t s = first; s <= last && s < sheets.size(); ++s) {
      if (!each(s, rect)) return;
    }
  }
}

bool Engine::heavy(const Formula& f) const {
  uint64_t cells = 0;
  each_rectangle(f, [&](uint32_t s, const workbook::CellRange& rect) {
    if (const auto clipped = sheets[s].index.clip(rect)) cells += clipped->cell_count();
    return cells <= kHeavyCells;
  });
  return cells > kHeavyCells;
}

std::vector<uint32_t> Engine::run_ahead() {
  // Per block: the formulas it gave up, in order, and those over many cells
  // it left for after the blocks. These would hold up the thread that met
  // them while the others wait at the end of the step: the whole-column
  // sums of a sheet's top rows fall into one block.
  const size_t blocks = (formulas.size() + kRunAheadBlock - 1) / kRunAheadBlock;
  std::vector<std::vector<uint32_t>> left(blocks), heavy_left(blocks);
  // Heavy ones known before the step (compiled already) are taken first,
  // one per thread, while the blocks keep the other threads busy.
  const bool known = !compile_ahead_ && heavy_.size() == formulas.size();
  std::vector<uint32_t> early;
  if (known) {
    for (uint32_t i = 0; i < formulas.size(); ++i) {
      if (heavy_[i]) early.push_back(i);
    }
  }
  std::vector<uint8_t> early_done(early.size(), 0);
  auto block = [&](size_t lo, size_t hi) {
    std::vector<uint32_t>& mine = left[lo / kRunAheadBlock];
    auto give_up = [&](uint32_t fi) {
      std::atomic_ref<State>(states[fi]).store(State::kActive, std::memory_order_release);
      mine.push_back(fi);
    };
    if (compile_ahead_) {
      for (size_t i = lo; i < hi; ++i) compile(formulas[i]);
    }
    std::vector<uint32_t> later;
    for (uint32_t i = static_cast<uint32_t>(lo); i < hi; ++i) {
      // A kept run's formulas read what they read last time: the next
      // one's cells and the one after's entries are fetched meanwhile.
      if (!reads.empty()) {
        if (i + 1 < hi) fetch_reads(formulas[i + 1], true);
        if (i + 2 < hi) {
          __builtin_prefetch(formulas[i + 2].cell);
          fetch_reads(formulas[i + 2], false);
        }
      }
      if (known ? heavy_[i] != 0 : heavy(formulas[i])) {
        if (!known) heavy_left[lo / kRunAheadBlock].push_back(i);
        continue;
      }
      switch (evaluate_ahead(i)) {
        case Ahead::kDone: break;
        case Ahead::kGivenUp: give_up(i); break;
        case Ahead::kWaiting: later.push_back(i); break;
      }
    }
    for (uint32_t i : later) {
      if (evaluate_ahead(i) != Ahead::kDone) give_up(i);
    }
  };
  if (early.empty()) {
    parallel::for_blocks(formulas.size(), kRunAheadBlock, block);
  } else {
    // Sorted first: the rectangles the early ones walk in coordinate order.
    for (uint32_t fi : early) {
      each_rectangle(formulas[fi], [&](uint32_t s, const workbook::CellRange& rect) {
        sort_for(sheets[s], rect);
        return true;
      });
    }
    parallel::for_each(early.size() + blocks, [&](size_t k) {
      if (k < early.size()) {
        early_done[k] = evaluate_ahead(early[k]) == Ahead::kDone;
        return;
      }
      const size_t lo = (k - early.size()) * kRunAheadBlock;
      block(lo, std::min(lo + kRunAheadBlock, formulas.size()));
    });
  }
  compile_ahead_ = false;
  // The heavy ones, one at a time on every thread; one that reads a formula
  // not final yet is the ordered run's.
  std::vector<uint32_t> heavy_ones;
  for (const auto& b : heavy_left) heavy_ones.insert(heavy_ones.end(), b.begin(), b.end());
  for (size_t k = 0; k < early.size(); ++k) {
    if (!early_done[k]) heavy_ones.push_back(early[k]);
  }
  // The sheets they walk in coordinate order are sorted first, which the
  // threads evaluating ahead leave to the ordered run.
  for (uint32_t fi : heavy_ones) {
    each_rectangle(formulas[fi], [&](uint32_t s, const workbook::CellRange& rect) {
      sort_for(sheets[s], rect);
      return true;
    });
  }
  std::vector<uint8_t> heavy_done(heavy_ones.size(), 0);
  parallel::for_each(heavy_ones.size(), [&](size_t k) {
    heavy_done[k] = evaluate_ahead(heavy_ones[k]) == Ahead::kDone;
  });
  std::vector<uint32_t> out;
  for (auto& block : left) out.insert(out.end(), block.begin(), block.end());
  for (size_t k = 0; k < heavy_ones.size(); ++k) {
    if (!heavy_done[k]) out.push_back(heavy_ones[k]);
  }
  std::sort(out.begin(), out.end());
  for (uint32_t fi : out) states[fi] = State::kPending;
  return out;
}

void Engine::run_all(const std::vector<uint8_t>* last) {
  if (compile_ahead_ || (!record_ && formulas.size() >= kParallelRunMin)) {
    // The rest in order, as the loop below would meet them.
    std::vector<uint32_t> after;
    for (uint32_t root : run_ahead()) {
      if (states[root] != State::kPending) continue;
      if (last && (*last)[root]) {
        after.push_back(root);
        continue;
      }
      run_from(root, false);
    }
    if (after.empty()) return;
    // Nothing reads these: all they read is final now, and a formula
    // evaluated ahead has the value the ordered run gives it.
    std::vector<uint8_t> done(after.size(), 0);
    parallel::for_blocks(after.size(), kRunAheadBlock, [&](size_t lo, size_t hi) {
      for (size_t k = lo; k < hi; ++k) {
        // One the ordered run met as another's input is final already.
        done[k] = states[after[k]] == State::kDone || evaluate_ahead(after[k]) == Ahead::kDone;
      }
    });
    for (size_t k = 0; k < after.size(); ++k) {
      if (!done[k] && states[after[k]] == State::kPending) run_from(after[k], false);
    }
    return;
  }
  for (uint32_t root = 0; root < formulas.size(); ++root) {
    if (states[root] == State::kPending) run_from(root, false);
  }
}

void Engine::rerun_all(const std::vector<uint8_t>* last) {
  std::fill(states.begin(), states.end(), State::kPending);
  // Which formulas are heavy decides only where they are evaluated: the
  // marks made once serve every later run.
  if (heavy_.size() != formulas.size()) {
    heavy_.assign(formulas.size(), 0);
    parallel::for_blocks(formulas.size(), kRunAheadBlock, [&](size_t lo, size_t hi) {
      for (size_t i = lo; i < hi; ++i) heavy_[i] = heavy(formulas[i]) ? 1 : 0;
    });
  }
  const bool record = record_;
  record_ = false;
  shown_ = true;
  whole_run_ = true;
  memo.clear();
  indexes.clear();
  run_all(last);
  memo.clear();
  indexes.clear();
  shown_ = false;
  whole_run_ = false;
  record_ = record;
}

void Engine::release() {
  static_assert(std::is_trivially_destructible_v<Formula>);  // nothing to free one by one
  std::vector<Formula>().swap(formulas);
  std::vector<State>().swap(states);
  std::vector<SheetState>().swap(sheets);
}

// --- Reverse index ---------------------------------------------------------------------

void ReverseIndex::Heads::reset(size_t keys) {
  size_t n = 16;
  while (n < 2 * keys) n *= 2;
  slots_.assign(n, Slot{0, 0, 0, 0});
  mask_ = n - 1;
  used_ = 0;
}

void ReverseIndex::Heads::grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.size() * 2, Slot{0, 0, 0, 0});
  mask_ = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.head == 0) continue;
    size_t h = hash(s.sheet, s.a, s.b) & mask_;
    while (slots_[h].head != 0) h = (h + 1) & mask_;
    slots_[h] = s;
  }
}

uint32_t& ReverseIndex::Heads::at(uint32_t sheet, uint64_t a, uint64_t b) {
  if ((used_ + 1) * 2 > slots_.size()) grow();
  for (size_t h = hash(sheet, a, b) & mask_;; h = (h + 1) & mask_) {
    Slot& s = slots_[h];
    if (s.head == 0) {
      s.a = a;
      s.b = b;
      s.sheet = sheet;
      ++used_;
      return s.head;
    }
    if (s.a == a && s.b == b && s.sheet == sheet) return s.head;
  }
}

void ReverseIndex::build(const std::vector<Formula>& formulas, const std::vector<Read>& reads) {
  links_.clear();
  rects_.clear();
  wide_.clear();
  // Keys are read by several formulas each: room for a quarter of the
  // reads, grown as needed.
  size_t points = 0, bands = 0, areas = 0;
  // Bands are keys of their own however many rectangles cross them: no more
  // of them than each sheet's span of bands (a column every row of a long
  // sheet sums would otherwise size the table by its reads).
  std::vector<std::pair<uint64_t, uint64_t>> span;  // per sheet: first, last band
  for (const Formula& f : formulas) {
    for (uint32_t k = 0; k < f.reads_count; ++k) {
      const Read& r = reads[f.reads_begin + k];
      if (r.rect.first == r.rect.last) {
        ++points;
        continue;
      }
      ++areas;
      const uint64_t lo = r.rect.first.row >> kBandShift, hi = r.rect.last.row >> kBandShift;
      if (hi - lo >= kMaxBands) continue;
      bands += hi - lo + 1;
      if (r.sheet >= span.size()) span.resize(r.sheet + 1, {UINT64_MAX, 0});
      span[r.sheet] = {std::min(span[r.sheet].first, lo), std::max(span[r.sheet].second, hi)};
    }
  }
  uint64_t band_keys = 0;
  for (const auto& [lo, hi] : span) {
    if (lo <= hi) band_keys += hi - lo + 1;
  }
  points_.reset(points / 4);
  bands_.reset(static_cast<size_t>(std::min<uint64_t>(bands / 4, band_keys)));
  links_.reserve(points + areas);
  std::unordered_map<AreaKey, uint32_t, AreaKeyHash> wide_at;  // -> position in wide_
  std::unordered_map<AreaKey, uint32_t, AreaKeyHash> rect_at;  // -> position in rects_
  for (uint32_t fi = 0; fi < formulas.size(); ++fi) {
    const Formula& f = formulas[fi];
    for (uint32_t k = 0; k < f.reads_count; ++k) {
      const Read& r = reads[f.reads_begin + k];
      if (r.rect.first == r.rect.last) {
        uint32_t& head = points_.at(r.sheet, r.rect.first.row, r.rect.first.col);
        links_.push_back(Link{fi, head});
        head = static_cast<uint32_t>(links_.size());
        continue;
      }
      const uint64_t lo = r.rect.first.row >> kBandShift, hi = r.rect.last.row >> kBandShift;
      const AreaKey key{r.sheet, r.rect.first.row, r.rect.first.col, r.rect.last.row,
                        r.rect.last.col};
      if (hi - lo >= kMaxBands) {
        auto [it, fresh] = wide_at.try_emplace(key, static_cast<uint32_t>(wide_.size()));
        if (fresh) wide_.push_back(WideRect{r.sheet, r.rect, 0});
        WideRect& w = wide_[it->second];
        links_.push_back(Link{fi, w.head});
        w.head = static_cast<uint32_t>(links_.size());
        continue;
      }
      auto [it, fresh] = rect_at.try_emplace(key, static_cast<uint32_t>(rects_.size()));
      const uint32_t pos = it->second;
      if (fresh) {
        rects_.push_back(RectLink{0, r.sheet, r.rect});
        for (uint64_t b = lo; b <= hi; ++b) {
          uint32_t& head = bands_.at(r.sheet, b, 0);
          links_.push_back(Link{pos, head});
          head = static_cast<uint32_t>(links_.size());
        }
      }
      links_.push_back(Link{fi, rects_[pos].head});
      rects_[pos].head = static_cast<uint32_t>(links_.size());
    }
  }
}

}  // namespace detail

// --- Entry points --------------------------------------------------------------------------

std::optional<workbook::CellRange> array_formula_range(std::string_view ref) {
  if (auto r = workbook::parse_cell_range(ref)) return r;
  if (auto c = workbook::cell_ref_to_coords(ref)) return workbook::CellRange{*c, *c};
  return std::nullopt;
}

void prime_sheet_literals(XlsxSheet& sheet) {
  for (auto& [key, cell] : sheet.cells) detail::prime_cell(cell);
}

// A workbook without formulas needs only its literals read: no index.
void evaluate_workbook_formulas(XlsxWorkbook& workbook) {
  size_t formulas = 0;
  for (auto& sheet : workbook.sheets) formulas += detail::prime_cells(sheet.cells);
  if (formulas == 0) return;
  detail::Engine e(false);
  e.primed = true;
  e.formula_hint = formulas;
  e.build_workbook(workbook);
  e.run_all();
  e.release();
}

void evaluate_sheet_formulas(XlsxSheet& sheet) {
  const size_t formulas = detail::prime_cells(sheet.cells);
  if (formulas == 0) return;
  detail::Engine e(false);
  e.primed = true;
  e.formula_hint = formulas;
  e.build_sheet(sheet);
  e.run_all();
  e.release();
}

// --- One expression ----------------------------------------------------------------------

namespace {

using detail::CellSource;
using detail::Value;
using detail::ValueKind;

class MapSource final : public CellSource {
 public:
  explicit MapSource(const workbook::XlsxCellMap& cells) : cells_(cells) {}
  const XlsxCell* at(uint32_t, uint64_t row, uint64_t col) override {
    auto it = cells_.find(workbook::coords_to_cell_ref(row, col));
    return it == cells_.end() ? nullptr : &it->second;
  }
  // A rectangle larger than the map is answered from the map's own cells.
  void walk(uint32_t, const workbook::CellRange& range, detail::CellVisitAt visit) override {
    if (range.cell_count() <= cells_.size()) {
      for (uint64_t row = range.first.row; row <= range.last.row; ++row) {
        for (uint64_t col = range.first.col; col <= range.last.col; ++col) {
          if (const XlsxCell* c = at(0, row, col)) visit({row, col}, *c);
        }
      }
      return;
    }
    std::vector<std::pair<workbook::CellCoords, const XlsxCell*>> inside;
    for (const auto& [key, cell] : cells_) {
      auto c = detail::canonical_coords(key);
      if (c && c->row >= range.first.row && c->row <= range.last.row && c->col >= range.first.col &&
          c->col <= range.last.col) {
        inside.emplace_back(*c, &cell);
      }
    }
    std::sort(inside.begin(), inside.end(), [](const auto& a, const auto& b) {
      return a.first.row != b.first.row ? a.first.row < b.first.row : a.first.col < b.first.col;
    });
    for (const auto& [c, cell] : inside) visit(c, *cell);
  }

 private:
  const workbook::XlsxCellMap& cells_;
};

}  // namespace

// The expression stands in A1 of the map's sheet.
Result<FormulaValue> eval_formula_expr(std::string_view expr, const workbook::XlsxCellMap& cells) {
  const detail::CompileContext context;
  const detail::Program program = detail::compile_formula(expr, context, 0, 0);
  MapSource src(cells);
  detail::Evaluator ev(program, src, detail::Origin{});
  Value v = ev.run();
  const Value& e = detail::first_element(v);
  switch (e.kind) {
    case ValueKind::kNumber:
    case ValueKind::kEmpty: return FormulaValue{FormulaValue::Kind::kNumber, e.number, {}};
    case ValueKind::kBool: return FormulaValue{FormulaValue::Kind::kBool, e.number, {}};
    case ValueKind::kText: return FormulaValue{FormulaValue::Kind::kText, 0, e.text};
    default: return fail(e.text);
  }
}

}  // namespace tavro::calc
