// Any formula text ends in a value or an error: read into tokens and a
// syntax tree, compiled, evaluated alone, inside a workbook that reads it
// from other cells and sheets (as a plain and as an array formula), and as
// a batch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/calc/calc.h"
#include "core/calc/syntax.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro::calc::detail;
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

  tavro::xlsx::XlsxCellMap cells;
  cells["A1"].raw = "1";
  cells["A1"].numeric = 1;
  cells["A1"].display = "1";
  (void)tavro::calc::eval_formula_expr(text, cells);

  tavro::xlsx::XlsxWorkbook wb;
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

  if (auto cmds = tavro::json::from_json<std::vector<tavro::calc::XlsxBatchCommand>>(text)) {
    (void)tavro::calc::execute_xlsx_batch(wb, *cmds);
  }
  return 0;
}
