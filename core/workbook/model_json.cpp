// JSON of the pieces the binder does not know: the shared style handle and
// the integer-keyed size maps.
#include "core/workbook/model.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "core/util/number_text.h"
#include "core/util/parallel.h"

namespace tavro::workbook {

std::string default_chart_type() { return "bar"; }
std::string default_cf_color() { return "#10B981"; }

std::string conditional_rule_fields(const XlsxConditionalRule& rule) {
  std::string out = rule.range;
  out += '\x1f';
  out += rule.rule_type;
  out += '\x1f';
  if (rule.threshold) out += format_f64(*rule.threshold);
  out += '\x1f';
  out += rule.color;
  return out;
}

std::string chart_fields(const XlsxEmbeddedChart& c) {
  std::string out;
  for (const std::string* f : {&c.title, &c.chart_type, &c.categories_range, &c.values_range}) {
    out += *f;
    out += '\x1f';
  }
  out += c.series_name ? *c.series_name : std::string("\x1e");
  out += '\x1f';
  out += c.series_colour ? *c.series_colour : std::string("\x1e");
  out += '\x1f';
  out += c.title_deleted.value_or(false) ? "1" : "0";
  // Only a chart of several series says more, so the digest of a chart of
  // one stays what it was.
  for (const XlsxChartSeries& s : c.more_series) {
    out += '\x1d';
    for (const std::optional<std::string>* f : {&s.name, &s.colour, &s.chart_type}) {
      out += *f ? **f : std::string("\x1e");
      out += '\x1f';
    }
    out += s.values_range;
  }
  if (c.place) {
    out += '\x1b';
    out += *c.place;
  }
  if (!c.point_colours.empty()) {
    out += '\x1c';
    for (const std::string& colour : c.point_colours) {
      out += colour;
      out += '\x1f';
    }
  }
  if (c.grouping) {
    out += '\x1a';
    out += *c.grouping;
  }
  if (c.bar_dir) {
    out += '\x19';
    out += *c.bar_dir;
  }
  if (c.legend_position) {
    out += '\x18';
    out += *c.legend_position;
  }
  // Labels only where a series shows some, so a chart without says what it did.
  auto labels = [&](const std::optional<ChartLabels>& l, size_t series) {
    if (!l) return;
    out += '\x17';
    out += std::to_string(series);
    for (bool f : {l->value, l->percent, l->category, l->series}) out += f ? '1' : '0';
    out += l->position.value_or("");
  };
  if (c.absolute_ranges.value_or(false)) out += '\x16';
  labels(c.data_labels, 0);
  for (size_t i = 0; i < c.more_series.size(); ++i) labels(c.more_series[i].data_labels, i + 1);
  return out;
}

namespace {
const XlsxCellStyle& default_style() {
  static const XlsxCellStyle style;
  return style;
}
}  // namespace

struct XlsxStyleRef::Shared {
  XlsxCellStyle style;
  std::atomic<uint32_t> handles{1};
};

XlsxStyleRef::XlsxStyleRef(XlsxCellStyle style) {
  if (!(style == default_style())) style_ = new Shared{std::move(style)};
}

XlsxStyleRef::XlsxStyleRef(const XlsxStyleRef& other) noexcept : style_(other.style_) {
  if (style_) style_->handles.fetch_add(1, std::memory_order_relaxed);
}

XlsxStyleRef& XlsxStyleRef::operator=(const XlsxStyleRef& other) noexcept {
  if (style_ != other.style_) {
    if (other.style_) other.style_->handles.fetch_add(1, std::memory_order_relaxed);
    release();
    style_ = other.style_;
  }
  return *this;
}

XlsxStyleRef& XlsxStyleRef::operator=(XlsxStyleRef&& other) noexcept {
  if (this != &other) {
    release();
    style_ = other.style_;
    other.style_ = nullptr;
  }
  return *this;
}

void XlsxStyleRef::release() noexcept {
  if (style_ && style_->handles.fetch_sub(1, std::memory_order_acq_rel) == 1) delete style_;
  style_ = nullptr;
}

const XlsxCellStyle& XlsxStyleRef::get() const { return style_ ? style_->style : default_style(); }

XlsxCellStyle& XlsxStyleRef::edit() {
  if (!style_) {
    style_ = new Shared{};
  } else if (style_->handles.load(std::memory_order_acquire) > 1) {
    Shared* own = new Shared{style_->style};
    release();
    style_ = own;
  }
  return style_->style;
}

OptionalNumber& OptionalNumber::operator=(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  bits_ = (b | 1) == kNone ? 0x7FF8'0000'0000'0000ull : b;
  return *this;
}

double OptionalNumber::operator*() const {
  double x;
  std::memcpy(&x, &bits_, sizeof x);
  return x;
}

double OptionalNumber::value() const {
  if (!has_value()) throw std::bad_optional_access();
  return **this;
}

const std::string& OptionalText::value() const {
  if (!text_) throw std::bad_optional_access();
  return *text_;
}

}  // namespace tavro::workbook

namespace tavro::json::detail {

namespace {

// While a cell map is read: the text of the last style read and its handle.
// Cells mostly repeat one style's text, and a JSON object ends at its own
// closing brace, so text that goes on with the same bytes is the same style;
// it is taken over without reading it again, and the cells share it.
struct StyleMemo {
  std::string text;
  workbook::XlsxStyleRef style;
};
thread_local StyleMemo* style_memo = nullptr;

// The sheet's cell index is built on this many threads at most.
constexpr size_t kMaxIndexThreads = 8;
// A map of this many cells, written where the text may leave room
// (RoomyText), is written on several threads, in blocks of at least
// kWriteAtOnceBlockCells cells.
constexpr size_t kWriteAtOnceCells = 32768;
constexpr size_t kWriteAtOnceBlockCells = 8192;

}  // namespace

Step Codec<workbook::XlsxStyleRef>::read(Reader& r, workbook::XlsxStyleRef& out) {
  StyleMemo* memo = style_memo;
  if (memo && r.peek_after_ws() == '{' && r.skip_if_next(memo->text)) {
    out = memo->style;
    return {};
  }
  const size_t begin = r.index();
  workbook::XlsxCellStyle style;
  if (auto s = Codec<workbook::XlsxCellStyle>::read(r, style); !s) return s;
  out = workbook::XlsxStyleRef(std::move(style));
  if (memo && r.unplaced == 0) {
    memo->text.assign(r.read_since(begin));
    memo->style = out;
  }
  return {};
}

// The cells of one stretch of a cell map, with what joining needs to know.
struct CellRun {
  workbook::XlsxCellMap::Builder cells;
  bool rising = true;  // keys in strictly rising byte order
  std::string first_key;
  std::string last_key;

  void append(const std::string& key, workbook::XlsxCell&& cell) {
    if (cells.size() == 0) {
      first_key = key;
    } else if (rising) {
      rising = last_key < key;
    }
    last_key = key;
    cells.append(key, std::move(cell));
  }
};

enum class RunEnd {
  kClosed,   // at the map's closing brace (not consumed)
  kStopped,  // just after the comma that ends at the stop place
  kMissed,   // a member went past the stop place
};

constexpr size_t kNoStop = SIZE_MAX;

// Members from the reader's place (after the opening brace or a comma) until
// the closing brace, or until a comma that ends exactly at `stop`.
std::expected<RunEnd, Error> read_members(Reader& r, CellRun& run, bool first, size_t stop) {
  std::string key;
  for (;;) {
    if (!first && stop != kNoStop) {
      r.peek_after_ws();
      if (r.index() + 1 == stop && r.peek() == ',') {
        r.eat();
        return RunEnd::kStopped;
      }
      if (r.index() + 1 > stop) return RunEnd::kMissed;
    }
    auto more = r.next_key(first, key);
    if (!more) return std::unexpected(more.error());
    if (!*more) return RunEnd::kClosed;
    if (auto s = r.colon(); !s) return std::unexpected(s.error());
    workbook::XlsxCell cell;
    if (auto s = Codec<workbook::XlsxCell>::read(r, cell); !s) {
      return std::unexpected(in_member(std::move(s), key).error());
    }
    run.append(key, std::move(cell));
  }
}

// A large map is read in stretches on several threads. A stretch starts at a
// guessed member start (a key's quote right after the `},` that ends a cell)
// and stops at the next stretch's start. The guess may fall inside a string;
// but the first stretch starts at a true member, and a stretch that ends
// exactly where the next one starts proves that start true, so the stretches
// are checked in order and the first that fails to prove its successor ends
// the round. Anything that fails is read again on the caller's reader, which
// gives the same cells and the same errors as reading it all in one go.
// Rounds grow with what has been read, so a map that ends early wastes at
// most as much reading as it holds.
constexpr size_t kFirstStretchBytes = size_t{4} << 20;
constexpr size_t kMaxGuessScanBytes = size_t{1} << 20;
// A stretch is never shorter than this.
constexpr size_t kMinStretchBytes = size_t{1} << 20;

// Where the first `},"` at or after `from` puts a member start (its quote),
// or kNoStop when there is none close by.
size_t guess_member_start(Reader probe, size_t from) {
  char before = 0, last = 0;
  for (size_t i = from; i < from + kMaxGuessScanBytes; ++i) {
    probe.seek(i);
    const auto c = probe.peek();
    if (!c) return kNoStop;
    if (before == '}' && last == ',' && *c == '"') return i;
    before = last;
    last = *c;
  }
  return kNoStop;
}

struct StretchResult {
  CellRun run;
  std::expected<RunEnd, Error> end = RunEnd::kMissed;
  size_t index = 0;  // where the reader stopped
};

// One round from `start` (a true member start) over about `window` bytes;
// the runs proven true are appended. Returns where the caller's reader goes
// on and whether the map's closing brace was reached; nullopt when the first
// stretch already failed, which the caller then reads itself.
struct RoundEnd {
  size_t index;
  bool closed;
};
std::optional<RoundEnd> read_round(const Reader& r, size_t start, size_t window, size_t threads,
                                   std::vector<CellRun>& runs) {
  std::vector<size_t> starts{start};
  const size_t step = std::max(window / threads, kMinStretchBytes);
  for (size_t k = 1; k <= threads; ++k) {
    const size_t guess = guess_member_start(r, std::max(starts.back() + 1, start + k * step));
    // Past the last guess, the last stretch reads on to the closing brace.
    starts.push_back(guess);
    if (guess == kNoStop) break;
  }
  // The last start only bounds the stretch before it.
  const size_t count = starts.size() - 1;
  std::vector<StretchResult> results(count);
  parallel::for_blocks(
      count, 1,
      [&](size_t lo, size_t hi) {
        StyleMemo memo;
        struct Scope {
          StyleMemo* outer;
          ~Scope() { style_memo = outer; }
        } scope{std::exchange(style_memo, &memo)};
        for (size_t k = lo; k < hi; ++k) {
          Reader sub = r;
          sub.seek(starts[k]);
          try {
            results[k].end = read_members(sub, results[k].run, true, starts[k + 1]);
          } catch (const std::exception&) {
            results[k].end =
                RunEnd::kMissed;  // read again by the caller, where it throws as before
          }
          results[k].index = sub.index();
        }
      },
      threads);
  std::optional<RoundEnd> end;
  for (size_t k = 0; k < count; ++k) {
    auto& result = results[k];
    if (!result.end || *result.end == RunEnd::kMissed) break;
    runs.push_back(std::move(result.run));
    end = RoundEnd{result.index, *result.end == RunEnd::kClosed};
    if (end->closed) break;
  }
  return end;
}

// As any map (a repeated key keeps its last value, in the place of its first),
// but the cells are gathered first and indexed once at the end: keys in
// strictly rising byte order, as the writer puts them, are distinct, and the
// index is then built on several threads.
Step Codec<workbook::XlsxCellMap>::read(Reader& r, workbook::XlsxCellMap& out) {
  auto c = r.peek_after_ws();
  if (c != '{') {
    if (!c) return std::unexpected(r.error_peek("EOF while parsing a value"));
    return std::unexpected(r.invalid_type(expected));
  }
  if (auto s = r.enter(); !s) return s;
  r.eat();
  out.clear();
  StyleMemo memo;
  struct Scope {
    StyleMemo* outer;
    ~Scope() { style_memo = outer; }
  } scope{std::exchange(style_memo, &memo)};
  const size_t threads = parallel::threads(kMaxIndexThreads);
  const size_t object_start = r.index();
  std::vector<CellRun> runs(1);
  bool in_rounds = threads > 1 && r.unplaced == 0;
  Step result = [&]() -> Step {
    bool first = true;
    for (;;) {
      const size_t done = r.index() - object_start;
      size_t stop = kNoStop;
      if (in_rounds && done < kFirstStretchBytes) {
        stop = guess_member_start(r, object_start + kFirstStretchBytes);
      } else if (in_rounds && first && done > 0) {
        // At a true member start: a round from here.
        auto round = read_round(r, r.index(), done, threads, runs);
        if (!round) {
          in_rounds = false;
          continue;
        }
        r.seek(round->index);
        if (round->closed) return {};
        runs.emplace_back();
        continue;
      } else {
        in_rounds = false;
      }
      auto end = read_members(r, runs.back(), first, stop);
      if (!end) return std::unexpected(end.error());
      if (*end == RunEnd::kClosed) return {};
      if (*end == RunEnd::kMissed) in_rounds = false;
      // Stopped: the comma is read, a member starts here.
      first = *end == RunEnd::kStopped;
      if (first) runs.emplace_back();
    }
  }();
  r.leave();
  if (!result) {
    r.settle_object();
    return std::unexpected(r.fix(std::move(result.error())));
  }
  if (auto s = r.end_object(); !s) return std::unexpected(r.fix(s.error()));
  bool rising = true;
  std::vector<workbook::XlsxCellMap::Builder> parts;
  const std::string* last = nullptr;
  for (auto& run : runs) {
    if (run.cells.size() == 0) continue;
    rising = rising && run.rising && (!last || *last < run.first_key);
    last = &run.last_key;
    parts.push_back(std::move(run.cells));
  }
  out = rising ? workbook::XlsxCellMap::join_distinct(std::move(parts), threads)
               : workbook::XlsxCellMap::join(std::move(parts));
  return {};
}

Value Codec<workbook::XlsxCellMap>::to_value(const workbook::XlsxCellMap& v) {
  Object o;
  for (const auto& [key, cell] : v) o.emplace(key, Codec<workbook::XlsxCell>::to_value(cell));
  return Value(std::move(o));
}

void Codec<workbook::XlsxStyleRef>::write(std::string& out, const workbook::XlsxStyleRef& v) {
  static const std::string default_text = [] {
    std::string text;
    write_sorted(text, workbook::XlsxCellStyle{});
    return text;
  }();
  if (v.is_default()) {
    out += default_text;
    return;
  }
  // The last style written on this thread, compared by value: a handle's
  // address may be reused by another style once the first is gone.
  thread_local workbook::XlsxCellStyle last_style;
  thread_local std::string last_text;
  const workbook::XlsxCellStyle& style = v.get();
  if (last_text.empty() || !(style == last_style)) {
    last_text.clear();
    write_sorted(last_text, style);
    last_style = style;
  }
  out += last_text;
}

namespace {

struct CellEntry {
  uint64_t high;
  uint64_t low;
  const workbook::XlsxCellMap::value_type* cell;
};

// Writes the members of cells [from, to) as the one-pass writer does, a
// comma before each but the map's first.
void write_cell_members(std::string& out, const CellEntry* entries, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (i > 0) out.push_back(',');
    write_escaped_string(out, entries[i].cell->first);
    out.push_back(':');
    write_sorted(out, entries[i].cell->second);
  }
}

// Writes the members of a large map on several threads straight into the
// room of a RoomyText, each block of cells at a place of its own, sized by
// its share of the room the buffer has already reserved; the room a block
// did not fill is left (RoomyText::leave_room). False, with the buffer as it
// was, when the map cannot be written so: a block outgrew its place, or the
// text passed the write limit, whose stop the one-pass writer then finds
// where it always has.
bool write_cell_members_at_once(std::string& out, RoomyText& room,
                                const std::vector<CellEntry>& entries) {
  const size_t begin = out.size();
  const size_t free = out.capacity() - begin;
  // What follows the map keeps a sixteenth of the room.
  const size_t usable = free - free / 16;
  const size_t threads = parallel::threads();
  if (threads < 2 || usable < entries.size() * 16) return false;
  const size_t blocks = std::min(entries.size() / kWriteAtOnceBlockCells + 1, threads * 4);
  const size_t limit = write_limit();
  const size_t text_before = text_size(out);
  struct Block {
    size_t from, to;     // cells
    size_t place, size;  // the block's place in the buffer, and the bytes written there
    bool whole = false;
  };
  std::vector<Block> parts(blocks);
  for (size_t b = 0; b < blocks; ++b) {
    parts[b].from = entries.size() * b / blocks;
    parts[b].to = entries.size() * (b + 1) / blocks;
    parts[b].place = begin + usable / blocks * b;
  }
  out.resize_and_overwrite(begin + usable, [](char*, size_t n) { return n; });
  std::atomic<size_t> written{0};
  std::atomic<bool> failed{false};
  char* const buffer = out.data();
  parallel::for_each(blocks, [&](size_t b) {
    Block& part = parts[b];
    const size_t room_end = b + 1 < blocks ? parts[b + 1].place : begin + usable;
    thread_local std::string piece;
    WriteLimit none(SIZE_MAX);
    size_t at = part.place;
    for (size_t i = part.from; i < part.to;) {
      if (failed.load(std::memory_order_relaxed)) return;
      if (text_before + written.load(std::memory_order_relaxed) > limit) return failed.store(true);
      const size_t stop = std::min(part.to, i + 256);
      piece.clear();
      write_cell_members(piece, entries.data(), i, stop);
      if (piece.size() > room_end - at) return failed.store(true);
      std::memcpy(buffer + at, piece.data(), piece.size());
      at += piece.size();
      written.fetch_add(piece.size(), std::memory_order_relaxed);
      i = stop;
    }
    part.size = at - part.place;
    part.whole = true;
  });
  const bool whole =
      std::all_of(parts.begin(), parts.end(), [](const Block& b) { return b.whole; });
  if (!whole || text_before + written.load() > limit) {
    out.resize(begin);
    return false;
  }
  for (size_t b = 0; b + 1 < blocks; ++b) {
    room.leave_room(parts[b].place + parts[b].size, parts[b + 1].place);
  }
  out.resize(parts.back().place + parts.back().size);
  return true;
}

}  // namespace

// The keys in byte order, sorted on their first sixteen bytes packed into two
// big-endian words (zero after the end), so that most comparisons touch no
// cell; equal words are settled on the keys themselves.
void Codec<workbook::XlsxCellMap>::write(std::string& out, const workbook::XlsxCellMap& v) {
  using Entry = CellEntry;
  auto word = [](std::string_view key, size_t from) {
    uint64_t w = 0;
    for (size_t i = 0; i < 8; ++i) {
      const size_t at = from + i;
      w = w << 8 | (at < key.size() ? static_cast<unsigned char>(key[at]) : 0u);
    }
    return w;
  };
  std::vector<Entry> entries;
  entries.reserve(v.size());
  for (const auto& entry : v)
    entries.push_back({word(entry.first, 0), word(entry.first, 8), &entry});
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return std::string_view(a.cell->first) < std::string_view(b.cell->first);
  });
  out.push_back('{');
  RoomyText* room = roomy_text(out);
  if (room && entries.size() >= kWriteAtOnceCells &&
      write_cell_members_at_once(out, *room, entries)) {
    out.push_back('}');
    return;
  }
  bool first = true;
  for (const Entry& entry : entries) {
    if (past_write_limit(out)) return;
    if (!first) out.push_back(',');
    first = false;
    write_escaped_string(out, entry.cell->first);
    out.push_back(':');
    write_sorted(out, entry.cell->second);
  }
  out.push_back('}');
}

}  // namespace tavro::json::detail
