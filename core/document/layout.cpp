// What every writer of the model lays out the same way: the grid of a table
// with its merged cells, and where each comment stands among the runs.
#include "core/document/model.h"

#include <algorithm>
#include <set>

#include "core/util/unicode.h"

namespace tavro::document {

DocxTableGrid table_grid(const DocxTable& table) {
  DocxTableGrid grid;
  for (const auto& row : table.rows) grid.columns = std::max(grid.columns, row.size());
  if (table.merges.empty() ||
      table.rows.size() > kMaxMergedGridPositions / std::max<size_t>(grid.columns, 1)) {
    return grid;
  }
  grid.owner.assign(table.rows.size(), std::vector<uint32_t>(grid.columns, 0));
  auto text_at = [&table](size_t r, size_t c) -> std::string_view {
    const auto& row = table.rows[r];
    return c < row.size() ? std::string_view(row[c]) : std::string_view();
  };
  for (DocxCellMerge m : table.merges) {
    if (m.row_span == 0 || m.col_span == 0) continue;
    if (m.row >= table.rows.size() || m.col >= grid.columns) continue;
    m.row_span = static_cast<uint32_t>(std::min<size_t>(m.row_span, table.rows.size() - m.row));
    m.col_span = static_cast<uint32_t>(std::min<size_t>(m.col_span, grid.columns - m.col));
    if (m.row_span == 1 && m.col_span == 1) continue;
    bool fits = true;
    for (size_t r = m.row; fits && r < m.row + m.row_span; ++r) {
      for (size_t c = m.col; c < m.col + m.col_span; ++c) {
        const bool anchor = r == m.row && c == m.col;
        if (grid.owner[r][c] != 0 || (!anchor && !text_at(r, c).empty())) {
          fits = false;
          break;
        }
      }
    }
    if (!fits) continue;
    grid.merges.push_back(m);
    const auto index = static_cast<uint32_t>(grid.merges.size());
    for (size_t r = m.row; r < m.row + m.row_span; ++r) {
      for (size_t c = m.col; c < m.col + m.col_span; ++c) grid.owner[r][c] = index;
    }
  }
  return grid;
}

std::optional<std::string_view> paragraph_list_kind(const DocxParagraph& p) {
  if (p.list_kind) return std::string_view(*p.list_kind);
  if (p.style == "bullet" || p.style == "ordered") return std::string_view(p.style);
  return std::nullopt;
}

bool is_real_comment_quote(std::string_view quote) {
  const std::string_view q = trim_white_space(quote);
  return !q.empty() && q != kNoCommentQuote;
}

namespace {

// Splits the paragraph's runs so that a run boundary falls at byte `at` of
// their joined text; returns the index of the run that starts there.
size_t split_runs_at(std::vector<DocxRun>& runs, size_t at) {
  size_t start = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    const size_t end = start + runs[i].text.size();
    if (at == start) return i;
    if (at < end) {
      DocxRun tail = runs[i];
      tail.text = runs[i].text.substr(at - start);
      runs[i].text.resize(at - start);
      runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
      return i + 1;
    }
    start = end;
  }
  return runs.size();
}

// Marks the first passage of the body whose text is `quote`.
bool mark_quote(std::vector<DocxBlock>& blocks, std::string_view quote, const std::string& id) {
  for (DocxBlock& block : blocks) {
    auto* p = std::get_if<DocxParagraph>(&block);
    if (!p) continue;
    std::string joined;
    for (const DocxRun& run : p->runs) joined += run.text;
    const size_t at = joined.find(quote);
    if (at == std::string::npos) continue;
    const size_t first = split_runs_at(p->runs, at);
    const size_t last = split_runs_at(p->runs, at + quote.size());
    for (size_t i = first; i < last; ++i) p->runs[i].comment_ids.push_back(id);
    return true;
  }
  return false;
}

}  // namespace

DocxCommentPlacement place_comments(const std::vector<DocxBlock>& blocks,
                                    const std::vector<DocxComment>& comments,
                                    bool place_unanchored) {
  DocxCommentPlacement out;
  out.given = &blocks;
  std::set<std::string, std::less<>> carried;
  for (const DocxBlock& block : blocks) {
    if (const auto* p = std::get_if<DocxParagraph>(&block)) {
      for (const DocxRun& run : p->runs)
        carried.insert(run.comment_ids.begin(), run.comment_ids.end());
    }
  }
  std::vector<std::string> unplaced;
  for (const DocxComment& c : comments) {
    if (c.kind == "footnote" || carried.contains(c.id)) continue;
    if (c.anchored == false && !place_unanchored) continue;
    carried.insert(c.id);
    // Only a comment with nowhere to stand costs a copy of the body.
    if (!out.placed) out.placed = blocks;
    const std::string_view quote = trim_white_space(c.quote);
    if (is_real_comment_quote(quote) && mark_quote(*out.placed, quote, c.id)) continue;
    unplaced.push_back(c.id);
  }
  if (!unplaced.empty()) {
    for (DocxBlock& block : *out.placed) {
      if (auto* p = std::get_if<DocxParagraph>(&block)) {
        DocxRun point;
        point.comment_ids = std::move(unplaced);
        p->runs.insert(p->runs.begin(), std::move(point));
        break;
      }
    }
  }
  for (const DocxBlock& block : out.blocks()) {
    const auto* p = std::get_if<DocxParagraph>(&block);
    if (!p) continue;
    for (const DocxRun& run : p->runs) {
      for (const std::string& id : run.comment_ids) out.passages[id] += run.text;
    }
  }
  return out;
}

void take_comment_quote(DocxComment& comment) {
  constexpr std::string_view kOpen = "\u00ab";
  constexpr std::string_view kSeparator = "\u00bb \u2014 ";
  const std::string_view body = trim_white_space(comment.text);
  const size_t sep =
      body.starts_with(kOpen) ? body.find(kSeparator, kOpen.size()) : std::string_view::npos;
  if (sep == std::string_view::npos) {
    comment.quote = kNoCommentQuote;
    comment.text = std::string(body);
    return;
  }
  comment.quote = trim_white_space(body.substr(kOpen.size(), sep - kOpen.size()));
  comment.text = trim_white_space(body.substr(sep + kSeparator.size()));
}

void quote_comment_passages(std::vector<DocxComment>& comments,
                            const std::vector<DocxBlock>& blocks) {
  std::map<std::string, std::string, std::less<>> passages;
  for (const DocxBlock& block : blocks) {
    const auto* p = std::get_if<DocxParagraph>(&block);
    if (!p) continue;
    for (const DocxRun& run : p->runs) {
      for (const std::string& id : run.comment_ids) passages[id] += run.text;
    }
  }
  for (DocxComment& c : comments) {
    if (c.kind == "footnote" || c.quote != kNoCommentQuote) continue;
    auto it = passages.find(c.id);
    if (it == passages.end()) continue;
    const std::string_view passage = trim_white_space(it->second);
    if (!passage.empty()) c.quote = passage;
  }
}

}  // namespace tavro::document
