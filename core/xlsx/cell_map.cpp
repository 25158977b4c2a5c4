// The flat cell store of a sheet.
#include <cstring>
#include <new>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/xlsx/model.h"

namespace tavro::xlsx {

// Stores cells densely at positions 0 to size_ - 1 in fixed-size chunks of raw bytes, and finds
// them through index_, a power-of-two, linearly probed table whose entries pack a hash tag above a
// 32-bit position. Lookups go through locate, new keys through append, and erase fills the gap
// with the last cell, so the order of cells can change. Chunks don't know which cells are live, so
// size_ decides what is constructed and destroyed. Builders gather cells without an index; join
// and join_distinct then turn them into one map.
struct XlsxCellMap::Chunk {
  alignas(value_type) std::byte bytes[sizeof(value_type) * kChunkSize];
  value_type* at(size_t i) { return std::launder(reinterpret_cast<value_type*>(bytes) + i); }
};

namespace {

// Keys are short ("B7", "XFD1048576"): read them eight bytes at a time.
uint64_t hash_key(std::string_view key) {
  // The length seeds the hash, so keys that differ only by trailing zero bytes, which leave the
  // tail unchanged, still start differently.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
  size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, key.data() + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  // The last 0 to 7 bytes are packed low byte first. For "B7", 0x42 and 0x37 give 0x3742;
  // "XFD1048576" takes one full word, then "76" as 0x3637.
  uint64_t tail = 0;
  for (size_t k = 0; i < key.size(); ++i, ++k) {
    tail |= static_cast<uint64_t>(static_cast<unsigned char>(key[i])) << (8 * k);
  }
  h = (h ^ tail) * 0x94D049BB133111EBull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h;
}

// The home slot comes from the low bits of the hash, so the high half still tells apart keys that
// share a slot.
uint32_t tag_of(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

}  // namespace

XlsxCellMap::value_type& XlsxCellMap::slot(size_t pos) const {
  return *chunks_[pos >> kChunkBits]->at(pos & (kChunkSize - 1));
}

XlsxCellMap::XlsxCellMap() = default;

// Positions are kept, so the index is copied as it is.
XlsxCellMap::XlsxCellMap(const XlsxCellMap& other) : index_(other.index_) {
  chunks_.reserve(other.chunks_.size());
  for (size_t pos = 0; pos < other.size_; ++pos) {
    if ((pos & (kChunkSize - 1)) == 0) chunks_.push_back(std::make_unique_for_overwrite<Chunk>());
    std::construct_at(chunks_.back()->at(pos & (kChunkSize - 1)), other.slot(pos));
    size_ = pos + 1;
  }
}

XlsxCellMap::XlsxCellMap(XlsxCellMap&& other) noexcept
    : chunks_(std::move(other.chunks_)), index_(std::move(other.index_)), size_(other.size_) {
  other.chunks_.clear();
  other.index_.clear();
  // The destructor runs over size_ positions, so it must be zero once the chunks are gone.
  other.size_ = 0;
}

XlsxCellMap& XlsxCellMap::operator=(const XlsxCellMap& other) {
  if (this != &other) {
    // The copy is made before anything here is dropped, so a failed allocation leaves this map as
    // it was.
    XlsxCellMap copy(other);
    *this = std::move(copy);
  }
  return *this;
}

XlsxCellMap& XlsxCellMap::operator=(XlsxCellMap&& other) noexcept {
  if (this != &other) {
    clear();
    chunks_ = std::move(other.chunks_);
    index_ = std::move(other.index_);
    size_ = other.size_;
    other.chunks_.clear();
    other.index_.clear();
    other.size_ = 0;
  }
  return *this;
}

XlsxCellMap::~XlsxCellMap() { clear(); }

void XlsxCellMap::clear() {
  // Chunks hold bytes, not objects: freeing them runs no cell destructor, so the cells are
  // destroyed first.
  for (size_t i = 0; i < size_; ++i) std::destroy_at(&slot(i));
  size_ = 0;
  chunks_.clear();
  index_.clear();
}

void XlsxCellMap::reserve(size_t n) {
  // Keeps at least twice as many slots as cells, and never shrinks the table.
  size_t cap = index_.empty() ? 16 : index_.size();
  while (cap < n * 2) cap <<= 1;
  if (cap != index_.size()) {
    std::vector<uint64_t> old = std::move(index_);
    index_.assign(cap, kEmpty);
    for (uint64_t s : old) {
      if (s == kEmpty) continue;
      const auto pos = static_cast<uint32_t>(s);
      // An entry holds only the high half of the hash, so the key is read again to find its new
      // home.
      index_insert(hash_key(slot(pos).first), pos);
    }
  }
  // Makes room for chunk pointers only; the chunks themselves are allocated as cells arrive.
  chunks_.reserve((n + kChunkSize - 1) >> kChunkBits);
}

// Expects a key that is not yet indexed and a table with a free slot. The probe wraps: with 16
// slots, home 14, and 14 and 15 taken, the entry goes to slot 0.
void XlsxCellMap::index_insert(uint64_t hash, uint32_t pos) {
  const size_t mask = index_.size() - 1;
  size_t h = hash & mask;
  while (index_[h] != kEmpty) h = (h + 1) & mask;
  index_[h] = static_cast<uint64_t>(tag_of(hash)) << 32 | pos;
}

size_t XlsxCellMap::locate(std::string_view key) const {
  // Returns size_ for a missing key, which callers test for. This check also covers a map whose
  // index has no slots yet, where the mask would wrap.
  if (size_ == 0) return size_;
  const uint64_t hash = hash_key(key);
  const uint32_t tag = tag_of(hash);
  const size_t mask = index_.size() - 1;
  for (size_t h = hash & mask;; h = (h + 1) & mask) {
    const uint64_t s = index_[h];
    // Insertion takes the first free slot after home, so an empty slot proves the key absent. As
    // half the slots or more are free, the loop ends.
    if (s == kEmpty) return size_;
    // Comparing tags first avoids reading the cell's chunk for most other keys; equal tags still
    // need the full key compared.
    if (static_cast<uint32_t>(s >> 32) == tag) {
      const auto pos = static_cast<uint32_t>(s);
      if (slot(pos).first == key) return pos;
    }
  }
}

// The caller must know the key is absent and pass its hash_key value. Growth adds chunks and never
// moves cells, so their addresses hold.
XlsxCellMap::value_type* XlsxCellMap::append(std::string_view key, XlsxCell&& cell,
                                             uint64_t hash) {
  // With 16 slots the eighth cell still fits (16 > 16 is false); the ninth needs 18 and doubles
  // the table.
  if ((size_ + 1) * 2 > index_.size()) reserve(size_ + 1);
  if ((size_ >> kChunkBits) == chunks_.size()) chunks_.push_back(std::make_unique_for_overwrite<Chunk>());
  value_type* v = chunks_[size_ >> kChunkBits]->at(size_ & (kChunkSize - 1));
  std::construct_at(v, std::string(key), std::move(cell));
  // Indexed only after the cell is constructed, so if that throws, no entry points at an unbuilt
  // cell.
  index_insert(hash, static_cast<uint32_t>(size_));
  ++size_;
  return v;
}

XlsxCell& XlsxCellMap::at(std::string_view key) {
  const size_t pos = locate(key);
  if (pos == size_) throw std::out_of_range("no cell " + std::string(key));
  return slot(pos).second;
}

const XlsxCell& XlsxCellMap::at(std::string_view key) const {
  const size_t pos = locate(key);
  if (pos == size_) throw std::out_of_range("no cell " + std::string(key));
  return slot(pos).second;
}

std::pair<XlsxCellMap::iterator, bool> XlsxCellMap::try_emplace(std::string_view key) {
  return try_emplace(key, XlsxCell{});
}

std::pair<XlsxCellMap::iterator, bool> XlsxCellMap::try_emplace(std::string_view key,
                                                                XlsxCell cell) {
  const size_t pos = locate(key);
  if (pos != size_) return {iterator(this, pos), false};
  // If the key was found above, its cell is kept and the one passed in is dropped.
  append(key, std::move(cell), hash_key(key));
  return {iterator(this, size_ - 1), true};
}

std::pair<XlsxCellMap::iterator, bool> XlsxCellMap::insert_or_assign(std::string_view key,
                                                                     XlsxCell cell) {
  const size_t pos = locate(key);
  if (pos != size_) {
    slot(pos).second = std::move(cell);
    return {iterator(this, pos), false};
  }
  append(key, std::move(cell), hash_key(key));
  return {iterator(this, size_ - 1), true};
}

size_t XlsxCellMap::erase(std::string_view key) {
  const size_t pos = locate(key);
  if (pos == size_) return 0;
  erase(const_iterator(this, pos));
  return 1;
}

// The iterator must point at a live cell. The result has the same position, now holding the former
// last cell, or equal to size_ if the last was erased; a forward loop should not advance after
// erasing.
XlsxCellMap::iterator XlsxCellMap::erase(const_iterator it) {
  const size_t pos = it.position();
  const size_t last = size_ - 1;
  const size_t mask = index_.size() - 1;
  // Index slot of a position (it is there: the position is live).
  auto slot_of = [&](size_t p) {
    // Reads the key from its cell, so it must run before that cell is destroyed or moved from.
    const uint64_t hash = hash_key(slot(p).first);
    size_t h = hash & mask;
    while (index_[h] == kEmpty || static_cast<uint32_t>(index_[h]) != p) h = (h + 1) & mask;
    return h;
  };
  // Linear probing: remove the slot and shift back the ones after it that
  // would no longer be found.
  size_t hole = slot_of(pos);
  index_[hole] = kEmpty;
  for (size_t h = (hole + 1) & mask; index_[h] != kEmpty; h = (h + 1) & mask) {
    const size_t home = hash_key(slot(static_cast<uint32_t>(index_[h])).first) & mask;
    // An entry may move back unless its home lies after the hole and up to h, going round. With
    // hole 5 and h 7, home 5 moves and home 6 stays; with hole 15 and h 1, home 15 moves and home
    // 0 stays.
    const bool movable = hole <= h ? (home <= hole || home > h) : (home <= hole && home > h);
    if (movable) {
      index_[hole] = index_[h];
      index_[h] = kEmpty;
      hole = h;
    }
  }
  if (pos != last) {
    // Looked up after the shift, which may have moved this entry, and before the cell's key is
    // moved away.
    const size_t moved = slot_of(last);
    // The key is the same, so its tag stays and only the position changes.
    index_[moved] = (index_[moved] & 0xFFFFFFFF00000000ull) | pos;
    value_type& dst = slot(pos);
    std::destroy_at(&dst);
    std::construct_at(&dst, std::move(slot(last)));
  }
  // Either the erased cell itself or the moved-from shell of the last one; both still need
  // destroying.
  std::destroy_at(&slot(last));
  size_ = last;
  if ((size_ & (kChunkSize - 1)) == 0 && chunks_.size() > (size_ >> kChunkBits)) chunks_.pop_back();
  return iterator(this, pos);
}

// --- Joining cells gathered on several threads ----------------------------------------

XlsxCellMap::Builder::Builder() = default;
XlsxCellMap::Builder::Builder(Builder&& other) noexcept
    : chunks_(std::move(other.chunks_)), size_(other.size_) {
  other.chunks_.clear();
  other.size_ = 0;
}

XlsxCellMap::Builder& XlsxCellMap::Builder::operator=(Builder&& other) noexcept {
  if (this != &other) {
    // Takes the old cells, whose destructor then destroys them at the end of this block.
    Builder old(std::move(*this));
    chunks_ = std::move(other.chunks_);
    size_ = other.size_;
    other.chunks_.clear();
    other.size_ = 0;
  }
  return *this;
}

XlsxCellMap::Builder::~Builder() {
  for (size_t pos = 0; pos < size_; ++pos) {
    std::destroy_at(chunks_[pos >> kChunkBits]->at(pos & (kChunkSize - 1)));
  }
}

// Does no duplicate check; a repeated key is settled in join.
void XlsxCellMap::Builder::append(std::string_view key, XlsxCell&& cell) {
  if ((size_ >> kChunkBits) == chunks_.size()) chunks_.push_back(std::make_unique_for_overwrite<Chunk>());
  std::construct_at(chunks_[size_ >> kChunkBits]->at(size_ & (kChunkSize - 1)), std::string(key),
                    std::move(cell));
  ++size_;
}

// Parts are added in order, so for a repeated key the later cell wins but keeps the first one's
// position.
XlsxCellMap XlsxCellMap::join(std::vector<Builder>&& parts) {
  XlsxCellMap map;
  size_t total = 0;
  for (const auto& part : parts) total += part.size();
  map.reserve(total);
  for (auto& part : parts) {
    for (size_t pos = 0; pos < part.size_; ++pos) {
      value_type* v = part.chunks_[pos >> kChunkBits]->at(pos & (kChunkSize - 1));
      map.insert_or_assign(v->first, std::move(v->second));
      if ((pos & (kChunkSize - 1)) == kChunkSize - 1 || pos + 1 == part.size_) {
        // Hand each chunk back as soon as its cells have moved.
        const size_t c = pos >> kChunkBits;
        for (size_t k = c << kChunkBits; k <= pos; ++k) {
          std::destroy_at(part.chunks_[c]->at(k & (kChunkSize - 1)));
        }
        part.chunks_[c].reset();
      }
    }
    part.chunks_.clear();
    // Keeps the builder's destructor away from the chunks already freed.
    part.size_ = 0;
  }
  return map;
}

// Keys must be distinct across all the parts: no keys are compared here, so a repeat would be
// stored twice.
XlsxCellMap XlsxCellMap::join_distinct(std::vector<Builder>&& parts, size_t threads) {
  size_t total = 0;
  for (const auto& part : parts) total += part.size();
  if (total == 0) return {};
  if (total > UINT32_MAX - 1) return join(std::move(parts));

  // Full chunks are taken over in place; the cells of partly filled last
  // chunks move behind them. The order of the cells is not kept.
  XlsxCellMap map;
  std::vector<value_type*> tails;
  for (auto& part : parts) {
    const size_t full = part.size_ >> kChunkBits;
    for (size_t c = 0; c < full; ++c) map.chunks_.push_back(std::move(part.chunks_[c]));
    for (size_t pos = full << kChunkBits; pos < part.size_; ++pos) {
      // These point into chunks the parts still own, so the parts are cleared only after the tails
      // have moved.
      tails.push_back(part.chunks_[full]->at(pos & (kChunkSize - 1)));
    }
  }
  map.size_ = map.chunks_.size() << kChunkBits;
  for (value_type* v : tails) {
    if ((map.size_ & (kChunkSize - 1)) == 0) map.chunks_.push_back(std::make_unique_for_overwrite<Chunk>());
    std::construct_at(map.chunks_.back()->at(map.size_ & (kChunkSize - 1)), std::move(*v));
    std::destroy_at(v);
    ++map.size_;
  }
  for (auto& part : parts) {
    part.chunks_.clear();
    part.size_ = 0;
  }

  size_t cap = 16;
  while (cap < total * 2) cap <<= 1;
  map.index_.assign(cap, kEmpty);
  // Slots are claimed with a compare-and-swap, so workers never wait.
  const size_t mask = cap - 1;
  const size_t chunks = map.chunks_.size();
  // Workers draw chunk numbers from this counter, so each chunk is indexed by one worker.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t c = next++; c < chunks; c = next++) {
      const size_t end = std::min((c + 1) << kChunkBits, map.size_);
      for (size_t pos = c << kChunkBits; pos < end; ++pos) {
        const uint64_t hash = hash_key(map.slot(pos).first);
        const uint64_t entry = static_cast<uint64_t>(tag_of(hash)) << 32 | pos;
        for (size_t h = hash & mask;; h = (h + 1) & mask) {
          std::atomic_ref<uint64_t> s(map.index_[h]);
          // Set afresh for each slot, because a failed exchange overwrites it with the value
          // found. The worker then tries the next slot.
          uint64_t expected = kEmpty;
          // Relaxed order is enough: the cells were finished before the threads start, and joining
          // them makes the entries visible.
          if (s.load(std::memory_order_relaxed) == kEmpty &&
              s.compare_exchange_strong(expected, entry, std::memory_order_relaxed)) {
            break;
          }
        }
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    // The calling thread is one of the n, so a thread count of 0 or 1 starts no others.
    const size_t n = std::min(std::max<size_t>(threads, 1), chunks);
    for (size_t i = 1; i < n; ++i) pool.emplace_back(work);
    work();
  }
  return map;
}

bool XlsxCellMap::operator==(const XlsxCellMap& other) const {
  if (size_ != other.size_) return false;
  // Order does not matter. Sizes are equal and keys unique, so checking one way is enough.
  for (const auto& [key, cell] : *this) {
    const size_t pos = other.locate(key);
    if (pos == other.size_ || !(other.slot(pos).second == cell)) return false;
  }
  return true;
}

}  // namespace tavro::xlsx
