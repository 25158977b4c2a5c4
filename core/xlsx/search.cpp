// What the workspace search shows of a workbook.
#include "core/util/unicode.h"
#include "core/xlsx/xlsx.h"

namespace tavro::xlsx {

using workbook::XlsxWorkbook;

std::string workbook_search_summary(const XlsxWorkbook& workbook) {
  std::string names;
  for (size_t i = 0; i < workbook.sheets.size(); ++i) {
    if (i) names += ", ";
    names += workbook.sheets[i].name;
  }
  return std::to_string(workbook.sheets.size()) + " fogli (" + names + ")";
}

std::string workbook_search_snippet(const XlsxWorkbook& workbook) {
  if (workbook.sheets.empty()) return {};
  constexpr std::string_view kRefs[] = {"A2", "B2", "E2", "B3", "E3", "B4", "E4", "E5"};
  const auto& cells = workbook.sheets.front().cells;
  std::string out;
  for (auto ref : kRefs) {
    auto it = cells.find(ref);
    if (it == cells.end() || trim_white_space(it->second.display).empty()) continue;
    if (!out.empty()) out += " | ";
    out += std::string(ref) + ": " + it->second.display;
  }
  return out;
}

}  // namespace tavro::xlsx
