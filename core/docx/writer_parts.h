// Shared between the package writer and the main document writer of the
// docx module; private to it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/document/model.h"
#include "core/docx/kept.h"

namespace tavro::docx {

// What the package writer prepares for the main document.
struct BodyLinks {
  std::map<std::string, uint64_t, std::less<>> footnote_numbers;  // id or alias -> number
  std::map<std::string, std::string, std::less<>> hyperlinks;     // trimmed target -> rIdLink{k}
  std::map<size_t, std::string> pictures;                         // block position -> rIdMedia{m}
  std::map<std::string, uint64_t, std::less<>> comment_numbers;   // comment id -> number
  std::map<size_t, uint32_t> list_instances;                      // block position -> numId
  bool header = false;  // the section names the header part
  bool footer = false;
  bool numbering_kept = false;  // the file's numbering is written, ours after it
  std::map<std::string, std::string, std::less<>> kept_list_kinds;  // of the file's numbering
  // The file's relationships that kept elements name (core/docx/kept.h).
  KeptRelationships* kept_relationships = nullptr;
};

// The paragraph style a paragraph that is no list item is written with:
// "Normal", "Heading1" to "Heading3", "Quote" or "CodeBlock".
std::string_view paragraph_style_id(const document::DocxParagraph& p);

// Run text as text elements of `element` ("w:t", "w:delText"), tabs and
// line breaks as their own elements.
void append_run_text(std::string& out, std::string_view text, std::string_view element);

// Our numbering definitions: the bullets and the numbered lists (instances
// 1 and 2), then one numbered list instance per list that starts again;
// abstract and instance numbers after the bases given.
struct NumberingEntries {
  std::string abstracts, nums;
};
NumberingEntries numbering_entries(uint32_t restarted_lists, uint32_t abstract_base,
                                   uint32_t num_base);
// Our whole numbering part of those definitions.
std::string numbering_xml(uint32_t restarted_lists);

// The text of word/document.xml for `blocks` (the payload's, with its
// comments placed).
std::string build_document_xml(const document::DocxExportPayload& payload,
                               const std::vector<document::DocxBlock>& blocks,
                               const BodyLinks& links);

}  // namespace tavro::docx
