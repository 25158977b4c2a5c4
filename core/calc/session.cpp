// Calculation sessions: the recalculation engine kept alive between batches.
//
// After a full recalculation every formula knows the cells and rectangles it
// read. A batch's edits name the cells they touched; the formulas that read
// one are evaluated again in dependency order, and a formula whose value did
// not change stops the spread. The result is the one a full recalculation
// gives because a formula's value depends only on the cells it reads. Where
// that argument does not hold (a formula reads a cell it did not read before,
// a cycle, a formula written or removed, sheets or names changed) the
// session recalculates everything instead.
#include "core/calc/calc.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <algorithm>

#include "core/calc/batch_apply.h"
#include "core/calc/recalc_engine.h"
#include "core/util/parallel.h"

namespace tavro::calc {

using workbook::XlsxCell;
using workbook::XlsxWorkbook;

namespace detail {

namespace {

// The same number, or none alike (a text result's mark included).
bool same_number(const workbook::OptionalNumber& a, const workbook::OptionalNumber& b) {
  if (a.has_value() != b.has_value() || a.is_text() != b.is_text()) return false;
  if (!a) return true;
  const double x = *a, y = *b;
  return std::memcmp(&x, &y, sizeof(double)) == 0;
}

bool covers(const Read& outer, const Read& inner) {
  return outer.sheet == inner.sheet && inner.rect.first.row >= outer.rect.first.row &&
         inner.rect.last.row <= outer.rect.last.row &&
         inner.rect.first.col >= outer.rect.first.col && inner.rect.last.col <= outer.rect.last.col;
}

struct Touch {
  uint32_t sheet;
  std::string key;
  CellEdit edit;
};

class Collector final : public BatchObserver {
 public:
  std::vector<Touch> touches;
  bool structural = false;
  void cell(uint64_t sheet, std::string_view key, CellEdit edit) override {
    touches.push_back(Touch{static_cast<uint32_t>(sheet), std::string(key), edit});
  }
  void structure() override { structural = true; }
};

// A session run gives up past this many evaluations per formula: in a
// workbook without cycles each one is evaluated at most a few times.
constexpr uint64_t kMaxEvaluationsPerFormula = 8;
// Formulas a thread looks up in the reverse index at a time.
constexpr size_t kFormulasPerBlock = 4096;
// A table of each formula's readers holds at most this many per formula.
constexpr uint64_t kMaxReadersPerFormula = 8;

class IncrementalEngine final : public Engine {
 public:
  IncrementalEngine() : Engine(true) {}

  ReverseIndex index;
  uint64_t evaluated = 0;

  // Re-evaluates what the touched cells reach; false when the session must
  // recalculate everything (the cells written so far are restored).
  bool update(const std::vector<Touch>& touches) {
    incremental_ = true;
    ++epoch_;
    undo_.clear();
    indexes.clear();  // made for the cells before the edits
    evaluated = 0;
    const bool ok = spread(touches);
    indexes.clear();
    incremental_ = false;
    if (!ok) {
      for (size_t i = undo_.size(); i-- > 0;) {
        Undo& u = undo_[i];
        u.cell->numeric = u.numeric;
        u.cell->display = std::move(u.display);
        u.cell->style = std::move(u.style);
      }
    }
    undo_.clear();
    return ok;
  }

  // Every formula evaluated again, once each: none of them is on a cycle
  // (a session that met one rebuilds instead). The formulas no formula read
  // in the last evaluation wait until the chains they read are done, and
  // then take every thread.
  void recalculate() {
    if (unread_.size() != formulas.size()) index_readers();
    rerun_all(&unread_);
    evaluated = formulas.size();
  }

  // Per formula, the formulas that read its cell, from the reverse index
  // (built with it, which no edit changes): an edit that changes a formula's
  // value then finds them in one row of a table read in formula order,
  // not through the index's hashed tables. Kept only while the rows hold
  // not many more readers than there are formulas (a column of formulas that
  // each of many formulas reads as a whole would hold each reader per cell).
  void index_readers() {
    const size_t n = formulas.size();
    unread_.assign(n, 0);
    readers_at_.clear();
    readers_.clear();
    const size_t blocks = (n + kFormulasPerBlock - 1) / kFormulasPerBlock;
    const uint64_t most = kMaxReadersPerFormula * n + 65536;
    std::vector<std::vector<uint32_t>> lists(blocks);
    std::vector<uint32_t> counts(n, 0);
    std::atomic<uint64_t> total{0};  // readers kept by the blocks done
    std::atomic<bool> over{false};   // more than `most`: only unread_ is made
    parallel::for_blocks(n, kFormulasPerBlock, [&](size_t lo, size_t hi) {
      std::vector<uint32_t>& mine = lists[lo / kFormulasPerBlock];
      for (size_t fi = lo; fi < hi; ++fi) {
        const Formula& f = formulas[fi];
        // An array formula's other cells are read under their own keys.
        if (f.array >= 0 || f.odd_key) continue;
        if (over.load(std::memory_order_relaxed)) {
          unread_[fi] = index.read_at(f.sheet, f.row, f.col) ? 0 : 1;
          continue;
        }
        const size_t before = mine.size();
        index.dependents(f.sheet, f.row, f.col, [&](uint32_t d) { mine.push_back(d); });
        counts[fi] = static_cast<uint32_t>(mine.size() - before);
        unread_[fi] = counts[fi] == 0 ? 1 : 0;
        if (total.load(std::memory_order_relaxed) + mine.size() > most) {
          over = true;
          mine = {};
        }
      }
      total += mine.size();
    });
    if (over) return;  // the index serves instead
    readers_at_.resize(n + 1);
    readers_at_[0] = 0;
    for (size_t fi = 0; fi < n; ++fi) readers_at_[fi + 1] = readers_at_[fi] + counts[fi];
    readers_.reserve(total);
    for (const auto& l : lists) readers_.insert(readers_.end(), l.begin(), l.end());
  }

 protected:
  void writing(uint32_t fi) override {
    if (!incremental_) return;
    // The old display moves to the undo record: every write shows its
    // result anew, so the cell need not keep it.
    XlsxCell& c = *formulas[fi].cell;
    undo_.push_back(Undo{&c, c.numeric, std::move(c.display), c.style});
    c.display.clear();
  }

  bool written(uint32_t fi) override {
    ++evaluated;
    if (!incremental_) return true;
    if (evaluated > kMaxEvaluationsPerFormula * formulas.size() + 64) return false;
    const Formula& f = formulas[fi];
    // Nothing written: the cell keeps its value, which nothing need see.
    if (undo_.empty() || undo_.back().cell != f.cell) return true;
    const Undo& u = undo_.back();
    // An array formula writes more cells than the one kept: everything is
    // recalculated.
    if (f.array >= 0) return false;
    if (same_number(u.numeric, f.cell->numeric) && u.display == f.cell->display) return true;
    // Readers of a key that is no reference are not indexed.
    if (f.odd_key) return false;
    if (readers_at_.size() == formulas.size() + 1) {
      for (uint64_t k = readers_at_[fi]; k < readers_at_[fi + 1]; ++k) make_pending(readers_[k]);
    } else {
      index.dependents(f.sheet, f.row, f.col, [&](uint32_t d) { make_pending(d); });
    }
    return true;
  }

  bool finished_reads(uint32_t fi) override {
    if (!incremental_) return Engine::finished_reads(fi);
    const Formula& f = formulas[fi];
    const Read* old = reads.data() + f.reads_begin;
    if (scratch_.size() == f.reads_count && std::equal(scratch_.begin(), scratch_.end(), old)) {
      return true;
    }
    // Fewer or narrower reads need no new index entries; anything else
    // might close a cycle the index does not know of.
    if (static_cast<uint64_t>(scratch_.size()) * f.reads_count > 65536) return false;
    for (const Read& r : scratch_) {
      bool found = false;
      for (uint32_t k = 0; k < f.reads_count && !found; ++k) found = covers(old[k], r);
      if (!found) return false;
    }
    return true;
  }

 private:
  struct Undo {
    XlsxCell* cell;
    workbook::OptionalNumber numeric;
    workbook::CellText display;  // moved out of the cell, not copied
    workbook::XlsxStyleRef style;
  };

  void make_pending(uint32_t d) {
    Formula& g = formulas[d];
    if (states[d] != State::kDone) return;
    if (g.stamp != epoch_) {
      g.stamp = epoch_;
      // Only a formula that may meet something outside the library asks
      // what its cell held: the others need not reach the cell here.
      g.had_value = (!g.program || g.program->may_be_foreign()) &&
                    (g.cell->numeric.has_value() || !g.cell->display.empty());
    }
    states[d] = State::kPending;
    heap_.push_back(d);
    std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
  }

  // The formulas an edit reaches lie far apart in memory, each its own
  // cache misses, one after the other. Before a formula runs, the cells it
  // read last time are fetched at once (their entries were fetched a step
  // before); the entries of the next one are looked up and fetched, and the
  // record of the one after that.
  void fetch_ahead(uint32_t now) const {
    fetch_reads(formulas[now], true);
    if (heap_.empty()) return;
    if (heap_.size() > 1) {
      const uint32_t after = heap_.size() > 2 ? std::min(heap_[1], heap_[2]) : heap_[1];
      __builtin_prefetch(&formulas[after]);
    }
    const Formula& f = formulas[heap_[0]];
    __builtin_prefetch(f.cell);
    if (f.entry != kNoEntry) __builtin_prefetch(&sheets[f.sheet].entries[f.entry]);
    fetch_reads(f, false);
  }
  bool spread(const std::vector<Touch>& touches) {
    struct At {
      uint32_t sheet;
      uint64_t row, col;
    };
    std::vector<At> changed;
    std::vector<uint32_t> seeds;
    for (const Touch& t : touches) {
      if (t.sheet >= sheets.size()) return false;
      SheetState& st = sheets[t.sheet];
      auto c = canonical_coords(t.key);
      if (!c || !entry_coordinates(*c)) return false;
      auto it = st.sheet->cells.find(t.key);
      XlsxCell* cell = it == st.sheet->cells.end() ? nullptr : &it->second;
      const int64_t i = st.index.find(st.entries, c->row, c->col);
      const int32_t fi = i >= 0 ? st.entries[static_cast<size_t>(i)].formula : -1;
      if (t.edit == CellEdit::kMoved) {
        if (i < 0) return false;
        st.entries[static_cast<size_t>(i)].cell = cell;
        st.entries[static_cast<size_t>(i)].note_literal();
        if (fi >= 0 && cell) {
          // A formula cell written over in this batch: everything is recalculated.
          Formula& f = formulas[static_cast<size_t>(fi)];
          // A cell of an array formula's range moved: everything is recalculated.
          if (!cell->formula || f.array >= 0) return false;
          f.cell = cell;
        }
        continue;
      }
      if (fi >= 0) {
        // Only a style merged into a formula cell keeps its formula.
        if (t.edit != CellEdit::kStyle || !cell) return false;
        st.entries[static_cast<size_t>(i)].cell = cell;
        if (formulas[static_cast<size_t>(fi)].array < 0)
          st.entries[static_cast<size_t>(i)].note_literal();
        formulas[static_cast<size_t>(fi)].cell = cell;
        seeds.push_back(static_cast<uint32_t>(fi));
        continue;
      }
      if (cell && raw_is_formula(cell->raw)) return false;
      if (cell) prime_cell(*cell);
      if (i >= 0) {
        st.entries[static_cast<size_t>(i)].cell = cell;
        st.entries[static_cast<size_t>(i)].note_literal();
      } else if (cell) {
        st.entries.push_back(Entry{static_cast<uint32_t>(c->row), static_cast<uint32_t>(c->col),
                                   cell, -1, Literal::kOther, 0});
        st.entries.back().note_literal();
        st.index.insert(st.entries, static_cast<uint32_t>(st.entries.size() - 1));
      }
      changed.push_back(At{t.sheet, c->row, c->col});
    }
    for (const At& a : changed) {
      index.dependents(a.sheet, a.row, a.col, [&](uint32_t d) { make_pending(d); });
    }
    for (uint32_t s : seeds) make_pending(s);
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
      const uint32_t g = heap_.back();
      heap_.pop_back();
      if (states[g] != State::kPending) continue;
      fetch_ahead(g);
      if (!run_from(g, true)) {
        heap_.clear();
        return false;
      }
    }
    return true;
  }

  bool incremental_ = false;
  std::vector<uint8_t> unread_;  // per formula: no formula read it
  // The readers of formula f: readers_[readers_at_[f] .. readers_at_[f + 1]);
  // none made when readers_at_ is empty.
  std::vector<uint64_t> readers_at_;
  std::vector<uint32_t> readers_;
  uint32_t epoch_ = 0;
  std::vector<Undo> undo_;
  // The pending formulas, least first (a heap by std::greater).
  std::vector<uint32_t> heap_;
};

}  // namespace

class Session {
 public:
  explicit Session(XlsxWorkbook& workbook) : wb_(workbook) { rebuild(); }

  Result<XlsxBatchStats> execute(const std::vector<XlsxBatchCommand>& commands) {
    const auto start = std::chrono::steady_clock::now();
    Collector seen;
    auto applied = apply_batch_commands(wb_, commands, &seen);
    if (!applied) {
      // The edits so far stay, uncalculated, as the one-shot batch leaves them.
      stale_ = true;
      return fail(applied.error());
    }
    if (stale_ || seen.structural || engine_->cycle_seen || !engine_->update(seen.touches)) {
      rebuild();
    } else {
      last_ = XlsxCalcSession::RunInfo{false, engine_->evaluated};
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    XlsxBatchStats stats;
    stats.applied_ops = commands.size();
    stats.mutated_cells = *applied;
    stats.sheets_total = wb_.sheets.size();
    stats.elapsed_micros = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
    return stats;
  }

  void recalculate_all() {
    if (stale_ || engine_->cycle_seen) {
      rebuild();
      return;
    }
    engine_->recalculate();
    last_ = XlsxCalcSession::RunInfo{true, engine_->evaluated};
  }

  XlsxCalcSession::RunInfo last_run() const { return last_; }

 private:
  void rebuild() {
    engine_.reset();
    engine_ = std::make_unique<IncrementalEngine>();
    engine_->build_workbook(wb_);
    engine_->run_all();
    engine_->indexes.clear();  // views of cells the next batch may change
    engine_->memo.clear();     // results of cells the next batch may change
    engine_->index.build(engine_->formulas, engine_->reads);
    engine_->index_readers();
    last_ = XlsxCalcSession::RunInfo{true, engine_->evaluated};
    stale_ = false;
  }

  XlsxWorkbook& wb_;
  std::unique_ptr<IncrementalEngine> engine_;
  bool stale_ = false;
  XlsxCalcSession::RunInfo last_;
};

}  // namespace detail

XlsxCalcSession::XlsxCalcSession(XlsxWorkbook& workbook)
    : impl_(std::make_unique<detail::Session>(workbook)) {}
XlsxCalcSession::~XlsxCalcSession() = default;

Result<XlsxBatchStats> XlsxCalcSession::execute(const std::vector<XlsxBatchCommand>& commands) {
  return impl_->execute(commands);
}

void XlsxCalcSession::recalculate_all() { impl_->recalculate_all(); }

XlsxCalcSession::RunInfo XlsxCalcSession::last_run() const { return impl_->last_run(); }

}  // namespace tavro::calc
