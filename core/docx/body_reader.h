// The main document part's reader, private to the docx module: the body of
// "word/document.xml" as blocks, given the tables the package reader built.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/model.h"
#include "core/util/result.h"

namespace tavro::docx {

using StringTable = std::map<std::string, std::string, std::less<>>;

// `relationships`: Id -> Target of word/_rels/document.xml.rels; `media`: path
// under word/ -> data URL; `list_kinds`: numId -> "bullet" / "ordered".
// Error: "XML parse error in word/document.xml: {}".
Result<std::vector<DocxBlock>> parse_word_document_xml(std::string_view xml,
                                                       const StringTable& relationships,
                                                       const StringTable& media,
                                                       const StringTable& list_kinds);

// The text a header or footer part shows: its paragraphs joined by line
// ends, tabs kept, each paragraph that holds a field left out.
std::string running_text(std::string_view xml);

// Digits with an optional leading '+', no overflow.
std::optional<uint32_t> parse_attr_u32(std::string_view text);
std::optional<uint64_t> parse_attr_u64(std::string_view text);

}  // namespace tavro::docx
