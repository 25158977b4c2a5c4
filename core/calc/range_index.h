// The cells of a range that criteria and lookups read again and again, read
// once per recalculation and kept sorted and grouped: the numbers by value,
// the other cells by what they hold (equal cells in one group, the texts also
// by their folded form). A criterion is then tried once per distinct cell and
// once per run of numbers on either side of its value, and a key is found by
// a search instead of a walk. Answers are those of the walk: the tests are
// the functions' own, asked of one cell of each group, and whatever sums or
// picks cells afterwards visits the matching ones in row order.
//
// A range is indexed only once a second call asks for it, and only when
// every cell of it is final; a call answered from an index reads the whole
// range, as the reads a session keeps say. The indexes are dropped at the
// start and end of every recalculation and of a session's batch, before any
// cell changes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/calc/engine.h"
#include "core/calc/matching.h"

namespace tavro::calc::detail {

// How a criterion tests a cell, and what the index may assume of it.
struct CellTest {
  FunctionRef<bool(const CellView&)> matches;
  // On number cells the test depends only on whether the number is below,
  // equal to (approx_equal) or above this value.
  double pivot = 0;
  // When set, a text cell passes only if its folded text is this one.
  const std::string* equal_text = nullptr;
};

class RangeIndex {
 public:
  struct Item {
    uint32_t pos;  // row-major position inside the rectangle
    CellView cell;
  };

  // The present cells of `a` through `ev`'s cells; null when a cell is not
  // final yet (the cells' pending flag then says so) or the rectangle is
  // too large for positions.
  static std::shared_ptr<const RangeIndex> build(Evaluator& ev, const Area& a);

  uint64_t size() const { return rows_ * cols_; }
  uint64_t present() const { return items_.size(); }
  const std::vector<Item>& items() const { return items_; }
  // The item at a position, or none where the cell is absent. `hint`: the
  // item it likely is (ranges of one table hold their cells alike).
  std::optional<uint32_t> item_at(uint64_t pos, size_t hint = SIZE_MAX) const {
    if (hint < items_.size() && items_[hint].pos == pos) return static_cast<uint32_t>(hint);
    if (!slot_.empty()) {
      if (pos >= slot_.size() || slot_[pos] == 0) return std::nullopt;
      return static_cast<uint32_t>(slot_[pos] - 1);
    }
    return search(pos);
  }
  // The cell at a position (empty where absent).
  CellView at(uint64_t pos, size_t hint = SIZE_MAX) const {
    const auto i = item_at(pos, hint);
    return i ? items_[*i].cell : CellView{};
  }

  // Every cell by position when each present one holds a finite number
  // (an absent one 0, as arithmetic reads it); null otherwise.
  const std::vector<double>* numbers() const { return dense_.empty() ? nullptr : &dense_; }

  // Per position 1 where the cell equals `text` as a comparison of values
  // makes it (texts by collation without letter case, an absent cell as
  // ""), else 0; each distinct text is compared once. False where a cell
  // holds an error, which the comparison would give instead.
  bool equal_text_marks(std::string_view text, std::vector<double>& out) const;

  // Whether the other index has its present cells at the same positions
  // (the columns of one table): item k is then the same row in both.
  bool same_positions(const RangeIndex& other) const;

  // The cells that pass: their number, or a mark per item (1: passes).
  uint64_t count(const CellTest& test) const;
  void mark(const CellTest& test, std::vector<uint8_t>& passes) const;
  // The items that pass in row order, when at most `most` do: a criterion
  // that picks a few rows of a long table costs as many steps as it picks.
  // False, with `out` of no use, when more pass.
  bool passing(const CellTest& test, size_t most, std::vector<uint32_t>& out) const;

  // Another range's numbers at this index's positions, as running sums in
  // the order of this index's sorted numbers and per group, so that a sum
  // over the cells passing a criterion takes a few steps. Made only where
  // any order of adding them gives the sum the row order gives, bit for bit.
  struct SortedSums {
    std::vector<double> prefix;    // one more than the sorted numbers
    std::vector<uint32_t> counts;  // numbers among them, running
    std::vector<double> group_sum;
    std::vector<uint32_t> group_count;
  };
  // Null where a sum cell at one of this index's positions holds an error,
  // or where the numbers there are not exact in every order: every one of
  // them an integer multiple of one power of two 2^-s, with the sum of
  // their magnitudes below 2^(53-s), makes every partial sum exact.
  // `sums` is a range of this one's shape.
  std::shared_ptr<const SortedSums> sorted_sums(const RangeIndex& sums) const;
  // The sum and count of the numbers at the passing cells.
  void total(const CellTest& test, const SortedSums& sums, double& s, uint64_t& n) const;

  // Whether find() answers for this key and search (not for wildcards nor
  // truth values, whose few cells the walk serves).
  static bool serves(const Needle& key) {
    return !key.wild && (key.kind == ValueKind::kNumber || key.kind == ValueKind::kText);
  }
  // Whether find_equal and find_nearest answer for this key: numbers and
  // texts, wildcards included (truth values' few cells the walk serves).
  static bool finds(const Needle& key) {
    return key.kind == ValueKind::kNumber || key.kind == ValueKind::kText;
  }
  // The first (or with `last`, the last) position equal to the key; a key
  // with wildcards tries each distinct text once.
  std::optional<uint64_t> find_equal(const Needle& key, bool last) const;
  // An equal cell as find_equal finds it, else the first (last) of the cells
  // holding the greatest value below the key (with `larger`, the least value
  // above it), among the cells of the key's kind.
  std::optional<uint64_t> find_nearest(const Needle& key, bool larger, bool last) const;
  // The sorted search as the walk makes it over the cells in order: the
  // last of the first run of cells equal to the key, else the last cell
  // before the first one past it (above the key, or for a descending list
  // below it); cells of another kind are passed over.
  std::optional<uint64_t> find_sorted(const Needle& key, bool descending) const;

 private:
  // Cells of one kind (numbers; texts by folded text) sorted by value and
  // then row order, with the least item of every prefix and suffix and the
  // kind's items in row order.
  struct Sorted {
    std::vector<uint32_t> order;  // item indices
    std::vector<uint32_t> prefix_min, suffix_min;
    std::vector<uint32_t> rows;  // item indices in row order
    std::vector<uint32_t> rank;  // per item of the kind: its place in rows
  };
  // The items of `s` ordered below, equal to and above a value: [0, lo),
  // [lo, hi), [hi, n) of s.order.
  template <class Order>
  static std::pair<size_t, size_t> bounds(const Sorted& s, Order&& order);
  template <class Order>
  std::optional<uint64_t> sorted_search(const Sorted& s, Order&& order, bool descending) const;
  // Calls block(lo, hi) for each run of numbers_.order that passes and
  // group(g) for each group that passes.
  template <class Block, class Group>
  void select(const CellTest& test, Block&& block, Group&& group) const;
  void finish();
  std::optional<uint32_t> search(uint64_t pos) const;

  uint64_t rows_ = 0, cols_ = 0;
  std::vector<Item> items_;
  std::vector<int32_t> slot_;  // per position: item + 1, or 0; empty where too sparse
  std::vector<double> dense_;  // see numbers()
  Sorted numbers_;
  Sorted texts_;
  std::vector<std::string> folded_;  // per item: folded text of a text cell
  // Groups of equal cells other than numbers: members in row order.
  std::vector<uint32_t> group_begin_;  // into members_, one more than groups
  std::vector<uint32_t> members_;
  std::unordered_map<std::string, std::vector<uint32_t>> groups_by_text_;  // folded -> groups
  std::vector<uint32_t> text_groups_, other_groups_;
};

// The indexes of one recalculation, shared by the threads evaluating it.
// A rectangle of a sheet as a hash key.
struct AreaKey {
  uint32_t sheet;
  uint64_t r0, c0, r1, c1;
  bool operator==(const AreaKey&) const = default;
};
struct AreaKeyHash {
  size_t operator()(const AreaKey& k) const {
    uint64_t x = (k.r0 * 0x9E3779B97F4A7C15ull) ^ (k.c0 + k.sheet * 0x632BE59BD9B4E019ull) ^
                 (k.r1 * 0xC2B2AE3D27D4EB4Full) ^ (k.c1 * 0x165667B19E3779F9ull);
    return static_cast<size_t>(x ^ (x >> 31));
  }
};

class RangeIndexes {
 public:
  // The index of `a`, made on the second request for it; null to walk.
  std::shared_ptr<const RangeIndex> get(Evaluator& ev, const Area& a);
  // The running sums of `sums` (whose index is `sum_cells`) in the order of
  // `criteria` (indexed by `by`), made once per pair; null where not exact.
  std::shared_ptr<const RangeIndex::SortedSums> sorted_sums(const Area& criteria,
                                                            const RangeIndex& by, const Area& sums,
                                                            const RangeIndex& sum_cells);
  // a.same_positions(b) for two indexes this holds, asked once per pair:
  // every call over the same columns of a table asks it again.
  bool same_positions(const RangeIndex& a, const RangeIndex& b);
  void clear();

  // Smaller ranges are walked.
  static constexpr uint64_t kMinCells = CellSource::kMemoMinCells;

 private:
  using Key = AreaKey;
  using KeyHash = AreaKeyHash;
  struct Slot {
    uint32_t requests = 0;
    bool never = false;  // too large to index
    std::shared_ptr<const RangeIndex> index;
  };
  struct PairKey {
    Key criteria, sums;
    bool operator==(const PairKey&) const = default;
  };
  struct PairKeyHash {
    size_t operator()(const PairKey& k) const {
      return KeyHash{}(k.criteria) * 31 ^ KeyHash {}(k.sums);
    }
  };
  struct SumsSlot {
    bool made = false;  // `sums` null when not exact
    std::shared_ptr<const RangeIndex::SortedSums> sums;
  };
  std::mutex lock_;
  std::unordered_map<Key, Slot, KeyHash> slots_;
  std::unordered_map<PairKey, SumsSlot, PairKeyHash> sums_;
  // Keyed by the indexes' addresses, which stay theirs while slots_ holds
  // them; cleared with them.
  struct SameKeyHash {
    size_t operator()(const std::pair<const RangeIndex*, const RangeIndex*>& k) const {
      return std::hash<const void*>{}(k.first) * 31 ^ std::hash<const void*>{}(k.second);
    }
  };
  std::unordered_map<std::pair<const RangeIndex*, const RangeIndex*>, bool, SameKeyHash> same_;
};

// The index of an area argument of a call, or null to walk it.
inline std::shared_ptr<const RangeIndex> range_index(Evaluator& ev, const Area& a) {
  RangeIndexes* indexes = ev.cells().range_indexes();
  if (!indexes || a.rect.cell_count() < RangeIndexes::kMinCells) return nullptr;
  return indexes->get(ev, a);
}

}  // namespace tavro::calc::detail
