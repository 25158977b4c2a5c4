/*
 * Builds and queries sorted, grouped snapshots of a range's cells, so that criteria and lookups
 * test one representative per run or group instead of walking the range. RangeIndex::build
 * collects the cells and finish() derives every other structure from them; after that the index is
 * only read. Criteria queries go through select(), lookups through bounds() over the sorted
 * orders, and both work in item indices that become positions only in the result. RangeIndexes
 * caches the indexes, running sums and position comparisons behind one mutex, doing the expensive
 * work with the mutex released.
 */
#include "core/calc/range_index.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/calc/cell_list.h"

namespace tavro::calc::detail {

namespace {

// How a number orders against a value, approx_equal counting as equal: a
// run of equal numbers is contiguous among the sorted ones.
int order_number(double x, double key) {
  // The tolerance is tested before <, so a number a hair below the key still lands in the equal
  // run and not in the run below it.
  if (approx_equal(x, key)) return 0;
  return x < key ? -1 : 1;
}

// Texts order as the walk orders them (compare_texts: by collation, letter
// case ignored), so that an approximate search finds what the walk finds.
int order_text(const std::string& d, const std::string& key) {
  const int c = compare_texts(d, key);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The key of a group: the cell exactly as held, so that any test of one
// member is the test of every other.
void group_key(const CellView& c, std::string& key) {
  // The kind, code and number bytes have a fixed length and the text comes last, so two different
  // cells cannot run together into the same key.
  key.clear();
  key += static_cast<char>(c.kind);
  key += static_cast<char>(c.code);
  const uint64_t bits = std::bit_cast<uint64_t>(c.number);
  key.append(reinterpret_cast<const char*>(&bits), sizeof bits);
  key.append(c.text);
}

// Positions are kept as 32 bits, and a slot per position only where the
// cells fill enough of the rectangle.
constexpr uint64_t kMaxPositions = UINT32_MAX;
constexpr uint64_t kMaxSlots = uint64_t{1} << 24;
constexpr uint64_t kSlotsPerItem = 8;

}  // namespace

// Returns null for a rectangle with too many positions, for a cell still pending after the walk,
// and for a NaN among the numbers. The items keep the order in which the walk delivers them;
// search() and the row-order rules elsewhere need that to be ascending position.
std::shared_ptr<const RangeIndex> RangeIndex::build(Evaluator& ev, const Area& a) {
  auto index = std::make_shared<RangeIndex>();
  index->rows_ = a.rect.last.row - a.rect.first.row + 1;
  index->cols_ = a.rect.last.col - a.rect.first.col + 1;
  // Dividing avoids the overflow that rows_ * cols_ could meet. Once this passes, size() is at
  // most UINT32_MAX and the cast of pos below loses nothing.
  if (index->rows_ > kMaxPositions / index->cols_) return nullptr;
  bool odd = false;
  Grid(a).walk(ev, [&](uint64_t pos, const CellView& c) {
    // NaN is neither below nor above any number, so std::sort and the partition searches would
    // have no consistent order to work with.
    if (c.kind == ValueKind::kNumber && std::isnan(c.number)) odd = true;
    index->items_.push_back(Item{static_cast<uint32_t>(pos), c});
  });
  // The flag is read after the walk, since reading the cells is what may set it; an index over
  // unfinished values would go on serving them.
  if (ev.cells().pending || odd) return nullptr;
  index->finish();
  return index;
}

// Needs items_ complete and in row order. The steps depend on each other: folded_ must be filled
// before the texts are sorted, and slot_ decided before dense_, which is made only where slot_ is.
void RangeIndex::finish() {
  const size_t n = items_.size();
  // For example, 100 items in 10,000 positions allow 8 * 100 + 1024 = 1,824 slots, so there is no
  // table and item_at() falls back to the binary search; 1,200 items allow 10,624 and the table is
  // made.
  if (size() <= kMaxSlots && size() <= kSlotsPerItem * n + 1024) {
    slot_.assign(size(), 0);
    // Stored as item + 1, so that 0 can mean an absent cell; item_at() takes the 1 off again.
    for (size_t i = 0; i < n; ++i) slot_[items_[i].pos] = static_cast<int32_t>(i + 1);
  }
  folded_.resize(n);
  std::vector<uint32_t> group_of(n, UINT32_MAX);
  std::unordered_map<std::string, uint32_t> groups;
  std::vector<uint32_t> group_size;
  std::string key;
  for (size_t i = 0; i < n; ++i) {
    const CellView& c = items_[i].cell;
    const uint32_t item = static_cast<uint32_t>(i);
    if (c.kind == ValueKind::kNumber) {
      numbers_.order.push_back(item);
      // Numbers join no group: their group_of stays UINT32_MAX, which the member pass below skips.
      // They are selected by runs of numbers_.order instead.
      continue;
    }
    if (c.kind == ValueKind::kText) {
      folded_[i] = folded(c.text);
      texts_.order.push_back(item);
    }
    group_key(c, key);
    // A new key gets the next group number, a known one gives back its own, so groups are numbered
    // by first appearance.
    auto [it, fresh] = groups.try_emplace(key, static_cast<uint32_t>(group_size.size()));
    if (fresh) {
      group_size.push_back(0);
      if (c.kind == ValueKind::kText) {
        // Texts that differ only in letter case form separate groups, because the raw cell is the
        // key, but they are listed under one folded text.
        groups_by_text_[folded_[i]].push_back(it->second);
      } else {
        other_groups_.push_back(it->second);
      }
    }
    group_of[i] = it->second;
    ++group_size[it->second];
  }
  // Group g owns members_[group_begin_[g]] up to, not including, group_begin_[g + 1]. Sizes 2, 1
  // and 3 give the begins 0, 2, 3, 6.
  group_begin_.assign(group_size.size() + 1, 0);
  for (size_t g = 0; g < group_size.size(); ++g)
    group_begin_[g + 1] = group_begin_[g] + group_size[g];
  members_.resize(group_begin_.back());
  // One write cursor per group, starting at the group's begin. Visiting items in ascending order
  // leaves each group's members in row order, which find_equal relies on when it takes the first
  // or last member.
  std::vector<uint32_t> fill(group_begin_.begin(), group_begin_.end() - 1);
  for (size_t i = 0; i < n; ++i) {
    if (group_of[i] != UINT32_MAX) members_[fill[group_of[i]]++] = static_cast<uint32_t>(i);
  }
  // This order is that of the hash map, so nothing that reads text_groups_ may depend on it;
  // passing() sorts its result for that reason.
  for (const auto& [text, list] : groups_by_text_)
    text_groups_.insert(text_groups_.end(), list.begin(), list.end());

  // Sorted by value, then by row order (the order the walk meets them).
  auto finish_sorted = [&](Sorted& s, auto&& less) {
    // The copy must be taken before the sort below, while order still lists the items as they were
    // met.
    s.rows = s.order;  // items are in row order
    std::sort(s.order.begin(), s.order.end(), [&](uint32_t x, uint32_t y) {
      if (less(x, y)) return true;
      if (less(y, x)) return false;
      return x < y;
    });
    const size_t m = s.order.size();
    // prefix_min[k] is the least item in order[0..k] and suffix_min[k] the least in order[k..m).
    // They tell sorted_search() in one step which cell below or above a key comes first in the
    // range.
    s.prefix_min.resize(m);
    s.suffix_min.resize(m);
    for (size_t k = 0; k < m; ++k)
      s.prefix_min[k] = k == 0 ? s.order[0] : std::min(s.prefix_min[k - 1], s.order[k]);
    for (size_t k = m; k-- > 0;)
      s.suffix_min[k] = k + 1 == m ? s.order[k] : std::min(s.suffix_min[k + 1], s.order[k]);
    // Sized for all items so that it can be indexed by item directly; only the entries of this
    // kind's items mean anything.
    s.rank.assign(n, 0);
    for (size_t k = 0; k < m; ++k) s.rank[s.rows[k]] = static_cast<uint32_t>(k);
  };
  finish_sorted(numbers_, [&](uint32_t x, uint32_t y) {
    return items_[x].cell.number < items_[y].cell.number;
  });
  finish_sorted(texts_,
                [&](uint32_t x, uint32_t y) { return order_text(folded_[x], folded_[y]) < 0; });
  // One text, truth value, error or infinity is enough to leave dense_ empty, and numbers() then
  // returns null.
  const bool finite_numbers = std::all_of(items_.begin(), items_.end(), [](const Item& item) {
    return item.cell.kind == ValueKind::kNumber && std::isfinite(item.cell.number);
  });
  if (finite_numbers && !slot_.empty()) {
    dense_.assign(size(), 0.0);
    for (const Item& item : items_) dense_[item.pos] = item.cell.number;
  }
}

// Both item lists ascend by position, so comparing them pairwise is enough; the contents of the
// cells play no part.
bool RangeIndex::same_positions(const RangeIndex& other) const {
  if (this == &other) return true;
  if (size() != other.size() || items_.size() != other.items_.size()) return false;
  for (size_t k = 0; k < items_.size(); ++k) {
    if (items_[k].pos != other.items_[k].pos) return false;
  }
  return true;
}

std::optional<uint32_t> RangeIndex::search(uint64_t pos) const {
  // Binary search over the ascending positions, used by item_at() when there is no slot table.
  auto it = std::lower_bound(items_.begin(), items_.end(), pos,
                             [](const Item& item, uint64_t p) { return item.pos < p; });
  if (it == items_.end() || it->pos != pos) return std::nullopt;
  return static_cast<uint32_t>(it - items_.begin());
}

template <class Order>
std::pair<size_t, size_t> RangeIndex::bounds(const Sorted& s, Order&& order) {
  // The order callback must never decrease along s.order, or the two searches mean nothing. For
  // the values 1, 3, 3, 7 the key 3 gives lo = 1 and hi = 3, while 5 gives lo = hi = 3: an empty
  // equal run at the place where the key would stand.
  auto lo = std::partition_point(s.order.begin(), s.order.end(),
                                 [&](uint32_t i) { return order(i) < 0; });
  auto hi = std::partition_point(lo, s.order.end(), [&](uint32_t i) { return order(i) <= 0; });
  return {static_cast<size_t>(lo - s.order.begin()), static_cast<size_t>(hi - s.order.begin())};
}

template <class Block, class Group>
void RangeIndex::select(const CellTest& test, Block&& block, Group&& group) const {
  // Numbers: below, equal to and above the pivot, each asked once.
  const auto& order = numbers_.order;
  // The size checks below keep empty runs from being asked. With the numbers 1, 3, 3, 7 and a test
  // for more than 3, the pivot 3 gives lo = 1 and hi = 3; the first two runs fail and only
  // block(3, 4) is called.
  const auto [lo, hi] =
      bounds(numbers_, [&](uint32_t i) { return order_number(items_[i].cell.number, test.pivot); });
  if (lo > 0 && test.matches(items_[order[lo - 1]].cell)) block(0, lo);
  if (hi > lo && test.matches(items_[order[lo]].cell)) block(lo, hi);
  if (order.size() > hi && test.matches(items_[order[hi]].cell)) block(hi, order.size());
  auto ask = [&](uint32_t g) {
    if (test.matches(items_[members_[group_begin_[g]]].cell)) group(g);
  };
  for (uint32_t g : other_groups_) ask(g);
  // Only groups with this folded text can pass, so one hash lookup replaces trying each text
  // group. They are still asked, since the test sees the raw text. When no group has the text, no
  // text cell passes.
  if (test.equal_text) {
    if (auto it = groups_by_text_.find(*test.equal_text); it != groups_by_text_.end()) {
      for (uint32_t g : it->second) ask(g);
    }
    return;
  }
  for (uint32_t g : text_groups_) ask(g);
}

uint64_t RangeIndex::count(const CellTest& test) const {
  uint64_t n = 0;
  // Works from run and group sizes alone, so the cost does not grow with the number of cells that
  // pass.
  select(
      test, [&](size_t lo, size_t hi) { n += hi - lo; },
      [&](uint32_t g) { n += group_begin_[g + 1] - group_begin_[g]; });
  return n;
}

void RangeIndex::mark(const CellTest& test, std::vector<uint8_t>& passes) const {
  // Indexed by item, not by position: absent cells have no mark.
  passes.assign(items_.size(), 0);
  select(
      test,
      [&](size_t lo, size_t hi) {
        for (size_t k = lo; k < hi; ++k) passes[numbers_.order[k]] = 1;
      },
      [&](uint32_t g) {
        for (uint32_t k = group_begin_[g]; k < group_begin_[g + 1]; ++k) passes[members_[k]] = 1;
      });
}

bool RangeIndex::passing(const CellTest& test, size_t most, std::vector<uint32_t>& out) const {
  out.clear();
  bool fits = true;
  auto take = [&](auto first, auto last) {
    // out never holds more than `most` items, so the subtraction cannot wrap below zero. After the
    // first run that does not fit, later ones are ignored, even those small enough to fit.
    if (!fits || static_cast<size_t>(last - first) > most - out.size()) {
      fits = false;
      return;
    }
    out.insert(out.end(), first, last);
  };
  select(
      test,
      [&](size_t lo, size_t hi) {
        take(numbers_.order.begin() + static_cast<std::ptrdiff_t>(lo),
             numbers_.order.begin() + static_cast<std::ptrdiff_t>(hi));
      },
      [&](uint32_t g) {
        take(members_.begin() + group_begin_[g], members_.begin() + group_begin_[g + 1]);
      });
  if (!fits) return false;
  // Items stand in row order; numbers nearly equal to the pivot sort by value first.
  std::sort(out.begin(), out.end());
  return true;
}

// First reads the sum cells into `at` and finds the finest binary unit they need, then proves that
// adding them in that unit stays exact, and only then builds the sums. Without that proof, the
// difference of two prefixes in total() could differ in the last bits from adding the cells in row
// order.
std::shared_ptr<const RangeIndex::SortedSums> RangeIndex::sorted_sums(
    const RangeIndex& sums) const {
  if (sums.size() != size()) return nullptr;
  // The sum cell at each item, and the least power of two its numbers are
  // whole multiples of.
  std::vector<double> at(items_.size(), 0.0);
  std::vector<uint8_t> number(items_.size(), 0);
  // Starting at 0 means whole numbers are measured in units of one, and scale below is never
  // negative.
  int low = 0;
  size_t hint = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    const auto item = sums.item_at(items_[i].pos, hint);
    if (!item) continue;
    // The next sum cell is likely the next item, so ranges filled alike are read in step without a
    // search.
    hint = *item + 1;
    const CellView& c = sums.items()[*item].cell;
    // An error refuses the sums even if no criterion would pick its cell; texts and other kinds
    // merely stay 0 and uncounted.
    if (c.kind == ValueKind::kError) return nullptr;
    if (c.kind != ValueKind::kNumber) continue;
    if (!std::isfinite(c.number)) return nullptr;
    at[i] = c.number;
    number[i] = 1;
    // Zero is a multiple of every power of two and so sets no limit on the unit.
    if (c.number == 0) continue;
    int e = 0;
    const double m = std::frexp(std::fabs(c.number), &e);
    // The mantissa as a 53-bit whole number; its trailing zeros show how much coarser the unit may
    // be. For 0.75, m is 0.75 and e is 0, bits is 3 * 2^51, and low becomes 0 - 53 + 51 = -2:
    // three quarters.
    const auto bits = static_cast<uint64_t>(std::ldexp(m, 53));
    low = std::min(low, e - 53 + std::countr_zero(bits));
  }
  // Every number times 2^scale is a whole number; their magnitudes' sum
  // must stay below 2^53 for each partial sum to be exact.
  const int scale = -low;
  if (scale > 1000) return nullptr;
  constexpr uint64_t kExact = uint64_t{1} << 53;
  uint64_t magnitude = 0;
  for (double x : at) {
    // The scaled value is whole, so the cast drops nothing. Both terms are below 2^53 when added,
    // so magnitude cannot overflow. Fractions without a short binary form use the room up fast:
    // 0.1 needs scale 55 and counts about 3.6 * 10^15, so two of them fit below 2^53 but three do
    // not.
    const double scaled = std::ldexp(std::fabs(x), scale);
    if (scaled >= static_cast<double>(kExact)) return nullptr;
    magnitude += static_cast<uint64_t>(scaled);
    if (magnitude >= kExact) return nullptr;
  }
  auto out = std::make_shared<SortedSums>();
  const size_t m = numbers_.order.size();
  // Entry k covers the first k sorted numbers, so the run [lo, hi) is entry hi less entry lo. Sum
  // cells of 10, a text and 30 give the prefixes 0, 10, 10, 40 and the counts 0, 1, 1, 2.
  out->prefix.assign(m + 1, 0.0);
  out->counts.assign(m + 1, 0);
  for (size_t k = 0; k < m; ++k) {
    const uint32_t i = numbers_.order[k];
    out->prefix[k + 1] = out->prefix[k] + at[i];
    out->counts[k + 1] = out->counts[k] + number[i];
  }
  const size_t groups = group_begin_.empty() ? 0 : group_begin_.size() - 1;
  out->group_sum.assign(groups, 0.0);
  out->group_count.assign(groups, 0);
  for (size_t g = 0; g < groups; ++g) {
    for (uint32_t k = group_begin_[g]; k < group_begin_[g + 1]; ++k) {
      out->group_sum[g] += at[members_[k]];
      out->group_count[g] += number[members_[k]];
    }
  }
  return out;
}

// `sums` must come from this index's own sorted_sums(), since its entries follow this index's
// number order and group numbers. s and n are overwritten, not added to.
void RangeIndex::total(const CellTest& test, const SortedSums& sums, double& s, uint64_t& n) const {
  s = 0;
  n = 0;
  select(
      test,
      [&](size_t lo, size_t hi) {
        s += sums.prefix[hi] - sums.prefix[lo];
        n += sums.counts[hi] - sums.counts[lo];
      },
      [&](uint32_t g) {
        s += sums.group_sum[g];
        n += sums.group_count[g];
      });
}

bool RangeIndex::equal_text_marks(std::string_view text, std::vector<double>& out) const {
  // An absent cell compares as the empty text, so it is marked 1 just when `text` is empty.
  const double absent = text.empty() ? 1 : 0;
  // Errors are looked for before anything is written, so `out` is untouched when this returns
  // false.
  for (uint32_t g : other_groups_) {
    if (items_[members_[group_begin_[g]]].cell.kind == ValueKind::kError) return false;
  }
  out.assign(size(), absent);
  // Numbers and truth values order apart from texts: never equal.
  for (uint32_t i : numbers_.order) out[items_[i].pos] = 0;
  for (uint32_t g : other_groups_) {
    // A present but empty cell gets the same mark as an absent one; truth values get 0.
    const double mark =
        items_[members_[group_begin_[g]]].cell.kind == ValueKind::kEmpty ? absent : 0;
    for (uint32_t k = group_begin_[g]; k < group_begin_[g + 1]; ++k)
      out[items_[members_[k]].pos] = mark;
  }
  for (uint32_t g : text_groups_) {
    // One member answers for its group, as the members hold identical text. The comparison's true
    // or false is stored as 1 or 0.
    const double mark = compare_texts(items_[members_[group_begin_[g]]].cell.text, text) == 0;
    for (uint32_t k = group_begin_[g]; k < group_begin_[g + 1]; ++k)
      out[items_[members_[k]].pos] = mark;
  }
  return true;
}

// Expects a key that finds() accepts: any kind other than a number is searched among the texts.
std::optional<uint64_t> RangeIndex::find_equal(const Needle& key, bool last) const {
  if (key.wild) {
    // Members of a group stand in row order.
    std::optional<uint32_t> best;
    for (const auto& [text, list] : groups_by_text_) {
      // The pattern is tried on the folded text, once for all the spellings that share it, and the
      // best item is then taken over their groups.
      if (!wildcard_match(key.text, text)) continue;
      for (uint32_t g : list) {
        const uint32_t item = last ? members_[group_begin_[g + 1] - 1] : members_[group_begin_[g]];
        if (!best || (last ? item > *best : item < *best)) best = item;
      }
    }
    if (!best) return std::nullopt;
    return items_[*best].pos;
  }
  auto pick = [&](const Sorted& s, size_t lo, size_t hi) -> std::optional<uint64_t> {
    if (lo == hi) return std::nullopt;
    uint32_t best = s.order[lo];
    // The whole run has to be scanned: numbers that are nearly but not exactly equal sort by
    // value, so the first in the run need not be the first in the range.
    for (size_t k = lo + 1; k < hi; ++k)
      best = last ? std::max(best, s.order[k]) : std::min(best, s.order[k]);
    return items_[best].pos;
  };
  if (key.kind == ValueKind::kNumber) {
    const auto [lo, hi] =
        bounds(numbers_, [&](uint32_t i) { return order_number(items_[i].cell.number, key.x); });
    return pick(numbers_, lo, hi);
  }
  const auto [lo, hi] =
      bounds(texts_, [&](uint32_t i) { return order_text(folded_[i], key.text); });
  return pick(texts_, lo, hi);
}

std::optional<uint64_t> RangeIndex::find_nearest(const Needle& key, bool larger, bool last) const {
  // Past this point no cell equals the key, so the bounds below give lo == hi: smaller values end
  // at lo - 1 and greater ones begin at hi. Among 1, 3, 3, 7 the key 5 gives 3 for both, hence
  // nearest value 3, or 7 with `larger`.
  if (auto equal = find_equal(key, last)) return equal;
  if (key.wild) return std::nullopt;
  const bool number = key.kind == ValueKind::kNumber;
  const Sorted& s = number ? numbers_ : texts_;
  auto against = [&](uint32_t i, uint32_t other) {
    return number ? order_number(items_[i].cell.number, items_[other].cell.number)
                  : order_text(folded_[i], folded_[other]);
  };
  const auto [lo, hi] = bounds(s, [&](uint32_t i) {
    return number ? order_number(items_[i].cell.number, key.x) : order_text(folded_[i], key.text);
  });
  if (larger ? hi == s.order.size() : lo == 0) return std::nullopt;
  // The nearest value's run of equal cells, and the first or last of them.
  const uint32_t nearest = s.order[larger ? hi : lo - 1];
  // Searched again around the nearest value itself, because several cells may hold it and the
  // caller wants the first or last of them in row order.
  const auto [from, to] = bounds(s, [&](uint32_t i) { return against(i, nearest); });
  uint32_t best = s.order[from];
  for (size_t k = from + 1; k < to; ++k)
    best = last ? std::max(best, s.order[k]) : std::min(best, s.order[k]);
  return items_[best].pos;
}

// Gives the walk's answer even when the cells are not really sorted, by combining the value order
// (bounds, prefix_min, suffix_min) with the row order (rows, rank).
template <class Order>
std::optional<uint64_t> RangeIndex::sorted_search(const Sorted& s, Order&& order,
                                                  bool descending) const {
  const auto [lo, hi] = bounds(s, order);
  if (hi > lo) {
    // The first equal cell in row order, and the run of equal ones after it.
    uint32_t first = s.order[lo];
    for (size_t k = lo + 1; k < hi; ++k) first = std::min(first, s.order[k]);
    // The run is followed through rows, which holds this kind only, so a text between two equal
    // numbers does not break it. For the cells 1, 3, 3, 7, 3 and the key 3 the answer is the third
    // cell: the 7 stops the run before the last 3.
    size_t r = s.rank[first];
    while (r + 1 < s.rows.size() && order(s.rows[r + 1]) == 0) ++r;
    return items_[s.rows[r]].pos;
  }
  // No equal cell: the first one past the key ends the search; the one
  // before it in row order is below (above) the key like all before it.
  std::optional<uint32_t> past;
  // The earliest cell past the key in row order, not the nearest in value. For the cells 1, 9, 2,
  // 8 and the key 5, ascending, this is the 9, and the answer is the 1 before it, although 2 is
  // closer.
  if (!descending && hi < s.order.size()) past = s.suffix_min[hi];
  if (descending && lo > 0) past = s.prefix_min[lo - 1];
  if (!past) {
    // No cell of the key's kind at all gives no answer; otherwise none is past the key and the
    // search runs to the last one.
    if (s.rows.empty()) return std::nullopt;
    return items_[s.rows.back()].pos;
  }
  const uint32_t r = s.rank[*past];
  // The very first cell of the kind is already past the key, so none stands before it.
  if (r == 0) return std::nullopt;
  return items_[s.rows[r - 1]].pos;
}

std::optional<uint64_t> RangeIndex::find_sorted(const Needle& key, bool descending) const {
  if (key.kind == ValueKind::kNumber) {
    return sorted_search(
        numbers_, [&](uint32_t i) { return order_number(items_[i].cell.number, key.x); },
        descending);
  }
  return sorted_search(
      texts_, [&](uint32_t i) { return order_text(folded_[i], key.text); }, descending);
}

// Null tells the caller to walk the range. The first request for an area is only counted; a later
// one builds the index, and from then on the stored one is returned.
std::shared_ptr<const RangeIndex> RangeIndexes::get(Evaluator& ev, const Area& a) {
  const Key key{a.sheet, a.rect.first.row, a.rect.first.col, a.rect.last.row, a.rect.last.col};
  {
    std::lock_guard<std::mutex> hold(lock_);
    Slot& s = slots_[key];
    if (s.index) {
      // A call served from the stored index walks no cells itself, so its read of the area is
      // recorded here.
      ev.cells().note_area(a.sheet, a.rect);
      return s.index;
    }
    if (s.never) return nullptr;
    // A range one call reads is cheaper walked than sorted.
    if (++s.requests < 2) return nullptr;
  }
  // Built with the lock released, so other threads are not held up by the walk and the sort. Two
  // threads may therefore build the same index at once.
  auto built = RangeIndex::build(ev, a);
  std::lock_guard<std::mutex> hold(lock_);
  Slot& s = slots_[key];
  if (!built) {
    // Pending cells are a passing state, so the slot stays open and a later request tries again.
    // Without them the refusal comes from the range itself, and `never` saves repeating the walk.
    if (!ev.cells().pending) s.never = true;
    return nullptr;
  }
  // If another thread stored its index first, that one is kept and returned. Callers then share
  // one object per area, which same_positions() needs, as it keys its answers by address.
  if (!s.index) s.index = std::move(built);
  return s.index;
}

// `by` and `sum_cells` must be the indexes of the two areas, because the cache key is made from
// the areas alone. The pair is ordered: exchanging criteria and sums is a different entry.
std::shared_ptr<const RangeIndex::SortedSums> RangeIndexes::sorted_sums(
    const Area& criteria, const RangeIndex& by, const Area& sums, const RangeIndex& sum_cells) {
  auto key_of = [](const Area& a) {
    return Key{a.sheet, a.rect.first.row, a.rect.first.col, a.rect.last.row, a.rect.last.col};
  };
  const PairKey key{key_of(criteria), key_of(sums)};
  {
    std::lock_guard<std::mutex> hold(lock_);
    // `made` tells a stored refusal from a pair not yet tried, so a null result is also remembered
    // and not computed again.
    if (auto it = sums_.find(key); it != sums_.end() && it->second.made) return it->second.sums;
  }
  auto built = by.sorted_sums(sum_cells);
  std::lock_guard<std::mutex> hold(lock_);
  SumsSlot& s = sums_[key];
  if (!s.made) {
    s.made = true;
    s.sums = std::move(built);
  }
  return s.sums;
}

// The answer is computed outside the lock; two threads may both do so, but they reach the same
// result and emplace keeps the first. (a, b) and (b, a) are stored as separate entries.
bool RangeIndexes::same_positions(const RangeIndex& a, const RangeIndex& b) {
  if (&a == &b) return true;
  const std::pair<const RangeIndex*, const RangeIndex*> key{&a, &b};
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (auto it = same_.find(key); it != same_.end()) return it->second;
  }
  const bool same = a.same_positions(b);
  std::lock_guard<std::mutex> hold(lock_);
  same_.emplace(key, same);
  return same;
}

// The three maps are emptied under one lock. same_ must not outlive slots_: once an index is
// freed, a new one could take its address and be given the old answer. A caller still holding a
// shared_ptr keeps its own index alive.
void RangeIndexes::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  slots_.clear();
  sums_.clear();
  same_.clear();
}

}  // namespace tavro::calc::detail
