/*
 * Tallies a document's statistics in one pass over its blocks, counting words as runs of
 * non-white-space code points and deriving a page estimate from the totals.
 */
#include "core/document/model.h"

#include "core/util/unicode.h"

namespace tavro::document {
namespace {

uint64_t count_words(std::string_view text) {
  uint64_t words = 0;
  bool in_word = false;
  size_t pos = 0;
  while (pos < text.size()) {
    // Moves pos past the character read; nothing else advances the loop.
    const char32_t c = decode_utf8(text, pos);
    if (is_white_space(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words;
}

}  // namespace

DocxStats compute_stats(const std::vector<DocxBlock>& blocks, uint64_t comment_count) {
  DocxStats stats;
  uint64_t page_breaks = 0;
  for (const DocxBlock& block : blocks) {
    if (const auto* p = std::get_if<DocxParagraph>(&block)) {
      ++stats.paragraphs;
      std::string text;
      // Runs are joined before counting, since a word may be split between them: "Hel" and "lo"
      // make one word, not two.
      for (const DocxRun& run : p->runs) text += run.text;
      stats.characters += count_code_points(text);
      stats.words += count_words(text);
    } else if (const auto* t = std::get_if<DocxTable>(&block)) {
      ++stats.tables;
      for (const auto& row : t->rows) {
        for (const std::string& cell : row) {
          stats.characters += count_code_points(cell);
          stats.words += count_words(cell);
        }
      }
    } else if (std::holds_alternative<DocxPageBreak>(block)) {
      ++page_breaks;
    } else if (const auto* img = std::get_if<DocxImage>(&block)) {
      ++stats.images;
      // A caption adds to the words but not to the characters.
      stats.words += count_words(img->caption);
    }
  }
  stats.comments = comment_count;
  // Integer division drops a partial page: 700 words and one break give 1 + 1 + 2 = 4, and an
  // empty document gives 1.
  stats.estimated_pages = 1 + page_breaks + stats.words / 320;
  return stats;
}

}  // namespace tavro::document
