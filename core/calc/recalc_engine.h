// Inside recalculation: the cell index of every sheet, the compiled formulas
// (one Program per formula shape) and their evaluation in dependency order.
// The one-shot entry points build it, run it and drop it; a calculation
// session keeps it between batches, with the cells each formula read, to
// re-evaluate only what an edit reaches.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/calc/engine.h"
#include "core/calc/range_index.h"

namespace tavro::calc::detail {

// "B7" exactly as coords_to_cell_ref writes it.
inline std::optional<workbook::CellCoords> canonical_coords(std::string_view key) {
  return workbook::canonical_cell_coords(key);
}
// Literal cells re-read from their raw text; a formula cell gets `formula`.
void prime_cell(workbook::XlsxCell& cell);
// Every cell of a store, on several threads when it is large; the number of
// formula cells.
size_t prime_cells(workbook::XlsxCellMap& cells);
bool raw_is_formula(std::string_view raw);

// What a literal cell holds, for walks over numbers that then need not
// read the cell itself.
enum class Literal : uint8_t { kNumber, kError, kOther };

// No member initializers: a sheet's entries are allocated without being
// cleared and written in place on several threads (see EntryList). 32
// bytes: a million of them stay below the size the C library maps afresh
// (and the kernel clears) for every recalculation.
struct Entry {
  uint32_t row, col;         // kOddCoordinate: a key that is no reference within the grid
  workbook::XlsxCell* cell;  // null: erased since the index was built
  int32_t formula;           // -1: a literal; a cell of an array formula's range: that formula
  // A literal's kind, and its number when it is one. A formula's entry
  // mirrors the number its cell holds (kNumber) or says that the cell must be
  // read (any other kind; always for an array formula's cells), so that a sum
  // over formula cells need not reach the cells.
  Literal literal;
  double number;
  // The literal's kind and number, from its primed cell.
  void note_literal() {
    literal = Literal::kOther;
    if (!cell) return;
    if (cell->numeric) {
      literal = Literal::kNumber;
      number = *cell->numeric;
    } else if (!cell->display.empty() && cell->display[0] == '#' &&
               view_of(cell).kind == ValueKind::kError) {
      literal = Literal::kError;
    }
  }
};
static_assert(sizeof(Entry) == 32);
inline constexpr uint32_t kOddCoordinate = UINT32_MAX;
// Coordinates an entry holds: those of a reference in the grid.
inline bool entry_coordinates(const workbook::CellCoords& c) {
  return c.row < kOddCoordinate && c.col < kOddCoordinate;
}

// Leaves trivially constructible elements uninitialised on resize().
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}  // NOLINT: rebinding
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using EntryList = std::vector<Entry, UninitializedAllocator<Entry>>;

// Coordinates to entry positions: a grid over the cells' bounding box when
// the cells fill enough of it, else open addressing.
class CoordIndex {
 public:
  // `box`: the entries' bounding box when the caller has it already.
  void build(const EntryList& entries, std::optional<workbook::CellRange> box = std::nullopt);
  int64_t find(const EntryList& entries, uint64_t row, uint64_t col) const {
    if (dense_) {
      if (row < r0_ || col < c0_ || row - r0_ >= rows_ || col - c0_ >= cols_) return -1;
      const uint32_t s = grid_[(row - r0_) * cols_ + (col - c0_)];
      return s == 0 ? -1 : static_cast<int64_t>(s) - 1;
    }
    return find_hashed(entries, row, col);
  }
  void insert(const EntryList& entries, uint32_t pos);
  // The positions of the present entries of a rectangle inside the
  // entries' bounding box (see clip), in row-major order.
  template <class Each>
  void each_in(const EntryList& entries, const workbook::CellRange& r, Each&& each) const {
    if (!dense_) {
      for (uint64_t row = r.first.row; row <= r.last.row; ++row) {
        for (uint64_t col = r.first.col; col <= r.last.col; ++col) {
          const int64_t i = find_hashed(entries, row, col);
          if (i >= 0) each(static_cast<size_t>(i));
        }
      }
      return;
    }
    // A column walk meets one entry per grid row, each far from the last:
    // its entry is fetched some rows ahead, while the rows between are read.
    constexpr uint64_t kAhead = 8;
    const uint64_t width = r.last.col - r.first.col + 1;
    const uint32_t* slots = grid_.data() + (r.first.row - r0_) * cols_ + (r.first.col - c0_);
    for (uint64_t row = r.first.row; row <= r.last.row; ++row, slots += cols_) {
      if (row + kAhead <= r.last.row) {
        const uint32_t ahead = slots[kAhead * cols_];
        if (ahead != 0) __builtin_prefetch(entries.data() + (ahead - 1));
      }
      for (uint64_t k = 0; k < width; ++k) {
        if (const uint32_t s = slots[k]) each(static_cast<size_t>(s - 1));
      }
    }
  }
  // The part of a rectangle inside the entries' bounding box; none when
  // they are apart.
  std::optional<workbook::CellRange> clip(const workbook::CellRange& r) const {
    if (!box_ || r.last.row < box_->first.row || r.first.row > box_->last.row ||
        r.last.col < box_->first.col || r.first.col > box_->last.col) {
      return std::nullopt;
    }
    return workbook::CellRange{
        {std::max(r.first.row, box_->first.row), std::max(r.first.col, box_->first.col)},
        {std::min(r.last.row, box_->last.row), std::min(r.last.col, box_->last.col)}};
  }

 private:
  std::optional<workbook::CellRange> box_;  // of every entry
  // A grid may hold this many slots per entry, and never more in all.
  static constexpr uint64_t kGridSlotsPerEntry = 4;
  static constexpr uint64_t kMaxGridSlots = uint64_t{1} << 28;
  bool build_grid(const EntryList& entries, uint64_t slack,
                  std::optional<workbook::CellRange> box = std::nullopt);
  int64_t find_hashed(const EntryList& entries, uint64_t row, uint64_t col) const;
  bool dense_ = false;
  uint64_t r0_ = 0, c0_ = 0, rows_ = 0, cols_ = 0;
  std::vector<uint32_t> grid_;  // entry position + 1, or 0

  static size_t hash(uint64_t row, uint64_t col) {
    uint64_t x =
        row * 0x9E3779B97F4A7C15ull ^ (col + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    x ^= x >> 29;
    return static_cast<size_t>(x);
  }
  void place(const EntryList& entries, uint32_t pos);
  std::vector<uint32_t> slots_;
  size_t mask_ = 0;
  size_t used_ = 0;
};

struct SheetState {
  workbook::XlsxSheet* sheet = nullptr;
  EntryList entries;
  CoordIndex index;
  std::vector<uint32_t> sorted;  // entry positions by (row, col), on demand
};

enum class State : uint8_t { kPending, kActive, kDone };

// One cell or rectangle a formula read in its last evaluation.
struct Read {
  uint32_t sheet = 0;
  workbook::CellRange rect;
  bool operator==(const Read& o) const {
    return sheet == o.sheet && rect.first == o.rect.first && rect.last == o.rect.last;
  }
};

// The Programs of one recalculation, one per formula shape: formulas whose
// texts have the same shape key (see compile.cpp) share one. Threads that
// compile at once share the table; each shape is compiled about once.
class ProgramCache {
 public:
  explicit ProgramCache(const CompileContext& context) : context_(context), id_(next_id()) {}
  const Program* get(std::string_view text, uint64_t row, uint64_t col);

 private:
  const Program* lookup(const std::string& key, std::string_view text, uint64_t row, uint64_t col);
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Shard {
    std::mutex lock;
    std::unordered_map<std::string, const Program*, Hash, std::equal_to<>> shapes;
    std::deque<Program> programs;  // never moved once made
  };
  static constexpr size_t kShards = 64;
  static uint64_t next_id() {
    static std::atomic<uint64_t> ids{0};
    return ++ids;
  }
  const CompileContext& context_;
  const uint64_t id_;
  Shard shards_[kShards];
};

// A formula given as an array formula: it fills its rectangle, anchored at
// the formula's own cell (its top-left).
struct ArrayFill {
  workbook::CellRange rect;
  std::vector<workbook::XlsxCell*> cells;  // row by row, the formula's own cell first
};

// A formula without an entry: its key is no reference within the grid.
inline constexpr uint32_t kNoEntry = UINT32_MAX;

struct Formula {
  uint64_t row = 0, col = 0;
  workbook::XlsxCell* cell = nullptr;
  const Program* program = nullptr;
  uint32_t sheet = 0;
  uint32_t stamp = 0;  // the session run that last made it pending
  uint32_t reads_begin = 0, reads_count = 0;
  uint32_t entry = kNoEntry;  // its cell's entry in its sheet's entries
  int32_t array = -1;         // its fill in Engine::arrays, for an array formula
  bool odd_key = false;       // stored under a key that is no canonical reference
  bool had_value = false;
};

// Formulas that read a cell, found from the reads of their last evaluation:
// single cells by hash, rectangles by bands of 16 rows (a rectangle taller
// than 256 bands is checked on every query); each rectangle is kept once
// with the chain of its readers. An edit asks once per formula it reaches:
// the tables are open addressing, a probe or two in one array.
class ReverseIndex {
 public:
  void build(const std::vector<Formula>& formulas, const std::vector<Read>& reads);
  template <class Visit>
  void dependents(uint32_t sheet, uint64_t row, uint64_t col, Visit&& visit) const {
    for (uint32_t l = points_.head(sheet, row, col); l != 0; l = links_[l - 1].next)
      visit(links_[l - 1].formula);
    auto inside = [&](const RectLink& r) {
      return r.sheet == sheet && row >= r.rect.first.row && row <= r.rect.last.row &&
             col >= r.rect.first.col && col <= r.rect.last.col;
    };
    for (uint32_t l = bands_.head(sheet, row >> kBandShift, 0); l != 0; l = links_[l - 1].next) {
      const RectLink& r = rects_[links_[l - 1].formula];
      if (!inside(r)) continue;
      for (uint32_t m = r.head; m != 0; m = links_[m - 1].next) visit(links_[m - 1].formula);
    }
    for (const WideRect& w : wide_) {
      if (w.sheet == sheet && row >= w.rect.first.row && row <= w.rect.last.row &&
          col >= w.rect.first.col && col <= w.rect.last.col) {
        for (uint32_t l = w.head; l != 0; l = links_[l - 1].next) visit(links_[l - 1].formula);
      }
    }
  }
  // Whether any formula reads the cell: the first reader found answers.
  bool read_at(uint32_t sheet, uint64_t row, uint64_t col) const {
    if (points_.head(sheet, row, col) != 0) return true;
    for (uint32_t l = bands_.head(sheet, row >> kBandShift, 0); l != 0; l = links_[l - 1].next) {
      const RectLink& r = rects_[links_[l - 1].formula];
      if (r.head != 0 && r.sheet == sheet && row >= r.rect.first.row && row <= r.rect.last.row &&
          col >= r.rect.first.col && col <= r.rect.last.col) {
        return true;
      }
    }
    for (const WideRect& w : wide_) {
      if (w.head != 0 && w.sheet == sheet && row >= w.rect.first.row && row <= w.rect.last.row &&
          col >= w.rect.first.col && col <= w.rect.last.col) {
        return true;
      }
    }
    return false;
  }

 private:
  struct Link {
    uint32_t formula;  // for bands: the position in rects_
    uint32_t next;     // 0: end; else position + 1
  };
  // A rectangle, once however many formulas read it, with its readers'
  // chain: a table every row looks up (a price list) is one link per band.
  struct RectLink {
    uint32_t head;  // first link + 1 of its readers
    uint32_t sheet;
    workbook::CellRange rect;
  };
  // (sheet, a, b) -> the first link + 1 of a chain in links_.
  class Heads {
   public:
    void reset(size_t keys);
    uint32_t head(uint32_t sheet, uint64_t a, uint64_t b) const {
      if (slots_.empty()) return 0;
      for (size_t h = hash(sheet, a, b) & mask_;; h = (h + 1) & mask_) {
        const Slot& s = slots_[h];
        if (s.head == 0) return 0;
        if (s.a == a && s.b == b && s.sheet == sheet) return s.head;
      }
    }
    // The slot of a key, made when new (its head 0 until the caller sets it
    // to the nonzero head it keeps).
    uint32_t& at(uint32_t sheet, uint64_t a, uint64_t b);

   private:
    struct Slot {
      uint64_t a, b;
      uint32_t sheet;
      uint32_t head;  // 0: a free slot
    };
    static size_t hash(uint32_t sheet, uint64_t a, uint64_t b) {
      uint64_t x =
          a * 0x9E3779B97F4A7C15ull ^ (b + sheet * 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
      return static_cast<size_t>(x ^ (x >> 29));
    }
    void grow();
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t used_ = 0;
  };
  // A rectangle too tall for bands, once however many formulas read it (a
  // criteria range that every row's SUMIF reads), with its readers' chain.
  struct WideRect {
    uint32_t sheet;
    workbook::CellRange rect;
    uint32_t head;  // first link + 1
  };
  static constexpr unsigned kBandShift = 4;
  static constexpr uint64_t kMaxBands = 256;
  Heads points_;
  Heads bands_;
  std::vector<Link> links_;
  std::vector<RectLink> rects_;
  std::vector<WideRect> wide_;
};

class Engine;

class Source final : public CellSource {
 public:
  explicit Source(Engine& e) : e_(e) {}
  const workbook::XlsxCell* at(uint32_t sheet, uint64_t row, uint64_t col) override;
  void walk(uint32_t sheet, const workbook::CellRange& range, CellVisitAt visit) override;
  void walk_numbers(uint32_t sheet, const workbook::CellRange& range, std::vector<double>& out,
                    CellVisitAt other) override;
  CallMemo* memo() override;
  RangeIndexes* range_indexes() override;
  void note_area(uint32_t sheet, const workbook::CellRange& rect) override;

 private:
  Engine& e_;
};

class Engine {
 public:
  // `record`: keep what each formula read (for a session).
  explicit Engine(bool record) : record_(record), cache_(context_) {}
  virtual ~Engine() = default;

  // Primes and indexes every sheet and compiles every formula.
  void build_workbook(workbook::XlsxWorkbook& workbook);
  void build_sheet(workbook::XlsxSheet& sheet);
  // Evaluates every pending formula in dependency order. The formulas
  // marked in `last` (when given: formulas no formula reads) are left out of
  // the ordered run and evaluated after it on several threads, when all they
  // read is final.
  void run_all(const std::vector<uint8_t>* last = nullptr);
  // Every formula pending again and evaluated as run_all does, from the
  // index and programs built already, without keeping what each one read:
  // no function of the library gives another value for the same cells, so
  // with the cells as they were each formula reads what it read last time.
  void rerun_all(const std::vector<uint8_t>* last = nullptr);
  // Frees the formulas and cell indexes.
  void release();
  // Fetches the entries of the single cells a formula read last time
  // (`cells`: their cells), so that their cache misses overlap the work
  // before the formula runs.
  void fetch_reads(const Formula& f, bool cells) const {
    constexpr uint32_t kMostReads = 4;
    const Read* r = reads.data() + f.reads_begin;
    for (uint32_t k = 0; k < f.reads_count && k < kMostReads; ++k) {
      if (!(r[k].rect.first == r[k].rect.last)) continue;
      const SheetState& st = sheets[r[k].sheet];
      const int64_t i = st.index.find(st.entries, r[k].rect.first.row, r[k].rect.first.col);
      if (i < 0) continue;
      const Entry& e = st.entries[static_cast<size_t>(i)];
      if (!cells) {
        __builtin_prefetch(&e);
      } else if (e.cell && (e.formula >= 0 || e.literal == Literal::kOther)) {
        __builtin_prefetch(e.cell);
      }
    }
  }

  bool primed = false;      // every cell already primed: building only indexes
  size_t formula_hint = 0;  // formula cells expected, when known
  std::vector<SheetState> sheets;
  std::vector<Formula> formulas;
  // Each formula's state in this run, apart from its record: a walk over
  // many formula cells asks it of every one, and a byte each stays in cache.
  std::vector<State> states;
  std::vector<ArrayFill> arrays;
  std::vector<Read> reads;  // every formula's reads, by its reads_begin/count
  bool cycle_seen = false;

  // --- Reads, for Source ---
  // An entry's cell; a formula cell not final yet is waited for.
  const workbook::XlsxCell* touch(CellSource& src, const Entry& e) {
    if (e.formula >= 0 && states[static_cast<size_t>(e.formula)] != State::kDone) wait_for(src, e);
    return e.cell;
  }
  void wait_for(CellSource& src, const Entry& e);
  const workbook::XlsxCell* read(CellSource& src, uint32_t s, uint64_t row, uint64_t col);
  void walk_at(CellSource& src, uint32_t s, const workbook::CellRange& range, CellVisitAt visit);
  void walk_numbers(CellSource& src, uint32_t s, const workbook::CellRange& range,
                    std::vector<double>& out, CellVisitAt other);
  bool recording() const { return record_; }
  CallMemo memo;         // see CellSource::memo
  RangeIndexes indexes;  // see CellSource::range_indexes

 protected:
  // Evaluates one formula from the stack until it is done; false when a
  // cycle closed while `stop_on_cycle` was set.
  bool run_from(uint32_t root, bool stop_on_cycle);
  // After a formula's result was written (session runs watch this).
  virtual bool written(uint32_t /*formula*/) { return true; }
  // Before a formula's cell is written (session runs keep the old value);
  // a result kept as it was (see write) writes nothing.
  virtual void writing(uint32_t /*formula*/) {}
  // The reads of a finished evaluation; false stops the run.
  virtual bool finished_reads(uint32_t formula);

  std::vector<Read> scratch_;  // reads of the evaluation in progress

 private:
  void add_sheet(workbook::XlsxSheet& sheet);
  void add_arrays(uint32_t sheet);
  void compile(Formula& f);
  void compile_all();
  void evaluate(uint32_t f, CellSource& src, Value& out, bool& foreign);
  // What a finished evaluation of `f` leaves in the cell; `what` names the
  // function, name or sheet outside the workbook when `foreign` is set.
  void settle(const Formula& f, Value& out, bool& foreign, const std::string& what) const;
  // Whether the formula's cell held a value before this run.
  bool had_value(const Formula& f) const {
    if (!whole_run_) return f.had_value;
    return f.cell->numeric.has_value() || !f.cell->display.empty();
  }
  // Evaluates, on several threads, what needs nothing not final yet; the
  // formulas left pending, in order.
  std::vector<uint32_t> run_ahead();
  // kWaiting: it read an earlier formula not final yet.
  enum class Ahead : uint8_t { kDone, kGivenUp, kWaiting };
  Ahead evaluate_ahead(uint32_t f);
  // Whether a compiled formula reads more cells than a block of ordinary
  // ones (its rectangles clipped to the cells of their sheets).
  bool heavy(const Formula& f) const;
  // Calls each(sheet, rectangle) for the rectangles of a compiled formula's
  // references, a sheet span's once per sheet, until it returns false.
  template <class Each>
  void each_rectangle(const Formula& f, Each&& each) const;
  void write(Formula& f, const Value& v, bool foreign);
  void write_error(Formula& f, std::string_view message);
  // The formula's entry takes the number its cell now holds.
  void mirror(const Formula& f);
  void note(uint32_t sheet, const workbook::CellRange& rect) {
    if (!record_) return;
    // A cell inside a rectangle the evaluation read already adds nothing (a
    // criteria function reads the cells of its ranges that match one by
    // one): the reads stay as few as the rectangles.
    const bool single = rect.first == rect.last;
    if (single) {
      for (size_t k = 0; k < recent_count_; ++k) {
        const Read& r = recent_[k];
        if (r.sheet == sheet && rect.first.row >= r.rect.first.row &&
            rect.first.row <= r.rect.last.row && rect.first.col >= r.rect.first.col &&
            rect.first.col <= r.rect.last.col) {
          return;
        }
      }
    }
    scratch_.push_back(Read{sheet, rect});
    if (!single) {
      recent_[recent_next_] = Read{sheet, rect};
      recent_next_ = (recent_next_ + 1) % kRecentRects;
      recent_count_ = std::min(recent_count_ + 1, kRecentRects);
    }
  }
  // The last rectangles noted in the evaluation in progress.
  static constexpr size_t kRecentRects = 4;
  Read recent_[kRecentRects];
  size_t recent_count_ = 0, recent_next_ = 0;

  bool record_ = false;
  bool compile_ahead_ = false;  // the formulas are compiled by run_ahead
  std::vector<uint8_t> heavy_;  // per formula, once known: heavy()
  // Every formula cell shows what the last run wrote (a kept engine's
  // rerun): a number equal to the one the cell holds keeps its display.
  bool shown_ = false;
  // A whole recalculation writes each formula once, after its last reading
  // of what the cell held: that is read then, not in a pass over every cell.
  bool whole_run_ = false;
  CompileContext context_;
  ProgramCache cache_;
  std::vector<uint32_t> missing_;
  std::vector<uint32_t> stack_;
  bool in_walk_ = false;
  friend class Source;
};

}  // namespace tavro::calc::detail
