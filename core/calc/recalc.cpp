// Recalculation in dependency order.
//
// Each formula is evaluated once its inputs are final: formulas are visited
// in coordinate order, and a read of a formula cell that is not final yet
// stops the evaluation, puts that cell on an explicit stack and retries the
// reader after it. A read of a cell whose evaluation is waiting further down
// the stack closes a cycle: every cell on it shows the circular-reference
// error. The result equals what repeated whole passes converge to, in one
// recalculation, without recursion on long chains.
#include "core/calc/recalc_engine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <atomic>
#include <mutex>
#include <thread>

#include "core/calc/calc.h"
#include "core/calc/workers.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::calc {

using xlsx::XlsxCell;
using xlsx::XlsxSheet;
using xlsx::XlsxWorkbook;

namespace detail {

namespace {

constexpr std::string_view kPercentPrefixes[] = {"IRR(",    "TIR(",   "TIR.COST(",
                                                 "XIRR(",   "TIR.X(", "CAGR("};

// Below this many formulas compiling on one thread is cheaper than starting others.
constexpr size_t kParallelCompileMin = 4096;
// Formulas a compiling thread takes at a time.
constexpr size_t kCompileBlock = 512;
// Each priming thread gets at least this many chunks of the cell store.
constexpr size_t kChunksPerPrimer = 16;
// Chunks of the cell store an indexing thread takes at a time.
constexpr size_t kChunksPerBlock = 8;
// Below this many formulas evaluating ahead on threads does not pay.
constexpr size_t kParallelRunMin = 4096;
// Formulas an evaluating thread takes at a time.
constexpr size_t kRunAheadBlock = 256;
// Index entries a thread takes at a time.
constexpr size_t kEntriesPerBlock = 65536;

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}
std::string upper(std::string_view s) { return is_ascii(s) ? ascii_upper(s) : to_upper(s); }

bool is_ident_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '$' || c == '_';
  }
  return is_alphabetic(c) || is_numeric(c);
}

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
  if (!fmt && r.size() == cell.raw.size()) {
    if (auto x = plain_integer(r)) {
      cell.numeric = *x;
      if (cell.display != r) cell.display.assign(r);
      return;
    }
  }
  // A typed text shows without its mark; TRUE and FALSE in any case are
  // truth values.
  if (xlsx::raw_is_typed_text(cell.raw)) {
    cell.numeric.reset();
    const std::string_view text = xlsx::text_of_raw(cell.raw);
    if (cell.display != text) cell.display.assign(text);
    return;
  }
  if (auto truth = xlsx::raw_truth_value(r)) {
    cell.numeric.reset();
    const std::string_view shown = *truth ? "TRUE" : "FALSE";
    if (cell.display != shown) cell.display.assign(shown);
    return;
  }
  // A letter starts no number but the words for infinity and not-a-number:
  // most texts are known as texts here.
  if (!r.empty()) {
    const char first = static_cast<char>(r.front() | 0x20);
    if (first >= 'a' && first <= 'z' && first != 'i' && first != 'n') {
      cell.numeric.reset();
      if (cell.display != cell.raw) cell.display = cell.raw;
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
  if (x) {
    cell.numeric = *x;
    std::string d = format_cell_value(*x, fmt ? std::optional<std::string_view>(*fmt) : std::nullopt);
    if (cell.display != d) cell.display = std::move(d);
  } else {
    cell.numeric.reset();
    if (cell.display != cell.raw) cell.display = cell.raw;
  }
}

// Every cell primed, chunks of a large store shared out between threads:
// each cell's priming reads and writes that cell only. Returns the number of
// formula cells.
size_t prime_cells(xlsx::XlsxCellMap& cells) {
  const size_t chunks = cells.chunk_count();
  const size_t threads =
      std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), chunks / kChunksPerPrimer);
  if (threads < 2) {
    size_t formulas = 0;
    for (auto& [key, cell] : cells) {
      prime_cell(cell);
      if (cell.formula) ++formulas;
    }
    return formulas;
  }
  std::atomic<size_t> formulas{0};
  run_blocks(chunks, 1, [&](size_t lo, size_t hi) {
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

void CoordIndex::build(const EntryList& entries) {
  box_.reset();
  if (build_grid(entries, 0)) return;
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
bool CoordIndex::build_grid(const EntryList& entries, uint64_t slack) {
  if (entries.empty()) return false;
  uint64_t r0 = UINT64_MAX, c0 = UINT64_MAX, r1 = 0, c1 = 0;
  std::mutex joining;
  run_blocks(entries.size(), kEntriesPerBlock, [&](size_t lo, size_t hi) {
    uint64_t a0 = UINT64_MAX, b0 = UINT64_MAX, a1 = 0, b1 = 0;
    for (size_t i = lo; i < hi; ++i) {
      const Entry& e = entries[i];
      a0 = std::min(a0, e.row);
      b0 = std::min(b0, e.col);
      a1 = std::max(a1, e.row);
      b1 = std::max(b1, e.col);
    }
    std::lock_guard lock(joining);
    r0 = std::min(r0, a0);
    c0 = std::min(c0, b0);
    r1 = std::max(r1, a1);
    c1 = std::max(c1, b1);
  });
  box_ = xlsx::CellRange{{r0, c0}, {r1, c1}};
  const uint64_t rows = r1 - r0 + 1, cols = c1 - c0 + 1;
  if (rows > kMaxGridSlots || cols > kMaxGridSlots) return false;
  const uint64_t grown_rows = rows + std::min(slack, kMaxGridSlots);
  const uint64_t grown_cols = cols + std::min(slack / 8, kMaxGridSlots);
  const uint64_t limit = std::min<uint64_t>(kMaxGridSlots, (entries.size() + 1024) * kGridSlotsPerEntry);
  if (grown_rows > limit / grown_cols) return false;
  dense_ = true;
  r0_ = r0;
  c0_ = c0;
  rows_ = grown_rows;
  cols_ = grown_cols;
  grid_.assign(rows_ * cols_, 0);
  // Distinct cells have distinct slots: the blocks write apart.
  run_blocks(entries.size(), kEntriesPerBlock, [&](size_t lo, size_t hi) {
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
    box_ = xlsx::CellRange{{added.row, added.col}, {added.row, added.col}};
  } else {
    box_->first = {std::min(box_->first.row, added.row), std::min(box_->first.col, added.col)};
    box_->last = {std::max(box_->last.row, added.row), std::max(box_->last.col, added.col)};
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

int64_t CoordIndex::find_hashed(const EntryList& entries, uint64_t row,
                                uint64_t col) const {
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

const XlsxCell* Source::at(uint64_t row, uint64_t col) { return e_.read(*this, sheet_, row, col); }
const XlsxCell* Source::by_key(std::string_view key) { return e_.read_key(*this, sheet_, key); }
void Source::walk(const xlsx::CellRange& range, CellVisit visit) {
  e_.walk_at(*this, sheet_, range, [&](const xlsx::CellCoords&, const XlsxCell& c) { visit(c); });
}
void Source::walk_at(const xlsx::CellRange& range, CellVisitAt visit) {
  e_.walk_at(*this, sheet_, range, visit);
}
std::unordered_map<std::string, Value>* Source::memo() {
  // A kept result would hide the cells it read from a session.
  return e_.recording() ? nullptr : &e_.sheets[sheet_].memo;
}
const XlsxCell* Source::at_sheet(uint32_t sheet, uint64_t row, uint64_t col, std::string_view key) {
  return key.empty() ? e_.read(*this, sheet, row, col) : e_.read_key(*this, sheet, key);
}
void Source::walk_sheet_at(uint32_t sheet, const xlsx::CellRange& range, CellVisitAt visit) {
  e_.walk_at(*this, sheet, range, visit);
}

const XlsxCell* Engine::touch(CellSource& src, const Entry& e) {
  if (e.formula >= 0 && formulas[static_cast<size_t>(e.formula)].state != State::kDone) {
    if (!src.pending || in_walk_) missing_.push_back(static_cast<uint32_t>(e.formula));
    if (!in_walk_) src.pending = true;
  }
  return e.cell;
}

const XlsxCell* Engine::read(CellSource& src, uint32_t s, uint64_t row, uint64_t col) {
  note(s, xlsx::CellRange{{row, col}, {row, col}});
  const SheetState& st = sheets[s];
  const int64_t i = st.index.find(st.entries, row, col);
  return i < 0 ? nullptr : touch(src, st.entries[static_cast<size_t>(i)]);
}

const XlsxCell* Engine::read_key(CellSource& src, uint32_t s, std::string_view key) {
  if (auto c = canonical_coords(key)) return read(src, s, c->row, c->col);
  scratch_odd_ = true;
  const SheetState& st = sheets[s];
  auto it = st.odd.find(key);
  return it == st.odd.end() ? nullptr : touch(src, it->second);
}

namespace {

// Whether a rectangle is walked by looking its cells up one by one (small
// or denser than the sheet), rather than through the sorted entries.
bool by_lookup(const SheetState& st, const xlsx::CellRange& whole) {
  const auto range = st.index.clip(whole);
  if (!range) return true;
  const uint64_t count = range->cell_count();
  return count <= 64 || count <= st.entries.size();
}

// The present cells of a rectangle in row-major order; `touch` turns an
// entry into its cell (null: skip it). Needs st.sorted when !by_lookup.
template <class Touch, class Visit>
void walk_entries(const SheetState& st, const xlsx::CellRange& whole, Touch&& touch,
                  Visit&& visit) {
  // Only the cells' bounding box can hold any (a whole column, a huge range).
  const auto clipped = st.index.clip(whole);
  if (!clipped) return;
  const xlsx::CellRange& range = *clipped;
  if (by_lookup(st, range)) {
    for (uint64_t row = range.first.row; row <= range.last.row; ++row) {
      for (uint64_t col = range.first.col; col <= range.last.col; ++col) {
        const int64_t i = st.index.find(st.entries, row, col);
        if (i >= 0) {
          if (const XlsxCell* c = touch(st.entries[static_cast<size_t>(i)])) visit({row, col}, *c);
        }
        if (col == UINT64_MAX) break;
      }
      if (row == UINT64_MAX) break;
    }
    return;
  }
  auto it = std::lower_bound(st.sorted.begin(), st.sorted.end(), range.first,
                             [&](uint32_t a, const xlsx::CellCoords& c) {
                               const Entry& x = st.entries[a];
                               return x.row != c.row ? x.row < c.row : x.col < c.col;
                             });
  for (; it != st.sorted.end(); ++it) {
    const Entry& e = st.entries[*it];
    if (e.row > range.last.row) break;
    if (e.col < range.first.col || e.col > range.last.col) continue;
    if (const XlsxCell* c = touch(e)) visit({e.row, e.col}, *c);
  }
}

}  // namespace

void Engine::walk_at(CellSource& src, uint32_t s, const xlsx::CellRange& range, CellVisitAt visit) {
  note(s, range);
  SheetState& st = sheets[s];
  const size_t before = missing_.size();
  in_walk_ = !src.pending;
  if (!by_lookup(st, range) && st.sorted.size() != st.entries.size()) {
    st.sorted.resize(st.entries.size());
    for (size_t i = 0; i < st.sorted.size(); ++i) st.sorted[i] = static_cast<uint32_t>(i);
    std::sort(st.sorted.begin(), st.sorted.end(), [&](uint32_t a, uint32_t b) {
      const Entry &x = st.entries[a], &y = st.entries[b];
      return x.row != y.row ? x.row < y.row : x.col < y.col;
    });
  }
  walk_entries(st, range, [&](const Entry& e) { return touch(src, e); }, visit);
  if (in_walk_ && missing_.size() > before) src.pending = true;
  in_walk_ = false;
}

// --- Building ----------------------------------------------------------------------------

// The cells are read chunk by chunk on several threads: each chunk's cells
// land at the chunk's own offset, so the entries keep the store's order, and
// formulas already in coordinate order (as a store read row by row has them)
// get their places without a sort.
void Engine::add_sheet(XlsxSheet& sheet) {
  xlsx::XlsxCellMap& cells = sheet.cells;
  if (!primed) prime_cells(cells);
  const uint32_t s = static_cast<uint32_t>(sheets.size());
  constexpr uint64_t kOdd = UINT64_MAX;  // coordinates of a key that is no reference
  struct ChunkInfo {
    size_t base = 0;  // first cell's position in the store order
    uint32_t formulas = 0, odd = 0;
    bool sorted = true;  // its formulas by coordinates
    uint64_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;  // of its formulas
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
  entries.resize(cells.size());
  run_blocks(chunks, kChunksPerBlock, [&](size_t lo, size_t hi) {
    for (size_t c = lo; c < hi; ++c) {
      ChunkInfo& ci = info[c];
      Entry* out = entries.data() + ci.base;
      for (auto& [key, cell] : cells.chunk(c)) {
        Entry& e = *out++;
        e.cell = &cell;
        e.formula = -1;
        if (auto at = canonical_coords(key)) {
          e.row = at->row;
          e.col = at->col;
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
    run_blocks(chunks, kChunksPerBlock, [&](size_t lo, size_t hi) {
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
    for (uint32_t i = 0; i < order.size(); ++i) position[order[i]] = static_cast<uint32_t>(first + i);
  }
  formulas.resize(first + found);
  run_blocks(chunks, kChunksPerBlock, [&](size_t lo, size_t hi) {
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
        f.text = std::string_view(*cell.formula);
        f.had_value = cell.numeric.has_value() || !cell.display.empty();
      }
    }
  });
  if (odd > 0) {
    size_t kept = 0;
    for (size_t c = 0; c < chunks; ++c) {
      const Entry* e = entries.data() + info[c].base;
      for (auto& [key, cell] : cells.chunk(c)) {
        if (e->row == kOdd) {
          st.odd.emplace(key, *e);
        } else {
          entries[kept++] = *e;
        }
        ++e;
      }
    }
    entries.resize(kept);
  }
  st.index.build(st.entries);
  sheets.push_back(std::move(st));
}

namespace {

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string substitute_name(std::string_view text, std::string_view name, std::string_view value) {
  std::string out;
  out.reserve(text.size());
  bool dq = false, sq = false;
  char32_t prev = 0;
  bool has_prev = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' && !sq) {
      dq = !dq;
    } else if (c == '\'' && !dq) {
      sq = !sq;
    } else if (!dq && !sq && (!has_prev || !is_ident_char(prev)) &&
               equals_ascii_ci(text.substr(i, name.size()), name)) {
      const size_t end = i + name.size();
      bool ok = true;
      if (end < text.size()) {
        size_t p = end;
        const char32_t next = decode_utf8(text, p);
        ok = next != U'!' && !is_ident_char(next);
      }
      if (ok) {
        out += value;
        size_t p = floor_char_boundary(text, end - 1);
        prev = decode_utf8(text, p);
        has_prev = true;
        i = end;
        continue;
      }
    }
    size_t p = i;
    prev = decode_utf8(text, p);
    has_prev = true;
    out.append(text.substr(i, p - i));
    i = p;
  }
  return out;
}

// The cell token at the start of `text`: its upper-case reference and its length.
std::optional<std::pair<std::string, size_t>> parse_leading_cell_token(std::string_view text) {
  size_t i = 0;
  std::string ref;
  if (i < text.size() && text[i] == '$') ++i;
  const size_t letters_at = i;
  while (i < text.size() && i - letters_at < 4 &&
         ((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z'))) {
    ref.push_back(static_cast<char>(text[i] >= 'a' ? text[i] - 32 : text[i]));
    ++i;
  }
  const size_t letters = i - letters_at;
  if (letters < 1 || letters > 3) return std::nullopt;
  if (i < text.size() && text[i] == '$') ++i;
  const size_t digits_at = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ref.push_back(text[i++]);
  if (i == digits_at) return std::nullopt;
  if (i < text.size()) {
    size_t p = i;
    const char32_t next = decode_utf8(text, p);
    if (next == U'_' || (next < 0x80 && std::isalnum(static_cast<int>(next))) ||
        (next >= 0x80 && (is_alphabetic(next) || is_numeric(next)))) {
      return std::nullopt;
    }
  }
  if (!xlsx::cell_ref_to_coords(ref)) return std::nullopt;
  return std::make_pair(std::move(ref), i);
}

// Whole columns ("$A:$C") or whole rows ("3:5") at the start of `text`: the
// two upper-case lines and the length.
struct GridToken {
  std::string first, second;
  size_t length = 0;
};
std::optional<GridToken> parse_leading_grid_token(std::string_view text) {
  for (const bool letters : {true, false}) {
    GridToken g;
    size_t i = 0;
    bool ok = true;
    for (std::string* line : {&g.first, &g.second}) {
      if (line == &g.second) {
        if (i >= text.size() || text[i] != ':') {
          ok = false;
          break;
        }
        ++i;
      }
      if (i < text.size() && text[i] == '$') ++i;
      const size_t at = i;
      while (i < text.size() && (letters ? std::isalpha(static_cast<unsigned char>(text[i])) != 0
                                         : (text[i] >= '0' && text[i] <= '9'))) {
        line->push_back(static_cast<char>(text[i] >= 'a' ? text[i] - 32 : text[i]));
        ++i;
      }
      if (i == at) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    if (i < text.size()) {
      const unsigned char next = static_cast<unsigned char>(text[i]);
      if (next == '_' || next >= 0x80 || std::isalnum(next) || next == '$' || next == '!') continue;
    }
    if (!parse_grid_range(g.first + ":" + g.second)) continue;
    g.length = i;
    return g;
  }
  return std::nullopt;
}

void append_without_quotes(std::string& out, std::string_view s) {
  for (char c : s) {
    if (c != '"') out.push_back(c);
  }
}

// Whether a cell of another sheet, written into a formula's text as its
// literal, could change how that text splits into operands and arguments:
// such a formula is evaluated from its rewritten text, whatever part of it
// the compiled program would have reached first.
bool literal_splits(const XlsxCell* cell) {
  return cell && !cell->numeric && cell->display.find_first_of(",;\"()+-*/") != std::string::npos;
}

void append_literal(std::string& out, const XlsxCell* cell) {
  if (!cell) {
    out += '0';
  } else if (cell->numeric) {
    out += format_f64(*cell->numeric);
  } else {
    out += '"';
    append_without_quotes(out, cell->display);
    out += '"';
  }
}

bool starts_with_percent_prefix(std::string_view text) {
  std::string_view t = trim_white_space(text);
  t = t.substr(0, std::min<size_t>(t.size(), 24));
  // Every prefix is ASCII: a text whose head is ASCII compares folded in place.
  const std::string_view head = t.substr(0, 9);
  if (is_ascii(head)) {
    for (auto p : kPercentPrefixes) {
      if (head.size() >= p.size() && equals_ascii_ci(head.substr(0, p.size()), p)) return true;
    }
    return false;
  }
  const std::string u = upper(t);
  for (auto p : kPercentPrefixes) {
    if (std::string_view(u).starts_with(p)) return true;
  }
  return false;
}

}  // namespace

// Where the text names a cell or range of another sheet, as the literal
// rewrite finds them: the decisions depend only on the text and the names.
std::vector<CrossRef> Engine::scan_cross_sheet(std::string_view text) const {
  std::vector<CrossRef> out;
  bool dq = false;
  char32_t prev = 0;
  bool has_prev = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      dq = !dq;
    } else if (!dq) {
      std::string_view name;
      size_t after = 0;  // position of the '!'
      if (c == '\'') {
        const size_t close = text.find('\'', i + 1);
        if (close != std::string_view::npos && close > i + 1 && close + 1 < text.size() &&
            text[close + 1] == '!') {
          name = text.substr(i + 1, close - i - 1);
          after = close + 1;
        }
      } else if (!has_prev || !is_ident_char(prev)) {
        size_t p = i;
        const char32_t first = decode_utf8(text, p);
        const bool starts = first < 0x80 ? ((first >= 'a' && first <= 'z') ||
                                            (first >= 'A' && first <= 'Z') || first == '_')
                                         : is_alphabetic(first);
        if (starts) {
          size_t q = p;
          while (q < text.size()) {
            size_t r = q;
            const char32_t ch = decode_utf8(text, r);
            const bool cont = ch < 0x80 ? ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                                           (ch >= '0' && ch <= '9') || ch == '_')
                                        : (is_alphabetic(ch) || is_numeric(ch));
            if (!cont) break;
            q = r;
          }
          if (q < text.size() && text[q] == '!') {
            name = text.substr(i, q - i);
            after = q;
          }
        }
      }
      if (!name.empty()) {
        auto token = parse_leading_cell_token(text.substr(after + 1));
        std::optional<GridToken> grid;
        if (!token && (grid = parse_leading_grid_token(text.substr(after + 1)))) {
          token = std::make_pair(grid->first, grid->length);
        }
        std::optional<uint32_t> sheet;
        if (token) {
          auto it = sheet_lookup_.find(upper(name));
          if (it == sheet_lookup_.end()) {
            std::string u(name);
            std::replace(u.begin(), u.end(), ' ', '_');
            it = sheet_lookup_.find(upper(u));
          }
          if (it != sheet_lookup_.end()) sheet = it->second;
        }
        if (sheet) {
          CrossRef ref;
          ref.begin = i;
          ref.sheet = *sheet;
          size_t end = after + 1 + token->second;
          ref.first = std::move(token->first);
          if (grid) {
            ref.second = grid->second;
          } else if (end < text.size() && text[end] == ':') {
            if (auto second = parse_leading_cell_token(text.substr(end + 1))) {
              ref.second = std::move(second->first);
              end += 1 + second->second;
            }
          }
          ref.end = end;
          out.push_back(std::move(ref));
          i = end;
          size_t p = floor_char_boundary(text, end - 1);
          prev = decode_utf8(text, p);
          has_prev = true;
          continue;
        }
      }
    }
    size_t p = i;
    prev = decode_utf8(text, p);
    has_prev = true;
    i = p;
  }
  return out;
}

std::string Engine::rewrite_cross_sheet(const Formula& f, CellSource& src) {
  std::string out;
  out.reserve(f.text.size() + 16 * f.refs().size());
  size_t at = 0;
  for (const CrossRef& ref : f.refs()) {
    out.append(f.text.substr(at, ref.begin - at));
    at = ref.end;
    if (ref.second) {
      const size_t start = out.size();
      // Only present cells are listed, so a range of any size lists at most
      // what its sheet holds.
      auto range = parse_grid_range(ref.first + ":" + *ref.second);
      if (range) {
        walk_at(src, ref.sheet, *range, [&](const xlsx::CellCoords&, const XlsxCell& cell) {
          if (!cell.numeric && cell.display.empty()) return;
          if (out.size() != start) out += ", ";
          append_literal(out, &cell);
        });
      }
      if (out.size() == start) out += '0';
    } else {
      append_literal(out, read_key(src, ref.sheet, ref.first));
    }
  }
  out.append(f.text.substr(at));
  return out;
}

void Engine::compile(Formula& f) {
  f.percent = starts_with_percent_prefix(f.text);
  std::vector<CrossRef> refs;
  if (workbook_mode_ && f.text.find('!') != std::string_view::npos) refs = scan_cross_sheet(f.text);
  if (refs.empty()) {
    f.program = compile_formula(f.text);
    if (!f.program.foreign_construct.empty() && f.construct().empty()) {
      f.more().construct = f.program.foreign_construct;
    }
    return;
  }
  FormulaExtra& extra = f.more();
  extra.refs = std::move(refs);
  f.cross = Formula::Cross::kRewrite;
  std::vector<Hole> holes;
  std::string marked;
  size_t at = 0;
  for (const CrossRef& ref : extra.refs) {
    Hole h;
    h.sheet = ref.sheet;
    if (ref.begin > 0 && f.text[ref.begin - 1] == ':' && extra.construct.empty()) {
      // "First:Last!A1" spans the sheets between two names.
      const size_t from = f.text.find_last_of("(,;+-*/= ", ref.begin - 1);
      const size_t start = from == std::string_view::npos ? 0 : from + 1;
      extra.construct = "reference across sheets (" +
                    std::string(f.text.substr(start, ref.end - start)) + ")";
    }
    if (ref.second) {
      h.range = parse_grid_range(ref.first + ":" + *ref.second);
      if (!h.range) return;
    } else if (auto c = canonical_coords(ref.first)) {
      h.target = CellTarget{c->row, c->col, {}};
    } else {
      h.target.key = ref.first;
    }
    marked.append(f.text.substr(at, ref.begin - at));
    marked += kHoleMark;
    marked += std::to_string(holes.size());
    marked += kHoleMark;
    at = ref.end;
    holes.push_back(std::move(h));
  }
  marked.append(f.text.substr(at));
  bool ok = false;
  Program p = compile_formula_with_holes(marked, holes, ok);
  if (ok) {
    if (extra.construct.empty()) extra.construct = p.foreign_construct;
    f.program = std::move(p);
    f.cross = Formula::Cross::kDirect;
  }
}

void Engine::compile_all() {
  // Evaluating ahead compiles each block of formulas on the thread that then
  // evaluates it, while its programs are in that thread's cache.
  if (!record_ && formulas.size() >= kParallelRunMin) {
    compile_ahead_ = true;
    return;
  }
  if (formulas.size() < kParallelCompileMin) {
    for (auto& f : formulas) compile(f);
    return;
  }
  // Each formula compiles on its own: the split changes nothing but the time.
  run_blocks(formulas.size(), kCompileBlock, [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) compile(formulas[i]);
  });
}

void Engine::build_workbook(XlsxWorkbook& workbook) {
  workbook_mode_ = true;
  for (auto& [name, ref] : workbook.named_ranges) {
    const std::string_view n = trim_white_space(name), v = trim_white_space(ref);
    if (!n.empty() && !v.empty()) names_.emplace_back(std::string(n), std::string(v));
  }
  std::stable_sort(names_.begin(), names_.end(),
                   [&](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (uint32_t s = 0; s < workbook.sheets.size(); ++s) {
    const std::string& name = workbook.sheets[s].name;
    sheet_lookup_[upper(name)] = s;
    std::string u = name;
    std::replace(u.begin(), u.end(), ' ', '_');
    sheet_lookup_[upper(u)] = s;
  }
  sheets.reserve(workbook.sheets.size());
  formulas.reserve(formula_hint);
  for (auto& sheet : workbook.sheets) add_sheet(sheet);
  if (!names_.empty()) {
    for (auto& f : formulas) {
      std::string text(f.text);
      for (const auto& [n, v] : names_) text = substitute_name(text, n, v);
      if (text != f.text) {
        f.text = texts_.emplace_back(std::move(text));
        f.own_text = true;
      }
    }
  }
  compile_all();
}

void Engine::build_sheet(XlsxSheet& sheet) {
  formulas.reserve(formula_hint);
  add_sheet(sheet);
  compile_all();
}

// --- Evaluation ------------------------------------------------------------------------

void Engine::evaluate(uint32_t fi, CellSource& src, Value& out, bool& foreign) {
  std::string what;
  evaluate_text(fi, src, out, foreign, what);
  settle(formulas[fi], out, foreign, what);
}

void Engine::settle(const Formula& f, Value& out, bool& foreign, const std::string& what) {
  if (out.kind == ValueKind::kPending) return;
  // Computed from a misread formula: the file's value stands, else an error
  // that says why there is none.
  if (!f.construct().empty()) {
    foreign = true;
    if (!f.had_value) out = Value::err("Unsupported construct: " + std::string(f.construct()));
    return;
  }
  if (foreign && !what.empty() && !f.had_value && out.is_value()) {
    out = Value::err("Unsupported construct: " + what);
    return;
  }
  // References of another sheet written into the text as literals, where a
  // call reads its argument's text: kept only for a file that carries no
  // value of its own.
  if (f.cross == Formula::Cross::kRewrite) foreign = true;
}

void Engine::evaluate_text(uint32_t fi, CellSource& src, Value& out, bool& foreign,
                           std::string& what) {
  Formula& f = formulas[fi];
  missing_.clear();
  scratch_.clear();
  scratch_odd_ = false;
  src.pending = false;
  foreign = false;
  bool splits = false;
  if (f.cross == Formula::Cross::kDirect) {
    // The literal rewrite reads every reference before anything else: so do
    // these, which keeps the order in which waiting formulas are met.
    for (const CrossRef& ref : f.refs()) {
      if (!ref.second) splits |= literal_splits(read_key(src, ref.sheet, ref.first));
    }
    if (src.pending) {
      out = Value::pending();
      return;
    }
  }
  if (f.cross == Formula::Cross::kDirect && splits) {
    missing_.clear();
    scratch_.clear();
    scratch_odd_ = false;
  } else if (f.cross != Formula::Cross::kRewrite) {
    Evaluator ev(f.program, src);
    out = ev.run();
    if (src.pending) {
      out = Value::pending();
      return;
    }
    if (!ev.needs_rewrite) {
      foreign = ev.foreign;
      what = std::move(ev.foreign_what);
      return;
    }
    missing_.clear();
    scratch_.clear();
    scratch_odd_ = false;
  }
  std::string text = rewrite_cross_sheet(f, src);
  if (src.pending) {
    out = Value::pending();
    return;
  }
  FormulaExtra& extra = f.more();
  if (text != extra.rewritten || extra.rewritten_program.nodes.empty()) {
    extra.rewritten_program = compile_formula(text);
    extra.rewritten = std::move(text);
  }
  Evaluator ev(extra.rewritten_program, src);
  out = ev.run();
  if (src.pending) out = Value::pending();
  foreign = ev.foreign;
  // A token made of another cell's text written in as a literal is no
  // construct of the formula's own.
  if (ev.foreign_what.find('"') == std::string::npos) what = std::move(ev.foreign_what);
}

void Engine::write(Formula& f, const Value& v, bool foreign) {
  XlsxCell& cell = *f.cell;
  // A token or function outside the library: the value the cell came with
  // (an imported file's cached result) is better than ours.
  if (foreign && f.had_value) return;
  switch (v.kind) {
    case ValueKind::kError:
      cell.numeric.reset();
      cell.display = error_display(v.text);
      return;
    case ValueKind::kText:
      cell.numeric.reset();
      cell.display = v.text;
      return;
    case ValueKind::kNumber: {
      if (f.percent && !cell.style->format) cell.style.edit().format = "percent";
      cell.numeric = v.number;
      const auto& fmt = cell.style->format;
      std::string d =
          format_cell_value(v.number, fmt ? std::optional<std::string_view>(*fmt) : std::nullopt);
      if (cell.display != d) cell.display = std::move(d);
      return;
    }
    case ValueKind::kPending:
      return;
  }
}

bool Engine::finished_reads(uint32_t fi) {
  if (!record_) return true;
  Formula& f = formulas[fi];
  f.reads_begin = static_cast<uint32_t>(reads.size());
  f.reads_count = static_cast<uint32_t>(scratch_.size());
  f.reads_odd = scratch_odd_;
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
    if (f.state == State::kDone) {
      stack.pop_back();
      continue;
    }
    f.state = State::kActive;
    Source src(*this, f.sheet);
    Value v;
    bool foreign = false;
    evaluate(g, src, v, foreign);
    if (v.kind != ValueKind::kPending) {
      if (!finished_reads(g)) return false;
      writing(g);
      write(f, v, foreign);
      f.state = State::kDone;
      stack.pop_back();
      if (!written(g)) return false;
      continue;
    }
    std::optional<uint32_t> closing;
    for (uint32_t m : missing_) {
      if (formulas[m].state == State::kActive) {
        closing = m;
        break;
      }
    }
    if (closing) {
      cycle_seen = true;
      if (stop_on_cycle) return false;
      for (size_t i = stack.size(); i-- > 0;) {
        Formula& c = formulas[stack[i]];
        if (c.state == State::kActive) {
          c.state = State::kDone;
          c.cell->numeric.reset();
          c.cell->display = error_display(kCircularErrorText);
        }
        if (stack[i] == *closing) break;
      }
      continue;
    }
    const std::vector<uint32_t> deps = missing_;
    for (size_t i = deps.size(); i-- > 0;) {
      if (formulas[deps[i]].state == State::kPending) stack.push_back(deps[i]);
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
// the system has set aside holds up every other). Which formulas finish here
// depends on the threads' timing; the values do not.

namespace {

class AheadSource final : public CellSource {
 public:
  using Memos = std::vector<std::unordered_map<std::string, Value>>;
  AheadSource(Engine& e, uint32_t self, Memos& memos)
      : e_(e), self_(self), sheet_(e.formulas[self].sheet), memos_(memos) {}

  const XlsxCell* at(uint64_t row, uint64_t col) override { return read(sheet_, row, col); }
  const XlsxCell* by_key(std::string_view key) override { return read_key(sheet_, key); }
  void walk(const xlsx::CellRange& range, CellVisit visit) override {
    walk_at(range, [&](const xlsx::CellCoords&, const XlsxCell& c) { visit(c); });
  }
  void walk_at(const xlsx::CellRange& range, CellVisitAt visit) override {
    walk_sheet_at(sheet_, range, visit);
  }
  void walk_sheet_at(uint32_t sheet, const xlsx::CellRange& range, CellVisitAt visit) override {
    const SheetState& st = e_.sheets[sheet];
    // The cells in coordinate order are sorted by the ordered run, on demand.
    if (!by_lookup(st, range) && st.sorted.size() != st.entries.size()) {
      give_up();
      return;
    }
    walk_entries(st, range, [&](const Entry& e) { return touch(e); }, visit);
  }

  std::unordered_map<std::string, Value>* memo() override { return &memos_[sheet_]; }
  const XlsxCell* at_sheet(uint32_t sheet, uint64_t row, uint64_t col,
                           std::string_view key) override {
    return key.empty() ? read(sheet, row, col) : read_key(sheet, key);
  }

  const XlsxCell* read_key(uint32_t s, std::string_view key) {
    if (auto c = canonical_coords(key)) return read(s, c->row, c->col);
    const SheetState& st = e_.sheets[s];
    auto it = st.odd.find(key);
    return it == st.odd.end() ? nullptr : touch(it->second);
  }
  void give_up() {
    given_up = true;
    pending = true;
  }

  bool given_up = false;
  bool waiting = false;  // read an earlier formula not final yet

 private:
  const XlsxCell* read(uint32_t s, uint64_t row, uint64_t col) {
    const SheetState& st = e_.sheets[s];
    const int64_t i = st.index.find(st.entries, row, col);
    return i < 0 ? nullptr : touch(st.entries[static_cast<size_t>(i)]);
  }
  // A formula cell is read only once final: until then another thread may
  // be writing it.
  const XlsxCell* touch(const Entry& e) {
    if (e.formula < 0) return e.cell;
    const uint32_t g = static_cast<uint32_t>(e.formula);
    const State state = std::atomic_ref<State>(e_.formulas[g].state).load(std::memory_order_acquire);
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
  uint32_t sheet_;
  Memos& memos_;
};

}  // namespace

Engine::Ahead Engine::evaluate_ahead(uint32_t fi,
                                     std::vector<std::unordered_map<std::string, Value>>& memos) {
  Formula& f = formulas[fi];
  // A percent result edits the cell's style, which cells share.
  if (f.cross == Formula::Cross::kRewrite || f.percent) return Ahead::kGivenUp;
  AheadSource src(*this, fi, memos);
  if (f.cross == Formula::Cross::kDirect) {
    bool splits = false;
    for (const CrossRef& ref : f.refs()) {
      if (!ref.second) splits |= literal_splits(src.read_key(ref.sheet, ref.first));
    }
    if (splits) return Ahead::kGivenUp;
  }
  if (!src.pending) {
    Evaluator ev(f.program, src);
    Value v = ev.run();
    if (ev.needs_rewrite || (!src.pending && v.kind == ValueKind::kPending)) return Ahead::kGivenUp;
    if (!src.pending) {
      Value out = v;
      bool foreign = ev.foreign;
      settle(f, out, foreign, ev.foreign_what);
      write(f, out, foreign);
      std::atomic_ref<State>(f.state).store(State::kDone, std::memory_order_release);
      return Ahead::kDone;
    }
  }
  return src.given_up || !src.waiting ? Ahead::kGivenUp : Ahead::kWaiting;
}

std::vector<uint32_t> Engine::run_ahead() {
  // Per block: the formulas it gave up, in order.
  std::vector<std::vector<uint32_t>> left((formulas.size() + kRunAheadBlock - 1) / kRunAheadBlock);
  run_blocks(formulas.size(), kRunAheadBlock, [&](size_t lo, size_t hi) {
    std::vector<uint32_t>& mine = left[lo / kRunAheadBlock];
    auto give_up = [&](uint32_t fi) {
      std::atomic_ref<State>(formulas[fi].state).store(State::kActive, std::memory_order_release);
      mine.push_back(fi);
    };
    if (compile_ahead_) {
      for (size_t i = lo; i < hi; ++i) compile(formulas[i]);
    }
    // Nothing evaluates a finished formula again in a one-shot run: its
    // program goes back to this thread's heap, where the next ones compile.
    auto finished = [&](uint32_t fi) {
      if (record_) return;
      formulas[fi].program = Program{};
      formulas[fi].extra.reset();
    };
    std::vector<std::unordered_map<std::string, Value>> memos(sheets.size());
    std::vector<uint32_t> later;
    for (uint32_t i = static_cast<uint32_t>(lo); i < hi; ++i) {
      switch (evaluate_ahead(i, memos)) {
        case Ahead::kDone:
          finished(i);
          break;
        case Ahead::kGivenUp:
          give_up(i);
          break;
        case Ahead::kWaiting:
          later.push_back(i);
          break;
      }
    }
    for (uint32_t i : later) {
      if (evaluate_ahead(i, memos) == Ahead::kDone) {
        finished(i);
      } else {
        give_up(i);
      }
    }
  });
  compile_ahead_ = false;
  std::vector<uint32_t> out;
  for (auto& block : left) {
    std::sort(block.begin(), block.end());
    for (uint32_t fi : block) {
      formulas[fi].state = State::kPending;
      out.push_back(fi);
    }
  }
  return out;
}

void Engine::run_all() {
  if (compile_ahead_ || (!record_ && formulas.size() >= kParallelRunMin)) {
    // The rest in order, as the loop below would meet them.
    for (uint32_t root : run_ahead()) {
      if (formulas[root].state == State::kPending) run_from(root, false);
    }
    return;
  }
  for (uint32_t root = 0; root < formulas.size(); ++root) {
    if (formulas[root].state == State::kPending) run_from(root, false);
  }
}

// The compiled programs hold most of the engine's allocations: freeing them
// on the threads' share of the formulas takes most of the teardown off the
// caller.
void Engine::release() {
  if (formulas.size() >= kParallelCompileMin) {
    run_blocks(formulas.size(), kCompileBlock, [&](size_t lo, size_t hi) {
      for (size_t i = lo; i < hi; ++i) formulas[i] = Formula{};
    });
  }
  std::vector<Formula>().swap(formulas);
  std::vector<SheetState>().swap(sheets);
}

// --- Reverse index ---------------------------------------------------------------------

void ReverseIndex::build(const std::vector<Formula>& formulas, const std::vector<Read>& reads) {
  points_.clear();
  bands_.clear();
  links_.clear();
  rects_.clear();
  wide_.clear();
  for (uint32_t fi = 0; fi < formulas.size(); ++fi) {
    const Formula& f = formulas[fi];
    for (uint32_t k = 0; k < f.reads_count; ++k) {
      const Read& r = reads[f.reads_begin + k];
      if (r.rect.first == r.rect.last) {
        auto [it, fresh] = points_.try_emplace(Key{r.sheet, r.rect.first.row, r.rect.first.col}, 0);
        links_.push_back(Link{fi, it->second});
        it->second = static_cast<uint32_t>(links_.size());
        continue;
      }
      const uint64_t lo = r.rect.first.row >> kBandShift, hi = r.rect.last.row >> kBandShift;
      const RectLink rect{fi, r.sheet, r.rect};
      if (hi - lo >= kMaxBands) {
        wide_.push_back(rect);
        continue;
      }
      const uint32_t pos = static_cast<uint32_t>(rects_.size());
      rects_.push_back(rect);
      for (uint64_t b = lo; b <= hi; ++b) {
        auto [it, fresh] = bands_.try_emplace(Key{r.sheet, b, 0}, 0);
        links_.push_back(Link{pos, it->second});
        it->second = static_cast<uint32_t>(links_.size());
      }
    }
  }
}

}  // namespace detail

// --- Entry points --------------------------------------------------------------------------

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
  explicit MapSource(const xlsx::XlsxCellMap& cells) : cells_(cells) {}
  const XlsxCell* at(uint64_t row, uint64_t col) override {
    return by_key(xlsx::coords_to_cell_ref(row, col));
  }
  const XlsxCell* by_key(std::string_view key) override {
    auto it = cells_.find(key);
    return it == cells_.end() ? nullptr : &it->second;
  }
  void walk(const xlsx::CellRange& range, detail::CellVisit visit) override {
    walk_at(range, [&](const xlsx::CellCoords&, const XlsxCell& c) { visit(c); });
  }
  // A rectangle larger than the map is answered from the map's own cells.
  void walk_at(const xlsx::CellRange& range, detail::CellVisitAt visit) override {
    if (range.cell_count() <= cells_.size()) {
      CellSource::walk_at(range, visit);
      return;
    }
    std::vector<std::pair<xlsx::CellCoords, const XlsxCell*>> inside;
    for (const auto& [key, cell] : cells_) {
      auto c = detail::canonical_coords(key);
      if (c && c->row >= range.first.row && c->row <= range.last.row &&
          c->col >= range.first.col && c->col <= range.last.col) {
        inside.emplace_back(*c, &cell);
      }
    }
    std::sort(inside.begin(), inside.end(), [](const auto& a, const auto& b) {
      return a.first.row != b.first.row ? a.first.row < b.first.row : a.first.col < b.first.col;
    });
    for (const auto& [c, cell] : inside) visit(c, *cell);
  }

 private:
  const xlsx::XlsxCellMap& cells_;
};

}  // namespace

Result<FormulaValue> eval_formula_expr(std::string_view expr, const xlsx::XlsxCellMap& cells) {
  const detail::Program program = detail::compile_formula(expr);
  MapSource src(cells);
  detail::Evaluator ev(program, src);
  Value v = ev.run();
  switch (v.kind) {
    case ValueKind::kNumber:
      return FormulaValue{FormulaValue::Kind::kNumber, v.number, {}};
    case ValueKind::kText:
      return FormulaValue{FormulaValue::Kind::kText, 0, std::move(v.text)};
    default:
      return fail(std::move(v.text));
  }
}

}  // namespace tavro::calc
