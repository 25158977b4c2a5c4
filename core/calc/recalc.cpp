// Recalculation in dependency order.
//
// Each formula is evaluated once its inputs are final: formulas are visited
// in coordinate order, and a read of a formula cell that is not final yet
// stops the evaluation, puts that cell on an explicit stack and retries the
// reader after it. A read of a cell whose evaluation is waiting further down
// the stack closes a cycle: every cell on it shows the circular-reference
// error. The result equals what repeated whole passes converge to, in one
// recalculation, without recursion on long chains.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_map>

#include "core/calc/calc.h"
#include "core/calc/engine.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::calc {

using xlsx::XlsxCell;
using xlsx::XlsxSheet;
using xlsx::XlsxWorkbook;

namespace {

using detail::CellSource;
using detail::Evaluator;
using detail::Program;
using detail::Value;
using detail::ValueKind;

constexpr std::string_view kPercentPrefixes[] = {"IRR(",    "TIR(",   "TIR.COST(",
                                                 "XIRR(",   "TIR.X(", "CAGR("};

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}
std::string upper(std::string_view s) { return is_ascii(s) ? ascii_upper(s) : to_upper(s); }

// "B7" exactly as coords_to_cell_ref writes it.
std::optional<xlsx::CellCoords> canonical_coords(std::string_view key) {
  uint64_t col = 0, row = 0;
  size_t i = 0;
  constexpr uint64_t kMax = UINT64_MAX;
  while (i < key.size() && key[i] >= 'A' && key[i] <= 'Z') {
    const uint64_t v = static_cast<uint64_t>(key[i] - 'A' + 1);
    if (col > (kMax - v) / 26) return std::nullopt;
    col = col * 26 + v;
    ++i;
  }
  if (i == 0 || i == key.size() || key[i] == '0') return std::nullopt;
  for (; i < key.size(); ++i) {
    if (key[i] < '0' || key[i] > '9') return std::nullopt;
    const uint64_t v = static_cast<uint64_t>(key[i] - '0');
    if (row > (kMax - v) / 10) return std::nullopt;
    row = row * 10 + v;
  }
  return xlsx::CellCoords{row - 1, col - 1};
}

bool is_ident_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '$' || c == '_';
  }
  return is_alphabetic(c) || is_numeric(c);
}

// --- Priming -------------------------------------------------------------------------

void prime_cell(XlsxCell& cell) {
  const std::string_view r = trim_white_space(cell.raw);
  if (r.starts_with('=')) {
    std::string_view f = r;
    while (f.starts_with('=')) f.remove_prefix(1);
    if (!cell.formula || *cell.formula != f) cell.formula = std::string(f);
    return;
  }
  cell.formula.reset();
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
    if (auto p = detail::read_number(std::string_view(lit).substr(0, lit.size() - 1))) {
      x = *p / 100;
    }
  }
  if (!x) x = detail::read_number(lit);
  if (x) {
    cell.numeric = *x;
    const auto& fmt = cell.style->format;
    std::string d = format_cell_value(*x, fmt ? std::optional<std::string_view>(*fmt) : std::nullopt);
    if (cell.display != d) cell.display = std::move(d);
  } else {
    cell.numeric.reset();
    if (cell.display != cell.raw) cell.display = cell.raw;
  }
}

// --- Cell index ------------------------------------------------------------------------

struct Entry {
  uint64_t row = 0, col = 0;
  XlsxCell* cell = nullptr;
  int32_t formula = -1;
};

// Open addressing from coordinates to entry positions.
class CoordIndex {
 public:
  void build(const std::vector<Entry>& entries) {
    size_t cap = 16;
    while (cap < entries.size() * 2) cap <<= 1;
    slots_.assign(cap, 0);
    mask_ = cap - 1;
    for (size_t i = 0; i < entries.size(); ++i) {
      size_t h = hash(entries[i].row, entries[i].col) & mask_;
      while (slots_[h] != 0) h = (h + 1) & mask_;
      slots_[h] = static_cast<uint32_t>(i + 1);
    }
  }
  int64_t find(const std::vector<Entry>& entries, uint64_t row, uint64_t col) const {
    if (slots_.empty()) return -1;
    size_t h = hash(row, col) & mask_;
    while (uint32_t s = slots_[h]) {
      const Entry& e = entries[s - 1];
      if (e.row == row && e.col == col) return s - 1;
      h = (h + 1) & mask_;
    }
    return -1;
  }

 private:
  static size_t hash(uint64_t row, uint64_t col) {
    uint64_t x = row * 0x9E3779B97F4A7C15ull ^ (col + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    x ^= x >> 29;
    return static_cast<size_t>(x);
  }
  std::vector<uint32_t> slots_;
  size_t mask_ = 0;
};

struct SheetState {
  XlsxSheet* sheet = nullptr;
  std::vector<Entry> entries;
  CoordIndex index;
  std::unordered_map<std::string_view, Entry> odd;  // keys that are no canonical reference
  std::vector<uint32_t> sorted;                     // entry positions by (row, col), on demand
  std::unordered_map<std::string, Value> memo;      // see CellSource::memo
};

enum class State : uint8_t { kPending, kActive, kDone };

struct Formula {
  uint32_t sheet = 0;
  XlsxCell* cell = nullptr;
  std::string text;  // after named-range substitution
  bool cross = false;
  bool compiled = false;
  bool had_value = false;
  Program program;
  std::string rewritten;  // the text `program` was compiled from, when cross
  State state = State::kPending;
};

class Recalc;

class Source final : public CellSource {
 public:
  Source(Recalc& r, uint32_t sheet) : r_(r), sheet_(sheet) {}
  const XlsxCell* at(uint64_t row, uint64_t col) override;
  const XlsxCell* by_key(std::string_view key) override;
  void walk(const xlsx::CellRange& range,
            const std::function<void(const XlsxCell&)>& visit) override;
  void walk_at(const xlsx::CellRange& range,
               const std::function<void(const xlsx::CellCoords&, const XlsxCell&)>& visit) override;
  std::unordered_map<std::string, Value>* memo() override;

 private:
  Recalc& r_;
  uint32_t sheet_;
};

class Recalc {
 public:
  std::vector<SheetState> sheets;
  std::vector<Formula> formulas;
  std::unordered_map<std::string, uint32_t> sheet_lookup;
  std::vector<std::pair<std::string, std::string>> names;  // longest first
  bool workbook_mode = false;
  std::vector<uint32_t> missing;
  bool in_walk = false;
  bool last_foreign = false;

  void add_sheet(XlsxSheet& sheet);
  void run();

  // A read of one entry: its cell, after noting whether it is final.
  const XlsxCell* touch(CellSource& src, const Entry& e) {
    if (e.formula >= 0 && formulas[static_cast<size_t>(e.formula)].state != State::kDone) {
      if (!src.pending || in_walk) missing.push_back(static_cast<uint32_t>(e.formula));
      if (!in_walk) src.pending = true;
    }
    return e.cell;
  }
  const XlsxCell* read(CellSource& src, uint32_t s, uint64_t row, uint64_t col) {
    const SheetState& st = sheets[s];
    const int64_t i = st.index.find(st.entries, row, col);
    return i < 0 ? nullptr : touch(src, st.entries[static_cast<size_t>(i)]);
  }
  const XlsxCell* read_key(CellSource& src, uint32_t s, std::string_view key) {
    if (auto c = canonical_coords(key)) return read(src, s, c->row, c->col);
    const SheetState& st = sheets[s];
    auto it = st.odd.find(key);
    return it == st.odd.end() ? nullptr : touch(src, it->second);
  }
  void walk(CellSource& src, uint32_t s, const xlsx::CellRange& range,
            const std::function<void(const XlsxCell&)>& visit) {
    walk_at(src, s, range, [&](const xlsx::CellCoords&, const XlsxCell& c) { visit(c); });
  }
  void walk_at(CellSource& src, uint32_t s, const xlsx::CellRange& range,
               const std::function<void(const xlsx::CellCoords&, const XlsxCell&)>& visit);

 private:
  void evaluate(uint32_t f, CellSource& src, Value& out, std::string_view& judged);
  void write(Formula& f, const Value& v, bool foreign, std::string_view judged);
  std::string rewrite_cross_sheet(std::string_view text, CellSource& src, bool& any);
  std::string literal_of(const XlsxCell* cell) const;
};

const XlsxCell* Source::at(uint64_t row, uint64_t col) { return r_.read(*this, sheet_, row, col); }
const XlsxCell* Source::by_key(std::string_view key) { return r_.read_key(*this, sheet_, key); }
void Source::walk(const xlsx::CellRange& range,
                  const std::function<void(const XlsxCell&)>& visit) {
  r_.walk(*this, sheet_, range, visit);
}
void Source::walk_at(const xlsx::CellRange& range,
                     const std::function<void(const xlsx::CellCoords&, const XlsxCell&)>& visit) {
  r_.walk_at(*this, sheet_, range, visit);
}
std::unordered_map<std::string, Value>* Source::memo() { return &r_.sheets[sheet_].memo; }

void Recalc::walk_at(CellSource& src, uint32_t s, const xlsx::CellRange& range,
                     const std::function<void(const xlsx::CellCoords&, const XlsxCell&)>& visit) {
  SheetState& st = sheets[s];
  const size_t before = missing.size();
  in_walk = !src.pending;
  const uint64_t count = range.cell_count();
  if (count <= 64 || count <= st.entries.size()) {
    for (uint64_t row = range.first.row; row <= range.last.row; ++row) {
      for (uint64_t col = range.first.col; col <= range.last.col; ++col) {
        const int64_t i = st.index.find(st.entries, row, col);
        if (i >= 0) {
          const XlsxCell* c = touch(src, st.entries[static_cast<size_t>(i)]);
          visit({row, col}, *c);
        }
        if (col == UINT64_MAX) break;
      }
      if (row == UINT64_MAX) break;
    }
  } else {
    if (st.sorted.size() != st.entries.size()) {
      st.sorted.resize(st.entries.size());
      for (size_t i = 0; i < st.sorted.size(); ++i) st.sorted[i] = static_cast<uint32_t>(i);
      std::sort(st.sorted.begin(), st.sorted.end(), [&](uint32_t a, uint32_t b) {
        const Entry &x = st.entries[a], &y = st.entries[b];
        return x.row != y.row ? x.row < y.row : x.col < y.col;
      });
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
      visit({e.row, e.col}, *touch(src, e));
    }
  }
  if (in_walk && missing.size() > before) src.pending = true;
  in_walk = false;
}

void Recalc::add_sheet(XlsxSheet& sheet) {
  SheetState st;
  st.sheet = &sheet;
  st.entries.reserve(sheet.cells.size());
  const uint32_t s = static_cast<uint32_t>(sheets.size());
  std::vector<std::pair<xlsx::CellCoords, int32_t>> order;
  for (auto& [key, cell] : sheet.cells) {
    Entry e;
    e.cell = &cell;
    if (cell.formula) {
      Formula f;
      f.sheet = s;
      f.cell = &cell;
      f.text = *cell.formula;
      f.had_value = cell.numeric.has_value() || !cell.display.empty();
      e.formula = static_cast<int32_t>(formulas.size());
      formulas.push_back(std::move(f));
    }
    if (auto c = canonical_coords(key)) {
      e.row = c->row;
      e.col = c->col;
      if (e.formula >= 0) order.push_back({*c, e.formula});
      st.entries.push_back(e);
    } else {
      if (e.formula >= 0) order.push_back({{UINT64_MAX, UINT64_MAX}, e.formula});
      st.odd.emplace(key, e);
    }
  }
  st.index.build(st.entries);
  sheets.push_back(std::move(st));
  // Coordinate order makes chains down and across come out final on the
  // first try.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first.row != b.first.row ? a.first.row < b.first.row : a.first.col < b.first.col;
  });
  const size_t first = formulas.size() - order.size();
  std::vector<Formula> sorted;
  sorted.reserve(order.size());
  for (auto& [c, idx] : order) sorted.push_back(std::move(formulas[static_cast<size_t>(idx)]));
  for (size_t i = 0; i < sorted.size(); ++i) formulas[first + i] = std::move(sorted[i]);
  // Entries point at formulas by position: renumber.
  std::unordered_map<const XlsxCell*, int32_t> pos;
  for (size_t i = first; i < formulas.size(); ++i) {
    pos.emplace(formulas[i].cell, static_cast<int32_t>(i));
  }
  for (auto& e : sheets.back().entries) {
    if (e.formula >= 0) e.formula = pos[e.cell];
  }
  for (auto& [k, e] : sheets.back().odd) {
    if (e.formula >= 0) e.formula = pos[e.cell];
  }
}

// --- Named ranges and other sheets -----------------------------------------------------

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

// The cell token at `pos`: its upper-case reference and its length.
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

std::string without_quotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '"') out.push_back(c);
  }
  return out;
}

std::string Recalc::literal_of(const XlsxCell* cell) const {
  if (!cell) return "0";
  if (cell->numeric) return format_f64(*cell->numeric);
  return "\"" + without_quotes(cell->display) + "\"";
}

std::string Recalc::rewrite_cross_sheet(std::string_view text, CellSource& src, bool& any) {
  std::string out;
  out.reserve(text.size());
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
        std::optional<uint32_t> sheet;
        if (token) {
          auto it = sheet_lookup.find(upper(name));
          if (it == sheet_lookup.end()) {
            std::string u(name);
            std::replace(u.begin(), u.end(), ' ', '_');
            it = sheet_lookup.find(upper(u));
          }
          if (it != sheet_lookup.end()) sheet = it->second;
        }
        if (sheet) {
          any = true;
          size_t end = after + 1 + token->second;
          std::optional<std::pair<std::string, size_t>> second;
          if (end < text.size() && text[end] == ':') second = parse_leading_cell_token(text.substr(end + 1));
          if (second) {
            std::string pieces;
            auto range = xlsx::parse_cell_range(token->first + ":" + second->first);
            if (range && range->cell_count() <= xlsx::kMaxExpandedRangeCells) {
              walk(src, *sheet, *range, [&](const XlsxCell& cell) {
                std::string piece;
                if (cell.numeric) {
                  piece = format_f64(*cell.numeric);
                } else if (!cell.display.empty()) {
                  piece = "\"" + without_quotes(cell.display) + "\"";
                } else {
                  return;
                }
                if (!pieces.empty()) pieces += ", ";
                pieces += piece;
              });
            }
            out += pieces.empty() ? "0" : pieces;
            end += 1 + second->second;
          } else {
            out += literal_of(read_key(src, *sheet, token->first));
          }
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
    out.append(text.substr(i, p - i));
    i = p;
  }
  return out;
}

// --- Evaluation ------------------------------------------------------------------------

void Recalc::evaluate(uint32_t fi, CellSource& src, Value& out, std::string_view& judged) {
  Formula& f = formulas[fi];
  missing.clear();
  src.pending = false;
  if (!f.compiled) {
    f.compiled = true;
    if (workbook_mode && f.text.find('!') != std::string::npos) {
      bool any = false;
      Source probe(*this, f.sheet);
      // Whether the text names another sheet depends only on the names.
      const size_t keep = missing.size();
      (void)rewrite_cross_sheet(f.text, probe, any);
      missing.resize(keep);
      f.cross = any;
    }
    if (!f.cross) f.program = detail::compile_formula(f.text);
  }
  judged = f.text;
  if (f.cross) {
    bool any = false;
    std::string text = rewrite_cross_sheet(f.text, src, any);
    if (src.pending) {
      out = Value::pending();
      return;
    }
    if (text != f.rewritten || f.program.nodes.empty()) {
      f.program = detail::compile_formula(text);
      f.rewritten = std::move(text);
    }
    judged = f.rewritten;
  }
  Evaluator ev(f.program, src);
  out = ev.run();
  if (src.pending) out = Value::pending();
  last_foreign = ev.foreign;
}

bool starts_with_percent_prefix(std::string_view text) {
  std::string_view t = trim_white_space(text);
  t = t.substr(0, std::min<size_t>(t.size(), 24));
  const std::string u = upper(t);
  for (auto p : kPercentPrefixes) {
    if (std::string_view(u).starts_with(p)) return true;
  }
  return false;
}

void Recalc::write(Formula& f, const Value& v, bool foreign, std::string_view judged) {
  XlsxCell& cell = *f.cell;
  // A token or function outside the library: the value the cell came with
  // (an imported file's cached result) is better than ours.
  if (foreign && f.had_value) return;
  switch (v.kind) {
    case ValueKind::kError:
      cell.numeric.reset();
      cell.display = detail::error_display(v.text);
      return;
    case ValueKind::kText:
      cell.numeric.reset();
      cell.display = v.text;
      return;
    case ValueKind::kNumber: {
      if (!cell.style->format && starts_with_percent_prefix(judged)) {
        cell.style.edit().format = "percent";
      }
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

void Recalc::run() {
  std::vector<uint32_t> stack;
  for (uint32_t root = 0; root < formulas.size(); ++root) {
    if (formulas[root].state != State::kPending) continue;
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
      std::string_view judged;
      evaluate(g, src, v, judged);
      if (v.kind != ValueKind::kPending) {
        write(f, v, last_foreign, judged);
        f.state = State::kDone;
        stack.pop_back();
        continue;
      }
      std::optional<uint32_t> closing;
      for (uint32_t m : missing) {
        if (formulas[m].state == State::kActive) {
          closing = m;
          break;
        }
      }
      if (closing) {
        for (size_t i = stack.size(); i-- > 0;) {
          Formula& c = formulas[stack[i]];
          if (c.state == State::kActive) {
            c.state = State::kDone;
            c.cell->numeric.reset();
            c.cell->display = detail::error_display(kCircularErrorText);
          }
          if (stack[i] == *closing) break;
        }
        continue;
      }
      const std::vector<uint32_t> deps = missing;
      for (size_t i = deps.size(); i-- > 0;) {
        if (formulas[deps[i]].state == State::kPending) stack.push_back(deps[i]);
      }
    }
  }
}

}  // namespace

void prime_sheet_literals(XlsxSheet& sheet) {
  for (auto& [key, cell] : sheet.cells) prime_cell(cell);
}

void evaluate_workbook_formulas(XlsxWorkbook& workbook) {
  for (auto& sheet : workbook.sheets) prime_sheet_literals(sheet);
  Recalc r;
  r.workbook_mode = true;
  for (auto& [name, ref] : workbook.named_ranges) {
    const std::string_view n = trim_white_space(name), v = trim_white_space(ref);
    if (!n.empty() && !v.empty()) r.names.emplace_back(std::string(n), std::string(v));
  }
  std::stable_sort(r.names.begin(), r.names.end(), [&](const auto& a, const auto& b) {
    return a.first.size() > b.first.size();
  });
  for (uint32_t s = 0; s < workbook.sheets.size(); ++s) {
    const std::string& name = workbook.sheets[s].name;
    r.sheet_lookup[upper(name)] = s;
    std::string u = name;
    std::replace(u.begin(), u.end(), ' ', '_');
    r.sheet_lookup[upper(u)] = s;
  }
  for (auto& sheet : workbook.sheets) r.add_sheet(sheet);
  if (!r.names.empty()) {
    for (auto& f : r.formulas) {
      for (const auto& [n, v] : r.names) f.text = substitute_name(f.text, n, v);
    }
  }
  r.run();
}

void evaluate_sheet_formulas(XlsxSheet& sheet) {
  prime_sheet_literals(sheet);
  Recalc r;
  r.add_sheet(sheet);
  r.run();
}

// --- One expression ----------------------------------------------------------------------

namespace {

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
  void walk(const xlsx::CellRange& range,
            const std::function<void(const XlsxCell&)>& visit) override {
    walk_at(range, [&](const xlsx::CellCoords&, const XlsxCell& c) { visit(c); });
  }
  // A rectangle larger than the map is answered from the map's own cells.
  void walk_at(const xlsx::CellRange& range,
               const std::function<void(const xlsx::CellCoords&, const XlsxCell&)>& visit) override {
    if (range.cell_count() <= cells_.size()) {
      CellSource::walk_at(range, visit);
      return;
    }
    std::vector<std::pair<xlsx::CellCoords, const XlsxCell*>> inside;
    for (const auto& [key, cell] : cells_) {
      auto c = canonical_coords(key);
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
  const Program program = detail::compile_formula(expr);
  MapSource src(cells);
  Evaluator ev(program, src);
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
