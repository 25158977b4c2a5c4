// The flat cell store against std::map as the reference, through random
// inserts, assignments, lookups and erasures (by key and by iterator).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/workbook/model.h"

namespace tavro::workbook {
namespace {

XlsxCell cell_with(const std::string& raw) {
  XlsxCell c;
  c.raw = raw;
  c.display = raw;
  return c;
}

void expect_same(const XlsxCellMap& store, const std::map<std::string, std::string>& ref) {
  ASSERT_EQ(store.size(), ref.size());
  for (const auto& [key, raw] : ref) {
    auto it = store.find(key);
    ASSERT_NE(it, store.end()) << key;
    EXPECT_EQ(it->first, key);
    EXPECT_EQ(it->second.raw, raw);
  }
  size_t seen = 0;
  for (const auto& [key, cell] : store) {
    ++seen;
    auto it = ref.find(key);
    ASSERT_NE(it, ref.end()) << key;
    EXPECT_EQ(cell.raw, it->second);
  }
  EXPECT_EQ(seen, ref.size());
}

TEST(CellMap, RandomOperationsMatchAnOrderedMap) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    XlsxCellMap store;
    std::map<std::string, std::string> ref;
    // Few distinct keys so that operations hit present keys often; every
    // thousandth round of keys crosses a chunk boundary.
    const int keys = round % 2 ? 40 : 3000;
    for (int op = 0; op < 6000; ++op) {
      const std::string key = coords_to_cell_ref(rng() % keys, rng() % 3);
      const std::string raw = std::to_string(rng() % 100);
      switch (rng() % 6) {
        case 0:
          store[key].raw = raw;
          ref[key] = raw;
          break;
        case 1: {
          const bool fresh = store.try_emplace(key, cell_with(raw)).second;
          EXPECT_EQ(fresh, ref.emplace(key, raw).second);
          break;
        }
        case 2:
          store.insert_or_assign(key, cell_with(raw));
          ref[key] = raw;
          break;
        case 3: EXPECT_EQ(store.erase(key), ref.erase(key)); break;
        case 4: {
          auto it = store.find(key);
          EXPECT_EQ(it != store.end(), ref.contains(key));
          if (it != store.end()) {
            store.erase(it);
            ref.erase(key);
          }
          break;
        }
        default: EXPECT_EQ(store.contains(key), ref.contains(key)); break;
      }
    }
    expect_same(store, ref);
    XlsxCellMap copy = store;
    EXPECT_EQ(copy, store);
    expect_same(copy, ref);
  }
}

TEST(CellMap, EraseWhileIteratingVisitsEveryCellOnce) {
  XlsxCellMap store;
  for (int i = 0; i < 2500; ++i) store[coords_to_cell_ref(i, 0)] = cell_with(std::to_string(i));
  std::map<std::string, std::string> kept;
  for (auto it = store.begin(); it != store.end();) {
    if (std::stoi(it->second.raw) % 3 == 0) {
      it = store.erase(it);
    } else {
      kept[it->first] = it->second.raw;
      ++it;
    }
  }
  expect_same(store, kept);
}

TEST(CellMap, ReferencesSurviveGrowthAndEqualityIgnoresOrder) {
  XlsxCellMap a, b;
  XlsxCell& first = a["A1"];
  first.raw = "keep";
  for (int i = 0; i < 5000; ++i) a[coords_to_cell_ref(i + 1, 1)].raw = "x";
  EXPECT_EQ(first.raw, "keep");
  EXPECT_EQ(&first, &a.at("A1"));
  for (int i = 4999; i >= 0; --i) b[coords_to_cell_ref(i + 1, 1)].raw = "x";
  b["A1"].raw = "keep";
  EXPECT_EQ(a, b);
  b["B2"].raw = "y";
  EXPECT_FALSE(a == b);
  EXPECT_THROW((void)a.at("Z9"), std::out_of_range);
  XlsxCellMap moved = std::move(a);
  EXPECT_EQ(moved.size(), 5001u);
  EXPECT_TRUE(a.empty());  // NOLINT: a moved-from store is empty
  a["C3"].raw = "again";
  EXPECT_EQ(a.size(), 1u);
}

TEST(CellMap, JsonIsSortedByKeyWhateverTheInsertionOrder) {
  XlsxSheet sheet;
  sheet.cells["B1"] = cell_with("2");
  sheet.cells["A10"] = cell_with("3");
  sheet.cells["A2"] = cell_with("1");
  for (bool pretty : {false, true}) {
    SCOPED_TRACE(pretty ? "pretty" : "compact");
    const std::string text = pretty ? json::to_pretty_json(sheet) : json::to_json(sheet);
    const size_t a10 = text.find("\"A10\""), a2 = text.find("\"A2\""), b1 = text.find("\"B1\"");
    ASSERT_NE(b1, std::string::npos) << text;
    EXPECT_LT(a10, a2);
    EXPECT_LT(a2, b1);
    auto back = json::from_json<XlsxSheet>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->cells, sheet.cells);
  }
}

}  // namespace
}  // namespace tavro::workbook

namespace tavro::workbook {
namespace {

// Parts of sizes around the chunk size, joined with and without repeated
// keys, give the store that inserting the same cells in order gives.
TEST(CellMap, JoinedPartsEqualInsertionInOrder) {
  const size_t sizes[] = {0, 1, 1023, 1024, 1025, 3000, 2048};
  for (bool repeat : {false, true}) {
    SCOPED_TRACE(repeat ? "with repeated keys" : "distinct keys");
    std::vector<XlsxCellMap::Builder> parts(std::size(sizes));
    XlsxCellMap expected;
    uint64_t row = 0;
    for (size_t p = 0; p < std::size(sizes); ++p) {
      for (size_t i = 0; i < sizes[p]; ++i) {
        // With repeats every seventh cell names one seen before.
        const uint64_t r = repeat && i % 7 == 3 ? row / 2 : row++;
        const std::string key = coords_to_cell_ref(r, p);
        XlsxCell cell = cell_with(std::to_string(p * 100000 + i));
        expected.insert_or_assign(key, cell);
        parts[p].append(key, std::move(cell));
      }
    }
    XlsxCellMap joined = repeat ? XlsxCellMap::join(std::move(parts))
                                : XlsxCellMap::join_distinct(std::move(parts), 4);
    EXPECT_EQ(joined.size(), expected.size());
    EXPECT_TRUE(joined == expected);
    for (const auto& [key, cell] : expected) {
      ASSERT_TRUE(joined.contains(key)) << key;
    }
    joined["ZZ1"].raw = "after";  // still a working store
    EXPECT_EQ(joined.at("ZZ1").raw, "after");
    EXPECT_EQ(joined.erase(expected.begin()->first), 1u);
  }
}

// A joined store is indexed at its first use: first lookups from several
// threads at once, a copy made before any lookup, and an erase or insert as
// the first use all find every cell.
TEST(CellMap, JoinedStoreIndexedAtFirstUse) {
  auto joined = [] {
    std::vector<XlsxCellMap::Builder> parts(3);
    for (size_t p = 0; p < parts.size(); ++p) {
      for (uint64_t r = 0; r < 2500; ++r)
        parts[p].append(coords_to_cell_ref(r, p), cell_with(std::to_string(r)));
    }
    return XlsxCellMap::join_distinct(std::move(parts), 4);
  };
  auto all_found = [](const XlsxCellMap& map) {
    for (size_t p = 0; p < 3; ++p) {
      for (uint64_t r = 0; r < 2500; r += 7) {
        auto it = map.find(coords_to_cell_ref(r, p));
        if (it == map.end() || it->second.raw != std::to_string(r)) return false;
      }
    }
    return !map.contains("D1");
  };

  XlsxCellMap shared = joined();
  std::vector<char> found(8, 0);
  {
    std::vector<std::jthread> readers;
    for (size_t t = 0; t < found.size(); ++t)
      readers.emplace_back([&, t] { found[t] = all_found(shared); });
  }
  EXPECT_EQ(std::count(found.begin(), found.end(), 1), 8);

  XlsxCellMap original = joined();
  XlsxCellMap copy = original;
  EXPECT_TRUE(all_found(copy));
  EXPECT_TRUE(all_found(original));

  XlsxCellMap erased = joined();
  EXPECT_EQ(erased.erase("B100"), 1u);
  EXPECT_FALSE(erased.contains("B100"));
  EXPECT_EQ(erased.size(), 7499u);

  XlsxCellMap grown = joined();
  grown["D1"].raw = "new";
  EXPECT_EQ(grown.at("D1").raw, "new");
  EXPECT_EQ(grown.at("C2500").raw, "2499");
}

// Taking the chunks out leaves an empty working store; the chunks hold the
// cells in order and let each one go on its own.
TEST(CellMap, TakenChunksHoldTheCellsInOrder) {
  XlsxCellMap map;
  for (uint64_t r = 0; r < 3000; ++r)
    map[coords_to_cell_ref(r, 0)] = cell_with(std::string(20, 'a') + std::to_string(r));
  XlsxCellMap::Chunks chunks = map.take_chunks();
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(map.contains("A1"));
  map["B2"].raw = "again";
  EXPECT_EQ(map.at("B2").raw, "again");

  ASSERT_EQ(chunks.size(), 3u);
  uint64_t row = 0;
  for (size_t c = 0; c < chunks.size(); ++c) {
    for (const auto& [key, cell] : chunks[c]) {
      EXPECT_EQ(key, coords_to_cell_ref(row, 0));
      EXPECT_EQ(cell.raw, std::string(20, 'a') + std::to_string(row));
      ++row;
    }
  }
  EXPECT_EQ(row, 3000u);
  chunks.release(1);
  EXPECT_TRUE(chunks[1].empty());
  chunks.release(1);  // twice is harmless
  EXPECT_EQ(chunks[2].size(), 3000u - 2048u);
}

}  // namespace
}  // namespace tavro::workbook
