#include "core/docx/docx.h"

#include "core/util/unicode.h"

namespace tavro::docx {

using document::DocxBlock;
using document::DocxDocument;
using document::DocxParagraph;
using document::DocxRun;

std::string docx_search_summary(const DocxDocument& document) {
  return std::to_string(document.stats.words) + " parole \u00b7 " +
         std::to_string(document.stats.paragraphs) + " paragrafi";
}

std::string docx_search_snippet(const DocxDocument& document) {
  std::string snippet;
  int taken = 0;
  for (const DocxBlock& block : document.blocks) {
    const auto* p = std::get_if<DocxParagraph>(&block);
    if (!p) continue;
    std::string text;
    for (const DocxRun& run : p->runs) text += run.text;
    std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) continue;
    if (taken > 0) snippet += " \u00b7 ";
    snippet += trimmed;
    if (++taken == 4) break;
  }
  return snippet;
}

}  // namespace tavro::docx
