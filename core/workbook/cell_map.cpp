// The flat cell store of a sheet.
#include "core/workbook/cell_map.h"

#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>

#include "core/workbook/model.h"

#include "core/util/parallel.h"

namespace tavro::workbook {

void CellText::set(std::string_view text) {
  const size_t n = text.size();
  if (n <= kInline) {
    if (n > 0) std::memcpy(bytes_, text.data(), n);
    if (n < kInline) bytes_[n] = '\0';  // at n == kInline the last byte, 0, ends the text
    bytes_[kInline] = static_cast<char>(kInline - n);
    return;
  }
  char* heap = new char[n + 1];
  std::memcpy(heap, text.data(), n);
  heap[n] = '\0';
  const uint64_t size = n | kHeapFlag;
  std::memcpy(bytes_, &heap, sizeof heap);
  std::memcpy(bytes_ + 8, &size, sizeof size);
}

struct XlsxCellMap::Chunk {
  alignas(value_type) std::byte bytes[sizeof(value_type) * kChunkSize];
  value_type* at(size_t i) { return std::launder(reinterpret_cast<value_type*>(bytes) + i); }
};

namespace {

// Keys are short ("B7", "XFD1048576"): read them eight bytes at a time.
uint64_t hash_key(std::string_view key) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
  size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, key.data() + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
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

// An index slot holds the place: chunk and slot in 32 bits, all ones for
// none (so the last chunk of all is not used).
constexpr uint64_t kMaxChunks = (uint64_t{1} << 22) - 1;

}  // namespace

XlsxCellMap::value_type& XlsxCellMap::slot(uint64_t place) const {
  return *chunks_[place >> kChunkBits]->at(place & (kChunkSize - 1));
}

XlsxCellMap::XlsxCellMap() = default;

// Places are kept, so the index is copied as it is.
XlsxCellMap::XlsxCellMap(const XlsxCellMap& other) : used_(other.used_), size_(other.size_) {
  {
    std::lock_guard lock(other.index_mutex_);
    index_ = other.index_;
    indexed_.store(other.indexed_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    index_threads_ = other.index_threads_;
  }
  chunks_.reserve(other.chunks_.size());
  for (size_t c = 0; c < other.chunks_.size(); ++c) {
    chunks_.push_back(std::make_unique_for_overwrite<Chunk>());
    for (size_t i = 0; i < used_[c]; ++i) {
      std::construct_at(chunks_.back()->at(i), *other.chunks_[c]->at(i));
    }
  }
}

XlsxCellMap::XlsxCellMap(XlsxCellMap&& other) noexcept
    : chunks_(std::move(other.chunks_)),
      used_(std::move(other.used_)),
      index_(std::move(other.index_)),
      indexed_(other.indexed_.load(std::memory_order_relaxed)),
      index_threads_(other.index_threads_),
      size_(other.size_) {
  other.chunks_.clear();
  other.used_.clear();
  other.index_.clear();
  other.indexed_.store(true, std::memory_order_relaxed);
  other.size_ = 0;
}

XlsxCellMap& XlsxCellMap::operator=(const XlsxCellMap& other) {
  if (this != &other) {
    XlsxCellMap copy(other);
    *this = std::move(copy);
  }
  return *this;
}

XlsxCellMap& XlsxCellMap::operator=(XlsxCellMap&& other) noexcept {
  if (this != &other) {
    clear();
    chunks_ = std::move(other.chunks_);
    used_ = std::move(other.used_);
    index_ = std::move(other.index_);
    indexed_.store(other.indexed_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    index_threads_ = other.index_threads_;
    size_ = other.size_;
    other.chunks_.clear();
    other.used_.clear();
    other.index_.clear();
    other.indexed_.store(true, std::memory_order_relaxed);
    other.size_ = 0;
  }
  return *this;
}

XlsxCellMap::~XlsxCellMap() { clear(); }

void XlsxCellMap::clear() {
  for (size_t c = 0; c < chunks_.size(); ++c) {
    for (size_t i = 0; i < used_[c]; ++i) std::destroy_at(chunks_[c]->at(i));
  }
  size_ = 0;
  chunks_.clear();
  used_.clear();
  index_.clear();
  indexed_.store(true, std::memory_order_relaxed);
}

void XlsxCellMap::reserve(size_t n) {
  ensure_index();
  size_t cap = index_.empty() ? 16 : index_.size();
  while (cap < n * 2) cap <<= 1;
  if (cap != index_.size()) {
    std::vector<uint32_t> old = std::move(index_);
    index_.assign(cap, kEmpty);
    for (uint32_t place : old) {
      if (place != kEmpty) index_insert(hash_key(slot(place).first), place);
    }
  }
}

void XlsxCellMap::index_insert(uint64_t hash, uint64_t place) {
  const size_t mask = index_.size() - 1;
  size_t h = hash & mask;
  while (index_[h] != kEmpty) h = (h + 1) & mask;
  index_[h] = static_cast<uint32_t>(place);
}

void XlsxCellMap::ensure_index() const {
  if (indexed_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(index_mutex_);
  if (indexed_.load(std::memory_order_relaxed)) return;
  build_index();
  indexed_.store(true, std::memory_order_release);
}

void XlsxCellMap::build_index() const {
  size_t cap = 16;
  while (cap < size_ * 2) cap <<= 1;
  index_.assign(cap, kEmpty);
  const size_t chunks = chunks_.size();
  if (chunks == 0) return;
  // Slots are claimed with a compare-and-swap, so workers never wait.
  const size_t mask = cap - 1;
  parallel::for_each(
      chunks,
      [&](size_t c) {
        for (size_t i = 0; i < used_[c]; ++i) {
          const uint64_t place = (static_cast<uint64_t>(c) << kChunkBits) | i;
          const uint64_t hash = hash_key(slot(place).first);
          const auto entry = static_cast<uint32_t>(place);
          for (size_t h = hash & mask;; h = (h + 1) & mask) {
            std::atomic_ref<uint32_t> s(index_[h]);
            uint32_t expected = kEmpty;
            if (s.load(std::memory_order_relaxed) == kEmpty &&
                s.compare_exchange_strong(expected, entry, std::memory_order_relaxed)) {
              break;
            }
          }
        }
      },
      index_threads_);
}

uint64_t XlsxCellMap::locate(std::string_view key) const {
  if (size_ == 0) return end_place();
  ensure_index();
  const size_t mask = index_.size() - 1;
  for (size_t h = hash_key(key) & mask;; h = (h + 1) & mask) {
    const uint32_t place = index_[h];
    if (place == kEmpty) return end_place();
    if (slot(place).first == key) return place;
  }
}

uint64_t XlsxCellMap::append(std::string_view key, XlsxCell&& cell, uint64_t hash) {
  if ((size_ + 1) * 2 > index_.size()) reserve(size_ + 1);
  if (used_.empty() || used_.back() == kChunkSize) {
    if (chunks_.size() >= kMaxChunks) throw std::length_error("too many cells in one sheet");
    chunks_.push_back(std::make_unique_for_overwrite<Chunk>());
    used_.push_back(0);
  }
  const uint64_t place = (static_cast<uint64_t>(chunks_.size() - 1) << kChunkBits) | used_.back();
  std::construct_at(chunks_.back()->at(used_.back()), CellText(key), std::move(cell));
  ++used_.back();
  index_insert(hash, place);
  ++size_;
  return place;
}

XlsxCell& XlsxCellMap::at(std::string_view key) {
  const uint64_t place = locate(key);
  if (place == end_place()) throw std::out_of_range("no cell " + std::string(key));
  return slot(place).second;
}

const XlsxCell& XlsxCellMap::at(std::string_view key) const {
  const uint64_t place = locate(key);
  if (place == end_place()) throw std::out_of_range("no cell " + std::string(key));
  return slot(place).second;
}

std::pair<XlsxCellMap::iterator, bool> XlsxCellMap::try_emplace(std::string_view key) {
  return try_emplace(key, XlsxCell{});
}

std::pair<XlsxCellMap::iterator, bool> XlsxCellMap::try_emplace(std::string_view key,
                                                                XlsxCell cell) {
  const uint64_t place = locate(key);
  if (place != end_place()) return {iterator(this, place), false};
  return {iterator(this, append(key, std::move(cell), hash_key(key))), true};
}

std::pair<XlsxCellMap::iterator, bool> XlsxCellMap::insert_or_assign(std::string_view key,
                                                                     XlsxCell cell) {
  const uint64_t place = locate(key);
  if (place != end_place()) {
    slot(place).second = std::move(cell);
    return {iterator(this, place), false};
  }
  return {iterator(this, append(key, std::move(cell), hash_key(key))), true};
}

size_t XlsxCellMap::erase(std::string_view key) {
  const uint64_t place = locate(key);
  if (place == end_place()) return 0;
  erase(const_iterator(this, place));
  return 1;
}

size_t XlsxCellMap::index_slot_of(uint64_t place) const {
  const size_t mask = index_.size() - 1;
  size_t h = hash_key(slot(place).first) & mask;
  while (index_[h] != place) h = (h + 1) & mask;
  return h;
}

XlsxCellMap::iterator XlsxCellMap::erase(const_iterator it) {
  ensure_index();
  const uint64_t place = it.place();
  const uint64_t last =
      (static_cast<uint64_t>(chunks_.size() - 1) << kChunkBits) | (used_.back() - 1);
  const size_t mask = index_.size() - 1;
  // Linear probing: empty the slot and shift back the ones after it that
  // would no longer be found.
  size_t hole = index_slot_of(place);
  index_[hole] = kEmpty;
  for (size_t h = (hole + 1) & mask; index_[h] != kEmpty; h = (h + 1) & mask) {
    const size_t home = hash_key(slot(index_[h]).first) & mask;
    const bool movable = hole <= h ? (home <= hole || home > h) : (home <= hole && home > h);
    if (movable) {
      index_[hole] = index_[h];
      index_[h] = kEmpty;
      hole = h;
    }
  }
  if (place != last) {
    const size_t moved = index_slot_of(last);
    index_[moved] = static_cast<uint32_t>(place);
    value_type& dst = slot(place);
    std::destroy_at(&dst);
    std::construct_at(&dst, std::move(slot(last)));
  }
  std::destroy_at(&slot(last));
  --size_;
  if (--used_.back() == 0) {
    chunks_.pop_back();
    used_.pop_back();
  }
  // The erased place now holds the cell that was last, unless it was last.
  if (place >= end_place() || (place & (kChunkSize - 1)) >= used_[place >> kChunkBits]) {
    return iterator(this, place == last ? end_place() : place);
  }
  return iterator(this, place);
}

bool XlsxCellMap::operator==(const XlsxCellMap& other) const {
  if (size_ != other.size_) return false;
  for (const auto& [key, cell] : *this) {
    const uint64_t place = other.locate(key);
    if (place == other.end_place() || !(other.slot(place).second == cell)) return false;
  }
  return true;
}

// --- Taking the cells out for a last pass ------------------------------------------

XlsxCellMap::Chunks::Chunks() = default;
XlsxCellMap::Chunks::Chunks(Chunks&&) noexcept = default;

XlsxCellMap::Chunks& XlsxCellMap::Chunks::operator=(Chunks&& other) noexcept {
  if (this != &other) {
    Chunks old(std::move(*this));
    chunks_ = std::move(other.chunks_);
    used_ = std::move(other.used_);
    other.chunks_.clear();
    other.used_.clear();
  }
  return *this;
}

XlsxCellMap::Chunks::~Chunks() {
  for (size_t c = 0; c < chunks_.size(); ++c) release(c);
}

std::span<const XlsxCellMap::value_type> XlsxCellMap::Chunks::operator[](size_t c) const {
  if (!chunks_[c]) return {};
  return {chunks_[c]->at(0), used_[c]};
}

void XlsxCellMap::Chunks::release(size_t c) {
  if (!chunks_[c]) return;
  for (size_t i = 0; i < used_[c]; ++i) std::destroy_at(chunks_[c]->at(i));
  chunks_[c].reset();
}

XlsxCellMap::Chunks XlsxCellMap::take_chunks() {
  Chunks out;
  out.chunks_ = std::move(chunks_);
  out.used_ = std::move(used_);
  chunks_.clear();
  used_.clear();
  std::vector<uint32_t>().swap(index_);
  indexed_.store(true, std::memory_order_relaxed);
  size_ = 0;
  return out;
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

void XlsxCellMap::Builder::append(std::string_view key, XlsxCell&& cell) {
  if ((size_ >> kChunkBits) == chunks_.size())
    chunks_.push_back(std::make_unique_for_overwrite<Chunk>());
  std::construct_at(chunks_[size_ >> kChunkBits]->at(size_ & (kChunkSize - 1)), CellText(key),
                    std::move(cell));
  ++size_;
}

void XlsxCellMap::Builder::rekey(const std::function<CellText(std::string_view)>& key_of) {
  for (size_t pos = 0; pos < size_; ++pos) {
    value_type* v = chunks_[pos >> kChunkBits]->at(pos & (kChunkSize - 1));
    CellText key = key_of(v->first);
    XlsxCell cell = std::move(v->second);
    std::destroy_at(v);
    std::construct_at(v, std::move(key), std::move(cell));
  }
}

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
    part.size_ = 0;
  }
  return map;
}

XlsxCellMap XlsxCellMap::join_distinct(std::vector<Builder>&& parts, size_t threads) {
  size_t total = 0, chunks = 0;
  for (const auto& part : parts) {
    total += part.size();
    chunks += part.chunks_.size();
  }
  if (total == 0) return {};
  if (chunks >= kMaxChunks) return join(std::move(parts));

  // The parts' chunks are taken over in order, cells where they are.
  XlsxCellMap map;
  map.chunks_.reserve(chunks);
  map.used_.reserve(chunks);
  for (auto& part : parts) {
    for (size_t c = 0; c < part.chunks_.size(); ++c) {
      const size_t start = c << kChunkBits;
      map.used_.push_back(static_cast<uint32_t>(std::min(kChunkSize, part.size_ - start)));
      map.chunks_.push_back(std::move(part.chunks_[c]));
    }
    part.chunks_.clear();
    part.size_ = 0;
  }
  map.size_ = total;
  map.index_threads_ = threads;
  map.indexed_.store(false, std::memory_order_relaxed);
  return map;
}

}  // namespace tavro::workbook
