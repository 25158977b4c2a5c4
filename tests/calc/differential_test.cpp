// The engine against a direct reading of the text rules, on random small
// workbooks without cycles. The oracle keeps no compiled form: every call
// re-reads its text, and recalculation repeats whole passes over snapshots
// until nothing changes.
#include <gtest/gtest.h>

#include <random>

#include "core/calc/calc.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::calc {
namespace {

using Cells = xlsx::XlsxCellMap;
struct R {
  bool ok = true;
  bool text = false;
  double num = 0;
  std::string s;
};
R num(double x) { return {true, false, x, {}}; }
R err(std::string e) { return {false, false, 0, std::move(e)}; }

R oracle_expr(std::string_view text, const Cells& cells, int depth);

bool is_err_display(const std::string& d) {
  return d.size() >= 4 && (d.starts_with("#ERR") || d.starts_with("#N/A"));
}

std::string strip_upper(std::string_view t) {
  std::string out;
  for (char c : t) {
    if (c != '$') out.push_back(c);
  }
  return to_upper(out);
}

std::optional<size_t> close_paren(std::string_view t, size_t start) {
  long depth = 0;
  bool q = false;
  for (size_t i = start; i < t.size(); ++i) {
    if (t[i] == '"') q = !q;
    else if (!q && t[i] == '(') ++depth;
    else if (!q && t[i] == ')' && --depth == 0) return i;
  }
  return std::nullopt;
}

std::vector<std::string> split_args(std::string_view t) {
  std::vector<std::string> out;
  std::string cur;
  bool q = false;
  long depth = 0;
  for (char c : t) {
    if (c == '"') q = !q;
    if (!q && c == '(') ++depth;
    if (!q && c == ')') --depth;
    if (!q && depth == 0 && (c == ',' || c == ';')) {
      out.emplace_back(trim_white_space(cur));
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  if (!trim_white_space(cur).empty()) out.emplace_back(trim_white_space(cur));
  return out;
}

R oracle_arith(std::string_view text, const Cells& cells, int depth) {
  if (depth > 200) return err("deep");
  std::string_view t = trim_white_space(text);
  if (t.empty()) return num(0);
  long d = 0;
  for (size_t i = t.size(); i-- > 0;) {
    const char c = t[i];
    if (c == ')') ++d;
    else if (c == '(') --d;
    else if (d == 0 && i != 0 && (c == '+' || c == '-')) {
      if (c == '-') {
        auto before = trim_end(t.substr(0, i));
        if (!before.empty() && std::string_view("(*+-/").find(before.back()) != std::string_view::npos) continue;
      }
      R l = oracle_arith(t.substr(0, i), cells, depth + 1);
      if (!l.ok) return l;
      R r = oracle_arith(t.substr(i + 1), cells, depth + 1);
      if (!r.ok) return r;
      return num(c == '+' ? l.num + r.num : l.num - r.num);
    }
  }
  d = 0;
  for (size_t i = t.size(); i-- > 0;) {
    const char c = t[i];
    if (c == ')') ++d;
    else if (c == '(') --d;
    else if (d == 0 && (c == '*' || c == '/')) {
      R l = oracle_arith(t.substr(0, i), cells, depth + 1);
      if (!l.ok) return l;
      R r = oracle_arith(t.substr(i + 1), cells, depth + 1);
      if (!r.ok) return r;
      if (c == '/' && std::fabs(r.num) < 1e-12) return err("DIV/0");
      return num(c == '*' ? l.num * r.num : l.num / r.num);
    }
  }
  if (t.front() == '(' && close_paren(t, 0) == t.size() - 1) return oracle_arith(t.substr(1, t.size() - 2), cells, depth + 1);
  if (auto x = parse_f64(t)) return num(*x);
  if (t.find('(') != std::string_view::npos && t.back() == ')') {
    const size_t open = t.find('(');
    const std::string name = to_upper(trim_white_space(t.substr(0, open)));
    if ((name == "SUM" || name == "IF" || name == "COUNT") && close_paren(t, open) == t.size() - 1) {
      R v = oracle_expr(t, cells, depth + 1);
      if (!v.ok || !v.text) return v;
    }
    return err("Invalid token: " + std::string(t));
  }
  const std::string key = strip_upper(t);
  if (!xlsx::cell_ref_to_coords(key)) return err("Invalid token: " + std::string(t));
  auto it = cells.find(key);
  if (it == cells.end()) return num(0);
  if (is_err_display(it->second.display)) return err(it->second.display);
  if (it->second.numeric) return num(*it->second.numeric);
  if (auto x = parse_f64(trim_white_space(it->second.raw))) return num(*x);
  return num(0);
}

R oracle_condition(std::string_view t, const Cells& cells, int depth) {
  for (std::string_view op : {">=", "<=", "<>", "!=", "=", ">", "<"}) {
    const size_t at = t.find(op);
    if (at == std::string_view::npos) continue;
    R l = oracle_arith(t.substr(0, at), cells, depth + 1);
    if (!l.ok) return l;
    R r = oracle_arith(t.substr(at + op.size()), cells, depth + 1);
    if (!r.ok) return r;
    bool v = false;
    if (op == ">=") v = l.num >= r.num;
    else if (op == "<=") v = l.num <= r.num;
    else if (op == "<>" || op == "!=") v = std::fabs(l.num - r.num) > 1e-9;
    else if (op == "=") v = std::fabs(l.num - r.num) <= 1e-9;
    else if (op == ">") v = l.num > r.num;
    else v = l.num < r.num;
    return num(v);
  }
  R v = oracle_arith(t, cells, depth + 1);
  if (!v.ok) return v;
  return num(v.num != 0);
}

R oracle_expr(std::string_view text, const Cells& cells, int depth) {
  if (depth > 200) return err("deep");
  std::string_view t = trim_white_space(text);
  if (t.empty()) return num(0);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"' && t.substr(1, t.size() - 2).find('"') == std::string_view::npos) {
    return {true, true, 0, std::string(t.substr(1, t.size() - 2))};
  }
  if (t.find_first_of(":()*+-/") == std::string_view::npos) {
    const std::string key = strip_upper(t);
    if (xlsx::cell_ref_to_coords(key)) {
      auto it = cells.find(key);
      if (it == cells.end()) return num(0);
      const auto& c = it->second;
      if (is_err_display(c.display)) return err(c.display);
      if (c.numeric) return num(*c.numeric);
      if (c.display.empty()) return num(0);
      return {true, true, 0, c.display};
    }
  }
  const size_t open = t.find('(');
  if (open != std::string_view::npos && close_paren(t, open) == t.size() - 1) {
    const std::string name = to_upper(trim_white_space(t.substr(0, open)));
    const auto args = split_args(t.substr(open + 1, t.size() - open - 2));
    if (name == "SUM" || name == "COUNT") {
      double s = 0, n = 0;
      for (const auto& a : args) {
        // A range lists its cells; a call over ranges counts as its number.
        if (a.find(':') != std::string::npos && xlsx::parse_cell_range(a)) {
          for (const auto& ref : xlsx::expand_range(a)) {
            auto it = cells.find(ref);
            if (it != cells.end() && it->second.numeric) s += *it->second.numeric, ++n;
          }
        } else {
          R v = oracle_expr(a, cells, depth + 1);
          if (v.ok && !v.text) s += v.num, ++n;
        }
      }
      return num(name == "SUM" ? s : n);
    }
    if (name == "IF") {
      if (args.size() < 2) return err("IF requires condition");
      R c = oracle_condition(args[0], cells, depth + 1);
      if (!c.ok) return c;
      if (c.num != 0) return oracle_expr(args[1], cells, depth + 1);
      if (args.size() == 2) return num(0);
      return oracle_expr(args[2], cells, depth + 1);
    }
  }
  return oracle_arith(t, cells, depth + 1);
}

std::string literal(const Cells& cells, const std::string& ref) {
  auto it = cells.find(ref);
  if (it == cells.end()) return "0";
  if (it->second.numeric) return format_f64(*it->second.numeric);
  std::string d;
  for (char c : it->second.display) {
    if (c != '"') d.push_back(c);
  }
  return "\"" + d + "\"";
}

// Passes over snapshots until no cell changes.
void oracle_recalc(xlsx::XlsxWorkbook& wb) {
  for (auto& s : wb.sheets) prime_sheet_literals(s);
  for (int pass = 0; pass < 64; ++pass) {
    std::vector<Cells> snap;
    for (auto& s : wb.sheets) snap.push_back(s.cells);
    bool changed = false;
    for (size_t si = 0; si < wb.sheets.size(); ++si) {
      for (auto& [ref, cell] : wb.sheets[si].cells) {
        if (!cell.formula) continue;
        std::string text = *cell.formula;
        for (size_t sj = 0; sj < wb.sheets.size(); ++sj) {
          const std::string prefix = wb.sheets[sj].name + "!";
          for (size_t at; (at = text.find(prefix)) != std::string::npos;) {
            size_t end = at + prefix.size();
            while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
            const std::string target = text.substr(at + prefix.size(), end - at - prefix.size());
            text = text.substr(0, at) + literal(snap[sj], target) + text.substr(end);
          }
        }
        R v = oracle_expr(text, snap[si], 0);
        std::optional<double> n;
        std::string d;
        if (!v.ok) d = "#ERR (" + v.s + ")";
        else if (v.text) d = v.s;
        else n = v.num, d = format_cell_value(v.num, std::nullopt);
        if (cell.display != d || cell.numeric.has_value() != n.has_value() ||
            (n && !(*n == *cell.numeric || (std::isnan(*n) && std::isnan(*cell.numeric))))) {
          changed = true;
        }
        cell.display = d;
        cell.numeric = n;
      }
    }
    if (!changed) return;
  }
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string ref_among(const std::vector<std::string>& refs) { return refs[static_cast<size_t>(pick(static_cast<int>(refs.size())))]; }

  // An expression reading only `earlier` cells of this sheet and `other`
  // cells of the other sheet.
  std::string expr(const std::vector<std::string>& earlier, const std::vector<std::string>& other,
                   const std::string& other_name, int depth) {
    const int k = pick(depth > 2 ? 4 : 11);
    switch (k) {
      case 0: return std::to_string(pick(20) - 5);
      case 1: return earlier.empty() ? "1.5" : ref_among(earlier);
      case 2: return other.empty() ? "\"t\"" : other_name + "!" + ref_among(other);
      case 3: return pick(2) ? "\"x\"" : "0.25";
      case 4: return expr(earlier, other, other_name, depth + 1) + std::string(1, "+-*/"[pick(4)]) +
                     expr(earlier, other, other_name, depth + 1);
      case 5: return "(" + expr(earlier, other, other_name, depth + 1) + ")";
      case 6: {
        std::string cmp[] = {">", "<", ">=", "<=", "=", "<>"};
        return "IF(" + expr(earlier, other, other_name, depth + 1) + cmp[pick(6)] +
               expr(earlier, other, other_name, depth + 1) + "," +
               expr(earlier, other, other_name, depth + 1) + "," +
               expr(earlier, other, other_name, depth + 1) + ")";
      }
      case 7: {
        // A range whose formula cells are all earlier: only literal columns.
        const char col = "AB"[pick(2)];
        const int a = 1 + pick(4), b = 1 + pick(4);
        return "SUM(" + std::string(1, col) + std::to_string(a) + ":" + col + std::to_string(b) +
               (pick(2) ? "," + expr(earlier, other, other_name, depth + 1) : "") + ")";
      }
      case 8: return "-" + (earlier.empty() ? "A1" : ref_among(earlier));
      case 9: return "COUNT(" + expr(earlier, other, other_name, depth + 1) + ";A1:B4)";
      default: return expr(earlier, other, other_name, depth + 1) + "+" + std::to_string(pick(3));
    }
  }

  std::string literal() {
    switch (pick(6)) {
      case 0: return std::to_string(pick(100) - 50);
      case 1: return "2.5";
      case 2: return "abc";
      case 3: return "";
      case 4: return "1,5";
      default: return "-0.125";
    }
  }

 private:
  std::mt19937 rng_;
};

xlsx::XlsxWorkbook random_workbook(uint32_t seed) {
  Generator g(seed);
  xlsx::XlsxWorkbook wb;
  wb.sheets.resize(2);
  wb.sheets[0].name = "S1";
  wb.sheets[1].name = "S2";
  // Columns A and B hold literals; C and D formulas, each reading only
  // formula cells that come before it in a fixed order across both sheets.
  std::vector<std::string> seen[2];
  for (int s = 0; s < 2; ++s) {
    for (const char* col : {"A", "B"}) {
      for (int r = 1; r <= 4; ++r) {
        const std::string ref = col + std::to_string(r);
        wb.sheets[s].cells[ref].raw = g.literal();
        seen[s].push_back(ref);
      }
    }
  }
  for (int step = 0; step < 8; ++step) {
    const int s = g.pick(2);
    const std::string ref = std::string(1, "CD"[g.pick(2)]) + std::to_string(1 + g.pick(4));
    if (wb.sheets[static_cast<size_t>(s)].cells.count(ref)) continue;
    const std::string text =
        g.expr(seen[s], seen[1 - s], wb.sheets[static_cast<size_t>(1 - s)].name, 0);
    wb.sheets[static_cast<size_t>(s)].cells[ref].raw = "=" + text;
    seen[s].push_back(ref);
  }
  return wb;
}

TEST(Differential, EngineMatchesTheTextRules) {
  int compared = 0;
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    xlsx::XlsxWorkbook ours = random_workbook(seed);
    xlsx::XlsxWorkbook oracle = ours;
    evaluate_workbook_formulas(ours);
    oracle_recalc(oracle);
    for (size_t s = 0; s < ours.sheets.size(); ++s) {
      for (const auto& [ref, cell] : ours.sheets[s].cells) {
        const auto& want = oracle.sheets[s].cells.at(ref);
        ASSERT_EQ(cell.display, want.display)
            << "seed " << seed << " " << ours.sheets[s].name << "!" << ref << " = " << cell.raw;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 3000 * 16);
}

}  // namespace
}  // namespace tavro::calc
