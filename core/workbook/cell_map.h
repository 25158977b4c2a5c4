// A sheet's cells: the cell record and its style, the compact number and
// text types a cell is made of, and the store that holds a sheet's cells by
// A1 key, with their JSON form.
//
// Cells keep their style behind a shared, copy-on-write handle so that the
// many cells of a large sheet that look alike hold one style between them.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/util/json_bind.h"

namespace tavro::workbook {

struct XlsxCellStyle {
  bool bold = false;
  bool italic = false;
  std::optional<std::string> align;
  std::optional<std::string> format;
  std::optional<std::string> bg;
  std::optional<std::string> fg;
  std::optional<std::string> border;
  std::optional<std::vector<std::string>> validation_list;
  std::optional<double> validation_min;
  std::optional<double> validation_max;
  std::optional<std::string> note;
  // Who wrote the note and when (as the file wrote the date, ISO 8601 in an
  // ODS), where the file says.
  std::optional<std::string> note_author;
  std::optional<std::string> note_date;
  // Set when the note is shown beside its cell at all times, not only while
  // the cell is pointed at.
  std::optional<bool> note_shown;
  // The number format as the file wrote its code ("0.00E+00", "#,##0;(#,##0);\"-\"",
  // "dd/mm/yyyy"), beside the kind `format` names. It stands only while
  // `format` is still the kind the code is of: a format set anew drops it.
  std::optional<std::string> format_code;
  // The cell format of the file this style was read with (an XLSX cell
  // format's index, an ODS cell style's name): the workbook's kept form holds
  // what that format shows beyond these fields, written back while the style
  // still reads as it did.
  std::optional<std::string> kept_style;
  // How far the text turns, in degrees counterclockwise: -179 to 180, a
  // negative angle turning it clockwise. Unset or 0: level text.
  std::optional<int32_t> rotation;
  // Set when the letters stand one under the other, each upright.
  std::optional<bool> stacked;
  // The text's font family as the file names it ("DejaVu Serif") and its
  // size in points, where they differ from the workbook's default font.
  std::optional<std::string> font;
  std::optional<double> font_size;
  // "single" or "double"; unset: not underlined.
  std::optional<std::string> underline;
  std::optional<bool> strike;
  // "top" or "center"; unset: the text sits at the bottom of its cell.
  std::optional<std::string> valign;
  bool operator==(const XlsxCellStyle&) const = default;
};
constexpr auto json_record(std::type_identity<XlsxCellStyle>) {
  using R = XlsxCellStyle;
  constexpr auto d = json::Presence::kDefault;
  return json::record<R>(
      "XlsxCellStyle", json::field("bold", &R::bold, d), json::field("italic", &R::italic, d),
      json::field("align", &R::align, d), json::field("format", &R::format, d),
      json::field("bg", &R::bg, d), json::field("fg", &R::fg, d),
      json::field("border", &R::border, d), json::field("validation_list", &R::validation_list, d),
      json::field("validation_min", &R::validation_min, d),
      json::field("validation_max", &R::validation_max, d), json::field("note", &R::note, d),
      json::field("note_author", &R::note_author, d, json::Skip::kIfEmpty),
      json::field("note_date", &R::note_date, d, json::Skip::kIfEmpty),
      json::field("note_shown", &R::note_shown, d, json::Skip::kIfEmpty),
      json::field("format_code", &R::format_code, d, json::Skip::kIfEmpty),
      json::field("kept_style", &R::kept_style, d, json::Skip::kIfEmpty),
      json::field("rotation", &R::rotation, d, json::Skip::kIfEmpty),
      json::field("stacked", &R::stacked, d, json::Skip::kIfEmpty),
      json::field("font", &R::font, d, json::Skip::kIfEmpty),
      json::field("font_size", &R::font_size, d, json::Skip::kIfEmpty),
      json::field("underline", &R::underline, d, json::Skip::kIfEmpty),
      json::field("strike", &R::strike, d, json::Skip::kIfEmpty),
      json::field("valign", &R::valign, d, json::Skip::kIfEmpty));
}

// A cell's style: the default style costs nothing, others are shared between
// the cells that were given the same handle. Reading never copies; edit()
// gives this cell its own copy first when the style is shared.
class XlsxStyleRef {
 public:
  XlsxStyleRef() = default;
  XlsxStyleRef(XlsxCellStyle style);  // NOLINT: a style stands for its handle
  XlsxStyleRef(const XlsxStyleRef& other) noexcept;
  XlsxStyleRef(XlsxStyleRef&& other) noexcept : style_(other.style_) { other.style_ = nullptr; }
  XlsxStyleRef& operator=(const XlsxStyleRef& other) noexcept;
  XlsxStyleRef& operator=(XlsxStyleRef&& other) noexcept;
  ~XlsxStyleRef() { release(); }

  const XlsxCellStyle& get() const;
  const XlsxCellStyle* operator->() const { return &get(); }
  XlsxCellStyle& edit();
  bool is_default() const { return !style_; }
  // True when both handles point at the same stored style (or both default).
  bool same_as(const XlsxStyleRef& other) const { return style_ == other.style_; }
  // What same_as compares, as a key for tables of handles; null for the
  // default style.
  const void* identity() const { return style_; }

  bool operator==(const XlsxStyleRef& other) const {
    return style_ == other.style_ || get() == other.get();
  }

 private:
  struct Shared;  // the style with its count of handles
  void release() noexcept;
  Shared* style_ = nullptr;
};

// std::optional<double> in the size of a double, for the value of every
// cell: absence is one NaN bit pattern that arithmetic never produces (a
// stored NaN of that pattern becomes the ordinary quiet NaN). A second such
// pattern is absence that says the cell's value is a text: a formula's text
// result, which its display alone would not tell from a truth value or an
// error ("TRUE", "#N/A"). It travels with the cell but not in JSON, where
// it is null as absence is; a recalculation gives it again.
class OptionalNumber {
 public:
  OptionalNumber() = default;
  OptionalNumber(std::nullopt_t) {}                 // NOLINT: as std::optional
  OptionalNumber(double x) { *this = x; }           // NOLINT
  OptionalNumber(const std::optional<double>& x) {  // NOLINT
    if (x) *this = *x;
  }
  OptionalNumber& operator=(std::nullopt_t) {
    bits_ = kNone;
    return *this;
  }
  OptionalNumber& operator=(double x);
  OptionalNumber& operator=(const std::optional<double>& x) {
    return x ? (*this = *x) : (*this = std::nullopt);
  }

  bool has_value() const { return (bits_ | 1) != kNone; }
  // No number, and the value is a text.
  void set_text() { bits_ = kText; }
  bool is_text() const { return bits_ == kText; }
  explicit operator bool() const { return has_value(); }
  double operator*() const;
  double value() const;  // throws std::bad_optional_access when absent
  double value_or(double fallback) const { return has_value() ? **this : fallback; }
  void reset() { bits_ = kNone; }
  double emplace(double x) {
    *this = x;
    return **this;
  }
  operator std::optional<double>() const {  // NOLINT: reads as the std type
    return has_value() ? std::optional<double>(**this) : std::nullopt;
  }

  friend bool operator==(const OptionalNumber& a, const OptionalNumber& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }
  friend bool operator==(const OptionalNumber& a, const std::optional<double>& b) {
    return a == OptionalNumber(b);
  }
  friend bool operator==(const OptionalNumber& a, double b) { return a.has_value() && *a == b; }
  friend bool operator==(const OptionalNumber& a, std::nullopt_t) { return !a.has_value(); }

 private:
  static constexpr uint64_t kNone = 0x7FF4'DEAD'BEEF'0001ull;
  static constexpr uint64_t kText = kNone & ~uint64_t{1};
  uint64_t bits_ = kNone;
};

// std::optional<std::string> in one pointer, for the formula of every cell.
class OptionalText {
 public:
  OptionalText() = default;
  OptionalText(std::nullopt_t) {}                                              // NOLINT
  OptionalText(std::string text) : text_(new std::string(std::move(text))) {}  // NOLINT
  OptionalText(const char* text) : OptionalText(std::string(text)) {}          // NOLINT
  OptionalText(const std::optional<std::string>& text) {                       // NOLINT
    if (text) text_.reset(new std::string(*text));
  }
  OptionalText(const OptionalText& other)
      : text_(other.text_ ? new std::string(*other.text_) : nullptr) {}
  OptionalText(OptionalText&&) noexcept = default;
  OptionalText& operator=(const OptionalText& other) {
    if (this != &other) text_.reset(other.text_ ? new std::string(*other.text_) : nullptr);
    return *this;
  }
  OptionalText& operator=(OptionalText&&) noexcept = default;
  OptionalText& operator=(std::nullopt_t) {
    text_.reset();
    return *this;
  }
  OptionalText& operator=(std::string text) {
    if (text_)
      *text_ = std::move(text);
    else
      text_.reset(new std::string(std::move(text)));
    return *this;
  }
  OptionalText& operator=(const char* text) { return *this = std::string(text); }

  bool has_value() const { return text_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return *text_; }
  std::string& operator*() { return *text_; }
  const std::string* operator->() const { return text_.get(); }
  std::string* operator->() { return text_.get(); }
  const std::string& value() const;  // throws std::bad_optional_access when absent
  std::string value_or(std::string_view fallback) const {
    return text_ ? *text_ : std::string(fallback);
  }
  void reset() { text_.reset(); }
  template <class... Args>
  std::string& emplace(Args&&... args) {
    text_.reset(new std::string(std::forward<Args>(args)...));
    return *text_;
  }
  operator std::optional<std::string>() const {  // NOLINT: reads as the std type
    return text_ ? std::optional<std::string>(*text_) : std::nullopt;
  }

  friend bool operator==(const OptionalText& a, const OptionalText& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }
  friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }
  friend bool operator==(const OptionalText& a, const std::string& b) { return a && *a == b; }
  friend bool operator==(const OptionalText& a, std::string_view b) { return a && *a == b; }
  friend bool operator==(const OptionalText& a, const char* b) { return a && *a == b; }
  friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a.has_value(); }

 private:
  std::unique_ptr<std::string> text_;
};

// A cell's text in 16 bytes, half a std::string: up to 15 bytes in place,
// longer ones on the heap. A sheet holds three per cell (its key, raw and
// display text), most of them short numbers and words, so a store of a
// million cells is some 48 MB smaller than with std::string. It reads as a
// string_view, converts to std::string where one is asked for, and keeps a
// terminating zero so c_str() is at hand.
class CellText {
 public:
  CellText() noexcept { set_empty(); }
  CellText(std::string_view text) { set(text); }               // NOLINT: a string
  CellText(const std::string& text) { set(text); }             // NOLINT
  CellText(const char* text) { set(std::string_view(text)); }  // NOLINT
  CellText(const CellText& other) { set(other.view()); }
  CellText(CellText&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.set_empty();
  }
  CellText& operator=(const CellText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  CellText& operator=(CellText&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      other.set_empty();
    }
    return *this;
  }
  CellText& operator=(std::string_view text) { return assign(text); }
  CellText& operator=(const std::string& text) { return assign(text); }
  CellText& operator=(const char* text) { return assign(std::string_view(text)); }
  ~CellText() { release(); }

  const char* data() const noexcept { return on_heap() ? heap_data() : bytes_; }
  const char* c_str() const noexcept { return data(); }
  size_t size() const noexcept {
    return on_heap() ? static_cast<size_t>(heap_size() & kSizeMask)
                     : kInline - static_cast<unsigned char>(bytes_[kInline]);
  }
  size_t length() const noexcept { return size(); }
  bool empty() const noexcept { return size() == 0; }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: reads as text
  operator std::string() const { return std::string(view()); }   // NOLINT
  std::string str() const { return std::string(view()); }

  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  char operator[](size_t i) const noexcept { return data()[i]; }
  char front() const noexcept { return data()[0]; }
  char back() const noexcept { return data()[size() - 1]; }
  bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
  bool starts_with(char c) const noexcept { return view().starts_with(c); }
  bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
  bool ends_with(char c) const noexcept { return view().ends_with(c); }
  size_t find(std::string_view s, size_t from = 0) const noexcept { return view().find(s, from); }
  size_t find(char c, size_t from = 0) const noexcept { return view().find(c, from); }
  size_t rfind(char c, size_t from = std::string_view::npos) const noexcept {
    return view().rfind(c, from);
  }
  size_t find_first_of(std::string_view s, size_t from = 0) const noexcept {
    return view().find_first_of(s, from);
  }
  size_t find_first_not_of(std::string_view s, size_t from = 0) const noexcept {
    return view().find_first_not_of(s, from);
  }
  int compare(std::string_view s) const noexcept { return view().compare(s); }
  // As std::string's: a copy of the piece.
  std::string substr(size_t from, size_t count = std::string_view::npos) const {
    return std::string(view().substr(from, count));
  }

  void clear() noexcept {
    release();
    set_empty();
  }
  CellText& assign(std::string_view text) {
    CellText copy(text);  // the text may lie inside this one's own bytes
    return *this = std::move(copy);
  }
  CellText& operator+=(std::string_view text) { return assign(std::string(view()) += text); }
  CellText& operator+=(char c) { return *this += std::string_view(&c, 1); }

  friend bool operator==(const CellText& a, const CellText& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const CellText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const CellText& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const CellText& a, const char* b) noexcept { return a.view() == b; }
  friend auto operator<=>(const CellText& a, const CellText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend auto operator<=>(const CellText& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend std::string operator+(const CellText& a, const CellText& b) {
    return std::string(a.view()) += b.view();
  }
  friend std::string operator+(const CellText& a, std::string_view b) {
    return std::string(a.view()) += b;
  }
  friend std::string operator+(std::string_view a, const CellText& b) {
    return std::string(a) += b.view();
  }
  friend std::string operator+(const CellText& a, const std::string& b) {
    return std::string(a.view()) += b;
  }
  friend std::string operator+(const std::string& a, const CellText& b) {
    return std::string(a) += b.view();
  }
  friend std::string operator+(const CellText& a, const char* b) {
    return std::string(a.view()) += b;
  }
  friend std::string operator+(const char* a, const CellText& b) {
    return std::string(a) += b.view();
  }
  friend std::string operator+(const CellText& a, char b) { return std::string(a.view()) += b; }
  friend std::string operator+(char a, const CellText& b) { return std::string(1, a) += b.view(); }
  friend std::ostream& operator<<(std::ostream& out, const CellText& t) { return out << t.view(); }

 private:
  static constexpr size_t kInline = 15;
  static constexpr uint64_t kHeapFlag = uint64_t{1} << 63;
  static constexpr uint64_t kSizeMask = kHeapFlag - 1;
  static_assert(std::endian::native == std::endian::little,
                "the heap flag is the top bit of the last byte");

  bool on_heap() const noexcept {
    return (static_cast<unsigned char>(bytes_[kInline]) & 0x80) != 0;
  }
  const char* heap_data() const noexcept {
    const char* p;
    std::memcpy(&p, bytes_, sizeof p);
    return p;
  }
  uint64_t heap_size() const noexcept {
    uint64_t n;
    std::memcpy(&n, bytes_ + 8, sizeof n);
    return n;
  }
  void set_empty() noexcept {
    bytes_[0] = '\0';
    bytes_[kInline] = static_cast<char>(kInline);
  }
  // Fills the bytes from nothing: the old text, if any, is already released.
  void set(std::string_view text);
  void release() noexcept {
    if (on_heap()) delete[] heap_data();
  }

  char bytes_[16];
};

struct XlsxCell {
  CellText raw;
  CellText display;
  OptionalNumber numeric;
  OptionalText formula;
  XlsxStyleRef style;
  bool operator==(const XlsxCell&) const = default;
};
constexpr auto json_record(std::type_identity<XlsxCell>) {
  using R = XlsxCell;
  return json::record<R>("XlsxCell", json::field("raw", &R::raw),
                         json::field("display", &R::display),
                         json::field("numeric", &R::numeric, json::Presence::kDefault),
                         json::field("formula", &R::formula, json::Presence::kDefault),
                         json::field("style", &R::style, json::Presence::kDefault));
}

// The cells of a sheet by A1 key. A flat store: cells live in chunks of
// fixed capacity (no allocation per cell, and a reference stays valid until
// its cell is erased) with an open-addressing index over the keys. Iteration
// follows the order of insertion, changed by erasure (the last cell takes the
// erased cell's place); the JSON form is sorted by key. A cell's place is
// its chunk and its slot in the chunk, so stores gathered on several threads
// join by taking their chunks over, partly filled ones included.
class XlsxCellMap {
 public:
  using key_type = CellText;
  using mapped_type = XlsxCell;
  using value_type = std::pair<const CellText, XlsxCell>;
  using size_type = size_t;

  template <bool kConst>
  class Iter {
   public:
    using Map = std::conditional_t<kConst, const XlsxCellMap, XlsxCellMap>;
    using value_type = XlsxCellMap::value_type;
    using reference = std::conditional_t<kConst, const value_type&, value_type&>;
    using pointer = std::conditional_t<kConst, const value_type*, value_type*>;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    Iter() = default;
    Iter(Map* map, uint64_t place) : map_(map), place_(place) {}
    operator Iter<true>() const { return Iter<true>(map_, place_); }  // NOLINT: as std iterators
    reference operator*() const { return map_->slot(place_); }
    pointer operator->() const { return &map_->slot(place_); }
    Iter& operator++() {
      place_ = map_->next_place(place_);
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iter& o) const { return place_ == o.place_; }
    uint64_t place() const { return place_; }

   private:
    Map* map_ = nullptr;
    uint64_t place_ = 0;  // chunk << kChunkBits | slot
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;
  struct Chunk;

  XlsxCellMap();
  XlsxCellMap(const XlsxCellMap& other);
  XlsxCellMap(XlsxCellMap&& other) noexcept;
  XlsxCellMap& operator=(const XlsxCellMap& other);
  XlsxCellMap& operator=(XlsxCellMap&& other) noexcept;
  ~XlsxCellMap();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear();
  void reserve(size_t n);

  iterator begin() { return {this, 0}; }
  iterator end() { return {this, end_place()}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, end_place()}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  // The cells in the order of iteration, in blocks that several threads may
  // walk at once: block `b` of block_count() runs from block_begin(b) to
  // block_begin(b + 1).
  size_t block_count() const { return used_.size(); }
  const_iterator block_begin(size_t b) const {
    return {this, b < used_.size() ? static_cast<uint64_t>(b) << kChunkBits : end_place()};
  }

  iterator find(std::string_view key) { return {this, locate(key)}; }
  const_iterator find(std::string_view key) const { return {this, locate(key)}; }
  bool contains(std::string_view key) const { return locate(key) != end_place(); }
  size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  // Throws std::out_of_range for an absent key, as std::map does.
  XlsxCell& at(std::string_view key);
  const XlsxCell& at(std::string_view key) const;

  XlsxCell& operator[](std::string_view key) { return try_emplace(key).first->second; }
  std::pair<iterator, bool> try_emplace(std::string_view key);
  std::pair<iterator, bool> try_emplace(std::string_view key, XlsxCell cell);
  std::pair<iterator, bool> emplace(std::string_view key, XlsxCell cell) {
    return try_emplace(key, std::move(cell));
  }
  std::pair<iterator, bool> insert(value_type entry) {
    return try_emplace(entry.first, std::move(entry.second));
  }
  std::pair<iterator, bool> insert_or_assign(std::string_view key, XlsxCell cell);

  size_t erase(std::string_view key);
  // The returned iterator is at the same position, which now holds the cell
  // that was last (or is end()).
  iterator erase(const_iterator it);

  // Same keys with equal cells, in any order.
  bool operator==(const XlsxCellMap& other) const;

  // The cells chunk by chunk, in iteration order, for passes that share a
  // store out between threads.
  size_t chunk_count() const { return chunks_.size(); }
  std::span<value_type> chunk(size_t c) { return {&slot(c << kChunkBits), used_[c]}; }
  std::span<const value_type> chunk(size_t c) const { return {&slot(c << kChunkBits), used_[c]}; }

  // The cells taken out for one last pass in order, chunk by chunk: the
  // store is left empty and its index let go at once, and the pass lets each
  // chunk go when done with it, so that their memory serves what it makes.
  // Chunks may be read and let go from several threads, each chunk by one.
  class Chunks {
   public:
    Chunks();
    Chunks(Chunks&&) noexcept;
    Chunks& operator=(Chunks&&) noexcept;
    ~Chunks();
    size_t size() const { return chunks_.size(); }
    // Empty once let go.
    std::span<const value_type> operator[](size_t c) const;
    void release(size_t c);

   private:
    friend class XlsxCellMap;
    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::vector<uint32_t> used_;
  };
  Chunks take_chunks();

  // Cells gathered by one thread in order, without an index, to be joined
  // into a store with the other threads' cells.
  class Builder {
   public:
    Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;
    ~Builder();
    void append(std::string_view key, XlsxCell&& cell);
    size_t size() const { return size_; }
    // Every cell's key replaced by key_of(its key), in place: cells gathered
    // under a provisional key get their own without being gathered again.
    void rekey(const std::function<CellText(std::string_view)>& key_of);

   private:
    friend class XlsxCellMap;
    std::vector<std::unique_ptr<Chunk>> chunks_;
    size_t size_ = 0;  // every chunk but the last is full
  };
  // The parts' cells in one store, a later cell replacing an earlier one of
  // the same key.
  static XlsxCellMap join(std::vector<Builder>&& parts);
  // The same when the caller vouches that no key repeats: the parts' full
  // chunks are taken over as they are and indexed, at the first lookup, on
  // up to `threads` threads.
  static XlsxCellMap join_distinct(std::vector<Builder>&& parts, size_t threads);

 private:
  static constexpr size_t kChunkBits = 10;
  static constexpr size_t kChunkSize = size_t{1} << kChunkBits;
  static constexpr uint32_t kEmpty = UINT32_MAX;

  value_type& slot(uint64_t place) const;
  uint64_t end_place() const { return static_cast<uint64_t>(used_.size()) << kChunkBits; }
  uint64_t next_place(uint64_t place) const {
    const uint64_t next = place + 1;
    return (next & (kChunkSize - 1)) == used_[place >> kChunkBits]
               ? ((place >> kChunkBits) + 1) << kChunkBits
               : next;
  }
  uint64_t locate(std::string_view key) const;  // end_place() when absent
  uint64_t append(std::string_view key, XlsxCell&& cell, uint64_t hash);
  void index_insert(uint64_t hash, uint64_t place);
  size_t index_slot_of(uint64_t place) const;
  // A joined store is indexed at its first lookup or change, not before:
  // a store that is only walked (written out, sent as JSON) never is.
  void ensure_index() const;
  void build_index() const;  // on index_threads_ threads

  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::vector<uint32_t> used_;           // cells in each chunk; none is empty
  mutable std::vector<uint32_t> index_;  // per slot: a place, or empty
  mutable std::atomic<bool> indexed_{true};
  mutable std::mutex index_mutex_;  // for the first lookups, which may come from several threads
  size_t index_threads_ = 1;        // for building the index when it is first needed
  size_t size_ = 0;
};

}  // namespace tavro::workbook

namespace tavro::json {
template <>
struct is_optional<workbook::OptionalNumber> : std::true_type {};
template <>
struct is_optional<workbook::OptionalText> : std::true_type {};
}  // namespace tavro::json

// The style handle travels as the style itself.
namespace tavro::json::detail {

template <>
struct Codec<workbook::XlsxStyleRef> {
  static Step read(Reader& r, workbook::XlsxStyleRef& out);
  static Value to_value(const workbook::XlsxStyleRef& v) {
    return Codec<workbook::XlsxCellStyle>::to_value(v.get());
  }
  // Most cells share a handful of styles, the default above all, so a
  // style's text is kept and appended again while the same style repeats.
  static void write(std::string& out, const workbook::XlsxStyleRef& v);
  static bool empty(const workbook::XlsxStyleRef&) { return false; }
};

template <>
struct Codec<workbook::OptionalNumber> {
  static Step read(Reader& r, workbook::OptionalNumber& out) {
    std::optional<double> v;
    if (auto s = Codec<std::optional<double>>::read(r, v); !s) return s;
    out = v;
    return {};
  }
  static Value to_value(const workbook::OptionalNumber& v) {
    return v ? Codec<double>::to_value(*v) : Value();
  }
  static void write(std::string& out, const workbook::OptionalNumber& v) {
    if (v) {
      write_f64(out, *v);
    } else {
      out += "null";
    }
  }
  static bool empty(const workbook::OptionalNumber& v) { return !v.has_value(); }
};

template <>
struct Codec<workbook::OptionalText> {
  static Step read(Reader& r, workbook::OptionalText& out) {
    std::optional<std::string> v;
    if (auto s = Codec<std::optional<std::string>>::read(r, v); !s) return s;
    out = v ? workbook::OptionalText(std::move(*v)) : workbook::OptionalText();
    return {};
  }
  static Value to_value(const workbook::OptionalText& v) { return v ? Value(*v) : Value(); }
  static void write(std::string& out, const workbook::OptionalText& v) {
    if (v) {
      write_escaped_string(out, *v);
    } else {
      out += "null";
    }
  }
  static bool empty(const workbook::OptionalText& v) { return !v.has_value(); }
};

template <>
struct Codec<workbook::CellText> {
  static constexpr std::string_view expected = "a string";
  static Step read(Reader& r, workbook::CellText& out) {
    std::string text;
    if (auto s = Codec<std::string>::read(r, text); !s) return s;
    out = text;
    return {};
  }
  static Value to_value(const workbook::CellText& v) { return Value(v.str()); }
  static void write(std::string& out, const workbook::CellText& v) { write_escaped_string(out, v); }
  static bool empty(const workbook::CellText& v) { return v.empty(); }
};

template <>
struct Codec<workbook::XlsxCellMap> {
  static constexpr std::string_view expected = "a map";
  static Step read(Reader& r, workbook::XlsxCellMap& out);
  static Value to_value(const workbook::XlsxCellMap& v);
  static void write(std::string& out, const workbook::XlsxCellMap& v);
  static bool empty(const workbook::XlsxCellMap& v) { return v.empty(); }
};

}  // namespace tavro::json::detail
