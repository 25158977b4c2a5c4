// Any bytes end in a workbook or an error, never a crash, a hang or an
// unbounded allocation. A workbook that reads is written again, and what is
// written reads back with the same title, sheets and cells: each cell's
// input, shown text, number, formula and bold flag (the package holds no
// more of the model). The body walker and the formula conversions get the
// raw bytes too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/ods/ods.h"
#include "core/util/json_bind.h"

namespace {

using tavro::workbook::XlsxCell;
using tavro::workbook::XlsxWorkbook;

// What the package keeps of a cell, and whether it holds anything at all.
std::string kept(const XlsxCell& c) {
  return tavro::json::to_json(c.raw) + " " + tavro::json::to_json(c.display) + " " +
         tavro::json::to_json(c.numeric) + " " + tavro::json::to_json(c.formula) +
         (c.style->bold ? " bold" : "");
}
bool holds_something(const XlsxCell& c) {
  return !c.raw.empty() || !c.display.empty() || c.formula;
}

void differs(const std::string& what, const std::string& first, const std::string& again) {
  std::fprintf(stderr, "%s\nread:  %s\nagain: %s\n", what.c_str(), first.c_str(), again.c_str());
  __builtin_trap();
}

void same_workbook(const XlsxWorkbook& a, const XlsxWorkbook& b) {
  if (a.title != b.title) differs("title", a.title, b.title);
  if (a.sheets.size() != b.sheets.size()) {
    differs("sheets", std::to_string(a.sheets.size()), std::to_string(b.sheets.size()));
  }
  for (size_t i = 0; i < a.sheets.size(); ++i) {
    const auto& sa = a.sheets[i];
    const auto& sb = b.sheets[i];
    if (sa.name != sb.name) differs("sheet name", sa.name, sb.name);
    for (const auto& [ref, cell] : sa.cells) {
      if (!holds_something(cell)) continue;
      const auto it = sb.cells.find(ref);
      const std::string back = it == sb.cells.end() ? "(none)" : kept(it->second);
      if (kept(cell) != back) differs(sa.name + "!" + std::string(ref.view()), kept(cell), back);
    }
    for (const auto& [ref, cell] : sb.cells) {
      if (holds_something(cell) && sa.cells.find(ref) == sa.cells.end()) {
        differs(sa.name + "!" + std::string(ref.view()), "(none)", kept(cell));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto wb = tavro::odf::parse_ods_bytes(bytes, "fuzz.ods");
  if (wb) {
    auto written = tavro::odf::build_ods_bytes(*wb);
    if (!written) __builtin_trap();
    auto again = tavro::odf::parse_ods_bytes(*written, "fuzz.ods");
    if (!again) __builtin_trap();
    same_workbook(*wb, *again);
  }
  if (auto content = tavro::odf::parse_ods_content_xml(bytes)) {
    tavro::workbook::XlsxWorkbook book;
    book.sheets = std::move(content->sheets);
    book.named_ranges = std::move(content->named_ranges);
    (void)tavro::odf::build_ods_content_xml(book);
  }
  (void)tavro::odf::a1_formula_to_ods(tavro::odf::ods_formula_to_a1(bytes));
  return 0;
}
