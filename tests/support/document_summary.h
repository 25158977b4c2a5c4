// The terse form the document tests give a table block in their summaries:
// t:[a,b;c] (th when it has a header row), then m=row,col:rowsxcols for each
// merged range.
#pragma once

#include <string>

#include "core/document/model.h"

namespace tavro::test_support {

inline std::string table_summary(const document::DocxTable& t) {
  std::string out = std::string(t.has_header ? "th" : "t") + ":[";
  for (size_t r = 0; r < t.rows.size(); ++r) {
    if (r) out += ";";
    for (size_t c = 0; c < t.rows[r].size(); ++c) out += (c ? "," : "") + t.rows[r][c];
  }
  out += "]";
  for (size_t i = 0; i < t.merges.size(); ++i) {
    const document::DocxCellMerge& m = t.merges[i];
    out += (i ? " " : " m=") + std::to_string(m.row) + "," + std::to_string(m.col) + ":" +
           std::to_string(m.row_span) + "x" + std::to_string(m.col_span);
  }
  return out;
}

}  // namespace tavro::test_support
