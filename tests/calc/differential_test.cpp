// The engine against a direct reading of the formula language, on random
// small workbooks without cycles. The oracle keeps no compiled form and
// shares nothing with the engine's front end: every evaluation parses its
// text again by recursive descent, and recalculation repeats whole passes
// until nothing changes. Formulas are filled down in pairs, so that the
// engine's one program per shape is evaluated from several cells.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "core/calc/calc.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::calc {
namespace {

// --- The oracle ------------------------------------------------------------------------

struct V {
  enum class K { kNum, kText, kBool, kEmpty, kErr } k = K::kNum;
  double n = 0;
  std::string s;  // text, or an error's message
};
V num(double x) { return {V::K::kNum, x, {}}; }
V text(std::string s) { return {V::K::kText, 0, std::move(s)}; }
V boolean(bool b) { return {V::K::kBool, b ? 1.0 : 0.0, {}}; }
V err(std::string m) { return {V::K::kErr, 0, std::move(m)}; }

struct Sheet {
  std::string name;
  std::map<std::pair<int, int>, V> values;  // (row, col), zero-based
};
struct Book {
  std::vector<Sheet> sheets;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

V to_num(const V& v) {
  switch (v.k) {
    case V::K::kNum: return v;
    case V::K::kBool:
    case V::K::kEmpty: return num(v.n);
    case V::K::kText: {
      if (auto x = parse_f64(trim_white_space(v.s))) return num(*x);
      return err("VALUE!");
    }
    default: return v;
  }
}
V to_text(const V& v) {
  switch (v.k) {
    // As spreadsheets write a number into a text: 15 significant digits.
    case V::K::kNum: return text(v.n == 0 ? "0" : format_significant(v.n, 15));
    case V::K::kBool: return text(v.n != 0 ? "TRUE" : "FALSE");
    case V::K::kEmpty: return text("");
    default: return v;
  }
}
bool near(double a, double b) {
  if (a == b) return true;
  const double d = std::fabs(a - b);
  return d < std::fabs(a) * std::ldexp(1.0, -48) && d < std::fabs(b) * std::ldexp(1.0, -48);
}
int rank(const V& v) { return v.k == V::K::kNum ? 0 : v.k == V::K::kText ? 1 : 2; }
int compare(V a, V b) {
  if (a.k == V::K::kEmpty && b.k == V::K::kEmpty) return 0;
  if (a.k == V::K::kEmpty) a = b.k == V::K::kText ? text("") : V{b.k, 0, {}};
  if (b.k == V::K::kEmpty) b = a.k == V::K::kText ? text("") : V{a.k, 0, {}};
  if (rank(a) != rank(b)) return rank(a) < rank(b) ? -1 : 1;
  if (a.k == V::K::kText) {
    return collate_nocase(a.s, b.s);
  }
  if (near(a.n, b.n)) return 0;
  return a.n < b.n ? -1 : 1;
}

// Recursive descent over the text itself, evaluating as it reads.
class Reader {
 public:
  Reader(const Book& book, size_t sheet, std::string_view t) : book_(book), sheet_(sheet), t_(t) {}

  V formula() {
    V v = expr();
    skip();
    if (!failed_ && i_ != t_.size()) fail();
    return failed_ ? err("syntax") : v;
  }

 private:
  void skip() {
    while (i_ < t_.size() && t_[i_] == ' ') ++i_;
  }
  bool eat(std::string_view s) {
    skip();
    if (t_.substr(i_, s.size()) == s) {
      i_ += s.size();
      return true;
    }
    return false;
  }
  void fail() { failed_ = true; }

  V expr() {  // comparisons
    V a = concat();
    for (;;) {
      std::string op;
      for (const char* o : {"<=", ">=", "<>", "=", "<", ">"}) {
        if (eat(o)) {
          op = o;
          break;
        }
      }
      if (op.empty()) return a;
      V b = concat();
      if (a.k == V::K::kErr) continue;
      if (b.k == V::K::kErr) {
        a = b;
        continue;
      }
      const int c = compare(a, b);
      a = boolean(op == "="    ? c == 0
                  : op == "<>" ? c != 0
                  : op == "<"  ? c < 0
                  : op == ">"  ? c > 0
                  : op == "<=" ? c <= 0
                               : c >= 0);
    }
  }
  V concat() {
    V a = additive();
    while (eat("&")) {
      V b = additive();
      if (a.k == V::K::kErr) continue;
      V x = to_text(a), y = to_text(b);
      a = x.k == V::K::kErr ? x : y.k == V::K::kErr ? y : text(x.s + y.s);
    }
    return a;
  }
  static V arith(char op, const V& a, const V& b) {
    V x = to_num(a);
    if (x.k == V::K::kErr) return x;
    V y = to_num(b);
    if (y.k == V::K::kErr) return y;
    // Numbers of one sign that are near cancel to 0; what overflows is NUM!.
    auto finite = [](double r) { return std::isfinite(r) ? num(r) : err("NUM!"); };
    const bool same_sign = (x.n > 0 && y.n > 0) || (x.n < 0 && y.n < 0);
    const bool opposite = (x.n > 0 && y.n < 0) || (x.n < 0 && y.n > 0);
    switch (op) {
      case '+': return opposite && near(x.n, -y.n) ? num(0) : finite(x.n + y.n);
      case '-': return same_sign && near(x.n, y.n) ? num(0) : finite(x.n - y.n);
      case '*': return finite(x.n * y.n);
      case '/': return y.n == 0 ? err("DIV/0") : finite(x.n / y.n);
      default: {
        if (x.n == 0 && y.n < 0) return err("DIV/0");
        const double r = std::pow(x.n, y.n);
        if (std::isnan(r) || std::isinf(r)) return err("NUM!");
        return num(r);
      }
    }
  }
  V additive() {
    V a = multiplicative();
    for (;;) {
      char op = 0;
      if (eat("+"))
        op = '+';
      else if (eat("-"))
        op = '-';
      else
        return a;
      V b = multiplicative();
      if (a.k != V::K::kErr) a = arith(op, a, b);
    }
  }
  V multiplicative() {
    V a = power();
    for (;;) {
      char op = 0;
      if (eat("*"))
        op = '*';
      else if (eat("/"))
        op = '/';
      else
        return a;
      V b = power();
      if (a.k != V::K::kErr) a = arith(op, a, b);
    }
  }
  V power() {
    V a = unary();
    while (eat("^")) {
      V b = unary();
      if (a.k != V::K::kErr) a = arith('^', a, b);
    }
    return a;
  }
  V unary() {
    if (eat("-")) {
      V v = to_num(unary());
      if (v.k == V::K::kNum) v.n = -v.n;
      return v;
    }
    V v = primary();
    while (eat("%")) {
      v = to_num(v);
      if (v.k == V::K::kNum) v.n /= 100;
    }
    return v;
  }

  // A reference at the cursor: an optional sheet, a cell, an optional second
  // corner. False, with the cursor where it was, when there is none.
  struct Ref {
    size_t sheet = 0;
    int r0 = 0, c0 = 0, r1 = 0, c1 = 0;
  };
  bool ref(Ref& out) {
    skip();
    const size_t start = i_;
    out.sheet = sheet_;
    std::string name;
    size_t after = i_;
    if (i_ < t_.size() && t_[i_] == '\'') {
      const size_t close = t_.find('\'', i_ + 1);
      name = std::string(t_.substr(i_ + 1, close - i_ - 1));
      after = close + 1;
    } else {
      while (after < t_.size() && std::isalnum(static_cast<unsigned char>(t_[after]))) ++after;
      name = std::string(t_.substr(i_, after - i_));
    }
    if (after < t_.size() && t_[after] == '!') {
      bool found = false;
      for (size_t s = 0; s < book_.sheets.size(); ++s) {
        if (lower(book_.sheets[s].name) == lower(name)) out.sheet = s, found = true;
      }
      if (!found) return false;
      i_ = after + 1;
    }
    auto corner = [&](int& r, int& c) {
      if (i_ < t_.size() && t_[i_] == '$') ++i_;
      if (i_ >= t_.size() || !std::isupper(static_cast<unsigned char>(t_[i_]))) return false;
      c = t_[i_++] - 'A';
      if (i_ < t_.size() && t_[i_] == '$') ++i_;
      if (i_ >= t_.size() || !std::isdigit(static_cast<unsigned char>(t_[i_]))) return false;
      r = 0;
      while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_])))
        r = r * 10 + (t_[i_++] - '0');
      r -= 1;
      return true;
    };
    if (!corner(out.r0, out.c0)) {
      i_ = start;
      return false;
    }
    out.r1 = out.r0;
    out.c1 = out.c0;
    if (i_ < t_.size() && t_[i_] == ':') {
      ++i_;
      if (!corner(out.r1, out.c1)) fail();
    }
    return true;
  }
  V cell(size_t s, int r, int c) const {
    auto it = book_.sheets[s].values.find({r, c});
    return it == book_.sheets[s].values.end() ? V{V::K::kEmpty, 0, {}} : it->second;
  }

  // The arguments of a call: each as its value, and as its reference when
  // the argument is one.
  struct Arg {
    bool is_ref = false;
    Ref ref;
    V value;
  };
  std::vector<Arg> args() {
    std::vector<Arg> out;
    if (eat(")")) return out;
    for (;;) {
      // A reference, in parentheses or not, stays a reference.
      Arg a;
      const size_t before = i_;
      int parens = 0;
      while (eat("(")) ++parens;
      Ref r;
      if (ref(r)) {
        bool closed = true;
        for (int k = 0; k < parens && closed; ++k) closed = eat(")");
        skip();
        if (closed && i_ < t_.size() && (t_[i_] == ',' || t_[i_] == ')')) {
          a.is_ref = true;
          a.ref = r;
        }
      }
      if (!a.is_ref) {
        i_ = before;
        a.value = expr();
        // An IF over two references, alone in its argument (in parentheses
        // or not), is the reference it picks.
        size_t at = before, opened = 0;
        while (at < t_.size() && (t_[at] == '(' || t_[at] == ' ')) opened += t_[at++] == '(';
        size_t tail = picked_end_;
        size_t closed = 0;
        while (tail < i_ && (t_[tail] == ')' || t_[tail] == ' ')) closed += t_[tail++] == ')';
        if (picked_ && picked_start_ == at && tail == i_ && closed == opened) {
          a.is_ref = true;
          a.ref = *picked_;
        }
      }
      out.push_back(std::move(a));
      if (eat(",")) continue;
      if (!eat(")")) fail();
      return out;
    }
  }
  V value_of_ref(const Arg& a) const {
    return a.is_ref ? cell(a.ref.sheet, a.ref.r0, a.ref.c0) : a.value;
  }

  // The reference the IF call from picked_start_ to picked_end_ picked.
  std::optional<Ref> picked_;
  size_t picked_start_ = 0, picked_end_ = 0;

  V call(const std::string& name) {
    std::vector<Arg> as = args();
    if (failed_) return err("syntax");
    if (name == "SUM" || name == "COUNT") {
      const bool count = name == "COUNT";
      double s = 0, n = 0;
      for (const Arg& a : as) {
        if (a.is_ref) {
          for (int r = a.ref.r0; r <= a.ref.r1; ++r) {
            for (int c = a.ref.c0; c <= a.ref.c1; ++c) {
              const V v = cell(a.ref.sheet, r, c);
              if (v.k == V::K::kNum) s += v.n, ++n;
              if (v.k == V::K::kErr && !count) return v;
            }
          }
          continue;
        }
        const V& v = a.value;
        if (v.k == V::K::kErr) {
          if (!count) return v;
          continue;
        }
        const V x = to_num(v);
        if (x.k == V::K::kErr) {
          if (!count) return x;
          continue;
        }
        s += x.n, ++n;
      }
      return num(count ? n : s);
    }
    if (name == "IF") {
      if (as.size() < 2) return err("IF requires condition");
      V c = value_of_ref(as[0]);
      if (c.k == V::K::kErr) return c;
      bool truth = false;
      if (c.k == V::K::kText) {
        const std::string w = lower(std::string(trim_white_space(c.s)));
        if (w != "true" && w != "false") return err("VALUE!");
        truth = w == "true";
      } else {
        truth = c.n != 0;
      }
      if (as.size() == 3 && as[1].is_ref && as[2].is_ref) {
        picked_ = truth ? as[1].ref : as[2].ref;
        picked_end_ = i_;
      }
      if (truth) return value_of_ref(as[1]);
      return as.size() > 2 ? value_of_ref(as[2]) : boolean(false);
    }
    if (name == "IFERROR") {
      if (as.size() < 2) return err("IFERROR(value, value_if_error)");
      V v = value_of_ref(as[0]);
      return v.k == V::K::kErr ? value_of_ref(as[1]) : v;
    }
    fail();
    return err("syntax");
  }

  V primary() {
    skip();
    if (i_ >= t_.size()) {
      fail();
      return err("syntax");
    }
    const char c = t_[i_];
    if (c == '(') {
      ++i_;
      V v = expr();
      if (!eat(")")) fail();
      return v;
    }
    if (c == '"') {
      std::string s;
      for (++i_; i_ < t_.size(); ++i_) {
        if (t_[i_] == '"') {
          if (i_ + 1 < t_.size() && t_[i_ + 1] == '"') {
            s += '"';
            ++i_;
            continue;
          }
          ++i_;
          return text(s);
        }
        s += t_[i_];
      }
      fail();
      return err("syntax");
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      size_t used = 0;
      const double x = std::stod(std::string(t_.substr(i_)), &used);
      i_ += used;
      return num(x);
    }
    Ref r;
    const size_t before = i_;
    if (ref(r)) {
      skip();
      if (!(i_ < t_.size() && t_[i_] == '(')) {
        if (r.r0 != r.r1 || r.c0 != r.c1) fail();  // ranges stand only in SUM and COUNT
        return cell(r.sheet, r.r0, r.c0);
      }
      i_ = before;
    }
    size_t end = i_;
    while (end < t_.size() && std::isalpha(static_cast<unsigned char>(t_[end]))) ++end;
    const std::string word(t_.substr(i_, end - i_));
    const size_t word_at = i_;
    i_ = end;
    if (word == "TRUE" || word == "FALSE") return boolean(word == "TRUE");
    if (eat("(")) {
      V v = call(word);
      if (word == "IF" && picked_ && picked_end_ == i_) picked_start_ = word_at;
      return v;
    }
    fail();
    return err("syntax");
  }

  const Book& book_;
  size_t sheet_;
  std::string_view t_;
  size_t i_ = 0;
  bool failed_ = false;
};

// What a literal cell holds, read from its raw text.
V literal_of(std::string_view raw) {
  if (raw.starts_with('\'')) return text(std::string(raw.substr(1)));
  const std::string_view t = trim_white_space(raw);
  if (t.empty()) return V{V::K::kEmpty, 0, {}};
  if (lower(std::string(t)) == "true" || lower(std::string(t)) == "false")
    return boolean(lower(std::string(t)) == "true");
  if (t == "#N/A") return err("#N/A");
  if (auto x = parse_f64(t)) return num(*x);
  return text(std::string(raw));
}

std::string display_of(const V& v) {
  switch (v.k) {
    case V::K::kNum:
    case V::K::kEmpty: return format_cell_value(v.n, std::nullopt);
    case V::K::kText: return v.s;
    case V::K::kBool: return v.n != 0 ? "TRUE" : "FALSE";
    default: return "#ERR (" + v.s + ")";
  }
}

// Passes until no value changes; the displays every cell ends with.
std::map<std::pair<size_t, std::string>, std::string> oracle(const workbook::XlsxWorkbook& wb) {
  Book book;
  std::vector<std::vector<std::pair<std::pair<int, int>, std::string>>> formulas(wb.sheets.size());
  for (size_t s = 0; s < wb.sheets.size(); ++s) {
    book.sheets.push_back({wb.sheets[s].name, {}});
    for (const auto& [ref, cell] : wb.sheets[s].cells) {
      auto at = workbook::cell_ref_to_coords(ref);
      const std::pair<int, int> rc{static_cast<int>(at->row), static_cast<int>(at->col)};
      if (cell.raw.starts_with('=')) {
        formulas[s].emplace_back(rc, cell.raw.substr(1));
        book.sheets[s].values[rc] = num(0);
      } else {
        book.sheets[s].values[rc] = literal_of(cell.raw);
      }
    }
  }
  for (int pass = 0; pass < 64; ++pass) {
    Book next = book;
    bool changed = false;
    for (size_t s = 0; s < formulas.size(); ++s) {
      for (const auto& [rc, f] : formulas[s]) {
        V v = Reader(book, s, f).formula();
        if (v.k == V::K::kEmpty) v = num(0);  // what the cell shows, and what it holds after
        const V& old = book.sheets[s].values[rc];
        if (display_of(v) != display_of(old) || v.k != old.k) changed = true;
        next.sheets[s].values[rc] = v;
      }
    }
    book = std::move(next);
    if (!changed) break;
  }
  std::map<std::pair<size_t, std::string>, std::string> out;
  for (size_t s = 0; s < book.sheets.size(); ++s) {
    for (const auto& [rc, v] : book.sheets[s].values) {
      out[{s, workbook::coords_to_cell_ref(static_cast<uint64_t>(rc.first),
                                           static_cast<uint64_t>(rc.second))}] = display_of(v);
    }
  }
  return out;
}

// --- Random workbooks ----------------------------------------------------------------

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // An expression for a formula at `row` (1-based) of column C or D: it may
  // read the literal columns A and B by offsets that stay inside rows 1 to 4
  // for this row and the next, by pinned references anywhere in them, the
  // other sheet's literals, and the formula cells in `earlier` (pinned).
  std::string expr(int row, const std::vector<std::string>& earlier, const std::string& other,
                   int depth) {
    const int k = pick(depth > 2 ? 6 : 16);
    switch (k) {
      case 0: return std::to_string(pick(20) - 5);
      case 1: return relative(row);
      case 2: return pinned();
      case 3: return other + "!" + pinned_plain();
      case 4:
        return std::vector<std::string>{
            "\"x\"", "\"a\"\"b\"", "0.25", "TRUE", "\"3\"", "1.5e1"}[pick(6)];
      case 5:
        return earlier.empty()
                   ? relative(row)
                   : earlier[static_cast<size_t>(pick(static_cast<int>(earlier.size())))];
      case 6:
        return expr(row, earlier, other, depth + 1) +
               std::vector<std::string>{"+", "-", "*", "/", "^", "&"}[pick(6)] +
               expr(row, earlier, other, depth + 1);
      case 7: return "(" + expr(row, earlier, other, depth + 1) + ")";
      case 8: return "-" + expr(row, earlier, other, depth + 1);
      case 9: return expr(row, earlier, other, depth + 1) + "%";
      case 10:
        return "IF(" + expr(row, earlier, other, depth + 1) +
               std::vector<std::string>{">", "<", ">=", "<=", "=", "<>"}[pick(6)] +
               expr(row, earlier, other, depth + 1) + "," + expr(row, earlier, other, depth + 1) +
               (pick(3) ? "," + expr(row, earlier, other, depth + 1) : "") + ")";
      case 11: {
        const char col = "AB"[pick(2)];
        const int a = 1 + pick(4), b = a + pick(5 - a);
        return std::string(pick(2) ? "SUM(" : "COUNT(") + "$" + col + "$" + std::to_string(a) +
               ":" + col + "$" + std::to_string(b) +
               (pick(2) ? "," + expr(row, earlier, other, depth + 1) : "") + ")";
      }
      case 12: return "SUM(" + other + "!A1:B4," + relative(row) + ")";
      case 13:
        return "IFERROR(" + expr(row, earlier, other, depth + 1) + "," +
               expr(row, earlier, other, depth + 1) + ")";
      case 14: return "IF(" + relative(row) + "," + expr(row, earlier, other, depth + 1) + ")";
      default: return expr(row, earlier, other, depth + 1) + "+" + std::to_string(pick(3));
    }
  }

  std::string literal() {
    switch (pick(10)) {
      case 0: return std::to_string(pick(100) - 50);
      case 1: return "2.5";
      case 2: return "abc";
      case 3: return "";
      case 4: return "TRUE";
      case 5: return "'7";
      case 6: return "#N/A";
      case 7: return "false";
      case 8: return " 12 ";
      default: return "-0.125";
    }
  }

 private:
  // A reference `row` reaches and `row + 1` reaches one row further down.
  std::string relative(int row) {
    const int target = 1 + pick(3);  // rows 1..3, so the next row reads 2..4
    (void)row;
    return std::string(1, "AB"[pick(2)]) + "{" + std::to_string(target - row) + "}";
  }
  std::string pinned() {
    return "$" + std::string(1, "AB"[pick(2)]) + "$" + std::to_string(1 + pick(4));
  }
  std::string pinned_plain() { return std::string(1, "AB"[pick(2)]) + std::to_string(1 + pick(4)); }

  std::mt19937 rng_;
};

// The template's relative rows made real for a formula at `row`.
std::string at_row(const std::string& tmpl, int row) {
  std::string out;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '{') {
      out += tmpl[i];
      continue;
    }
    const size_t close = tmpl.find('}', i);
    out += std::to_string(row + std::stoi(tmpl.substr(i + 1, close - i - 1)));
    i = close;
  }
  return out;
}

workbook::XlsxWorkbook random_workbook(uint32_t seed) {
  Generator g(seed);
  workbook::XlsxWorkbook wb;
  wb.sheets.resize(2);
  wb.sheets[0].name = "S1";
  wb.sheets[1].name = "S 2";
  const std::string others[2] = {"'S 2'", "S1"};
  for (auto& sheet : wb.sheets) {
    for (const char* col : {"A", "B"}) {
      for (int r = 1; r <= 4; ++r) sheet.cells[col + std::to_string(r)].raw = g.literal();
    }
  }
  // Formulas go down C, then D, of each sheet, two rows at a time from one
  // template; each may read the formulas above it and in C beside it.
  for (int s = 0; s < 2; ++s) {
    std::vector<std::string> earlier;
    for (const char col : {'C', 'D'}) {
      for (int r = 1; r <= 3; r += 2) {
        const std::string tmpl = g.expr(r, earlier, others[s], 0);
        for (int k = 0; k < 2; ++k) {
          const std::string ref = std::string(1, col) + std::to_string(r + k);
          wb.sheets[static_cast<size_t>(s)].cells[ref].raw = "=" + at_row(tmpl, r + k);
        }
        for (int k = 0; k < 2; ++k)
          earlier.push_back("$" + std::string(1, col) + "$" + std::to_string(r + k));
      }
    }
  }
  return wb;
}

TEST(Differential, EngineMatchesADirectReading) {
  int compared = 0;
  for (uint32_t seed = 1; seed <= 2000; ++seed) {
    workbook::XlsxWorkbook ours = random_workbook(seed);
    const auto want = oracle(ours);
    evaluate_workbook_formulas(ours);
    for (size_t s = 0; s < ours.sheets.size(); ++s) {
      for (const auto& [ref, cell] : ours.sheets[s].cells) {
        if (!cell.formula) continue;
        ASSERT_EQ(cell.display, want.at({s, std::string(ref)}))
            << "seed " << seed << " " << ours.sheets[s].name << "!" << ref << " = " << cell.raw;
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 2000 * 16);
}

}  // namespace
}  // namespace tavro::calc
