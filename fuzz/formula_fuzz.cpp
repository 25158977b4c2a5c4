// Any formula text ends in a value or an error: read into tokens and a
// syntax tree, compiled, evaluated alone, inside a workbook that reads it
// from other cells and sheets (as a plain and as an array formula), and as
// a batch. A formula that reads is written as OpenDocument writes it and
// read back as the same tree, and an XLSX package keeps its text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/calc/calc.h"
#include "core/calc/syntax.h"
#include "core/ods/ods.h"
#include "core/util/unicode.h"
#include "core/xlsx/xlsx.h"

namespace {

using namespace tavro::calc::detail;

void check(bool ok) {
  if (!ok) std::abort();
}

// A difference between what was written and what was read back.
void same(const std::string& a, const std::string& b) {
  if (a == b) return;
  const auto shown = [](const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
      char buf[8];
      if (c < 0x20 || c == 0x7f) {
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  };
  std::fprintf(stderr, "%s\n---\n%s\n", shown(a).c_str(), shown(b).c_str());
  __builtin_trap();
}

std::string upper(std::string_view t) {
  while (!t.empty() &&
         (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r')) {
    t.remove_suffix(1);
  }
  std::string out(t);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void corner(const Corner& c, std::string& out) {
  out += std::to_string(c.row) + (c.row_abs ? "$" : "") + "," + std::to_string(c.col) +
         (c.col_abs ? "$" : "");
}

// The tree as two spellings of one formula share it: kinds, operators,
// literal values, references with their sheets and pins, names without
// letter case, and TRUE() as the truth value it compiles to.
void shape_of(std::string_view text, const std::vector<Token>& tokens, const SyntaxTree& tree,
              uint32_t at, std::string& out) {
  const SyntaxNode& n = tree.nodes[at];
  out += '(';
  // A missing argument, and the 0 of an empty formula, may stand past the
  // last token.
  static const Token kNoToken;
  const Token& t = n.token < tokens.size() ? tokens[n.token] : kNoToken;
  const std::string_view written = text.substr(t.begin, t.end - t.begin);
  switch (n.kind) {
    case SyntaxKind::kNumber: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "n%a", n.number);
      out += buf;
      break;
    }
    case SyntaxKind::kText: out += "s" + text_literal(written); break;
    case SyntaxKind::kBool: out += t.boolean ? "b1" : "b0"; break;
    case SyntaxKind::kError: out += "e" + std::to_string(static_cast<int>(t.code)); break;
    case SyntaxKind::kRef: {
      const SheetNames sheets =
          sheet_names(text.substr(t.sheet_begin, t.sheet_end - t.sheet_begin));
      out += "r" + std::to_string(static_cast<int>(t.shape)) + "[" + sheets.first + "][" +
             sheets.last + "]";
      corner(t.a, out);
      if (t.shape != RefShape::kCell) {
        out += ':';
        corner(t.b, out);
      }
      break;
    }
    case SyntaxKind::kName: out += "m" + upper(written); break;
    case SyntaxKind::kCall: {
      const std::string name = upper(written);
      if (n.count == 0 && (name == "TRUE" || name == "FALSE")) {
        out += name == "TRUE" ? "b1)" : "b0)";
        return;
      }
      out += "c" + name;
      break;
    }
    case SyntaxKind::kNeg: out += "-"; break;
    case SyntaxKind::kPercent: out += "%" + std::to_string(n.number); break;
    case SyntaxKind::kBinary: out += "o" + std::to_string(static_cast<int>(n.op)); break;
    case SyntaxKind::kArray:
      out += "a" + std::to_string(n.rows) + "x" + std::to_string(n.cols);
      break;
    case SyntaxKind::kMissing: out += "_"; break;
  }
  for (uint32_t k = 0; k < n.count; ++k) shape_of(text, tokens, tree, tree.kids[n.first + k], out);
  out += ')';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Tokens lie inside the text and follow each other; the tree's children
  // are earlier nodes.
  std::vector<Token> tokens;
  lex_formula(text, tokens);
  uint32_t last = 0;
  for (const Token& t : tokens) {
    check(t.begin >= last && t.end > t.begin && t.end <= text.size());
    last = t.end;
  }
  SyntaxTree tree;
  parse_formula(text, tokens, tree);
  if (tree.error.empty()) {
    check(tree.root < tree.nodes.size());
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
      const SyntaxNode& n = tree.nodes[i];
      check(n.first + static_cast<size_t>(n.count) <= tree.kids.size());
      for (uint32_t k = 0; k < n.count; ++k) check(tree.kids[n.first + k] < i);
    }
  }
  // Written as a `table:formula` and read back: the same tree, and the
  // same text when written once more.
  if (tree.error.empty()) {
    std::string shape;
    shape_of(text, tokens, tree, tree.root, shape);
    const std::string ods = tavro::odf::a1_formula_to_ods(text);
    std::string back = tavro::odf::ods_formula_to_a1(ods);
    check(back.starts_with('='));
    back.erase(0, 1);
    std::vector<Token> tokens_back;
    lex_formula(back, tokens_back);
    SyntaxTree tree_back;
    parse_formula(back, tokens_back, tree_back);
    same(text + " -> " + ods + " -> " + back + ": " + tree_back.error,
         text + " -> " + ods + " -> " + back + ": ");
    std::string shape_back;
    shape_of(back, tokens_back, tree_back, tree_back.root, shape_back);
    same(shape, shape_back);
    same(ods, tavro::odf::a1_formula_to_ods(back));
  }
  // One shape key for one text at one place, and one at another place
  // whenever the text pins every reference.
  bool pinned = true;
  for (const Token& t : tokens) {
    if (t.kind == Tok::kRef) {
      pinned = pinned && t.a.row_abs && t.a.col_abs &&
               (t.shape == RefShape::kCell || (t.b.row_abs && t.b.col_abs));
    }
  }
  std::string a, b, c;
  shape_key(text, 5, 3, a);
  shape_key(text, 5, 3, b);
  check(a == b);
  if (pinned) {
    shape_key(text, 900, 7, c);
    check(a == c);
  }

  tavro::workbook::XlsxCellMap cells;
  cells["A1"].raw = "1";
  cells["A1"].numeric = 1;
  cells["A1"].display = "1";
  (void)tavro::calc::eval_formula_expr(text, cells);

  tavro::workbook::XlsxWorkbook wb;
  wb.named_ranges["N"] = "A1:B2";
  wb.named_ranges["Loop"] = "Loop+1";
  wb.sheets.resize(3);
  wb.sheets[0].name = "S";
  wb.sheets[1].name = "My Sheet";
  wb.sheets[2].name = "T";
  wb.sheets[0].cells["A1"].raw = "=" + text;
  wb.sheets[0].cells["A2"].raw = "=A1+1";
  wb.sheets[0].cells["C1"].raw = "=" + text;
  wb.sheets[0].array_formulas["C1"] = "C1:D3";
  wb.sheets[1].cells["B1"].raw = "=S!A1*2";
  wb.sheets[1].cells["B2"].raw = text;
  wb.sheets[2].cells["A1"].raw = "=SUM(S:T!A1)";
  tavro::calc::evaluate_workbook_formulas(wb);

  // An XLSX package keeps every formula's text (an empty one is no formula).
  // XML holds only UTF-8 and no control characters but tab, line feed and
  // carriage return: the writer leaves the others out.
  if (auto bytes = tavro::xlsx::build_xlsx_bytes(wb)) {
    auto again = tavro::xlsx::parse_xlsx_bytes(*bytes, "fuzz.xlsx");
    check(again.has_value() && again->sheets.size() == wb.sheets.size());
    for (size_t i = 0; i < wb.sheets.size(); ++i) {
      for (const auto& [ref, cell] : wb.sheets[i].cells) {
        const std::string_view raw = cell.raw.view();
        // A formula text that itself starts with '=' is read as the one after
        // it, as some writers put one in the element.
        const std::string_view body =
            tavro::trim_white_space(raw.substr(raw.starts_with('=') ? 1 : 0));
        if (!raw.starts_with('=') || body.empty() || body.starts_with('=')) continue;
        bool controls = false;
        for (unsigned char c : raw)
          controls = controls || (c < 0x20 && c != '\t' && c != '\n' && c != '\r');
        if (controls || !tavro::is_valid_utf8(raw)) continue;
        const auto back = again->sheets[i].cells.find(ref);
        check(back != again->sheets[i].cells.end());
        // Blanks around a formula are no part of it.
        const auto formula_of = [](std::string_view raw) {
          return std::string(tavro::trim_white_space(raw.substr(raw.starts_with('=') ? 1 : 0)));
        };
        same(formula_of(raw), formula_of(back->second.raw.view()));
        same(formula_of(cell.formula.value_or("")), formula_of(back->second.formula.value_or("")));
      }
    }
  } else {
    __builtin_trap();
  }

  if (auto cmds = tavro::json::from_json<std::vector<tavro::calc::XlsxBatchCommand>>(text)) {
    (void)tavro::calc::execute_xlsx_batch(wb, *cmds);
  }
  return 0;
}
