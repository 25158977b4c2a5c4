// The main document part's reader, private to the docx module: the body of
// "word/document.xml" as blocks, given the tables the package reader built.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/model.h"
#include "core/util/result.h"

namespace tavro::docx {

using StringTable = std::map<std::string, std::string, std::less<>>;

// The colours the styles of the package give text that has none of its own:
// paragraph and character style id -> "#RRGGBB" (through their basedOn
// chains), and the document default.
struct StyleColours {
  StringTable paragraph, character;
  std::string default_paragraph;  // the style of a paragraph that names none
  std::optional<std::string> fallback;
};

// `relationships`: Id -> Target of word/_rels/document.xml.rels; `media`: path
// under word/ -> data URL; `list_kinds`: numId -> "bullet" / "ordered". A run
// without a colour of its own takes the one its styles give.
// Error: "XML parse error in word/document.xml: {}".
Result<std::vector<document::DocxBlock>> parse_word_document_xml(std::string_view xml,
                                                                 const StringTable& relationships,
                                                                 const StringTable& media,
                                                                 const StringTable& list_kinds,
                                                                 const StyleColours& colours = {});

// The style colours of word/styles.xml. A style that shades its paragraphs
// gives no colour: its colour was chosen against a fill the model does not
// keep.
StyleColours read_style_colours(std::string_view styles_xml);

// The text a header or footer part shows: its paragraphs joined by line
// ends, tabs kept, each paragraph that holds a field left out.
std::string running_text(std::string_view xml);

// Digits with an optional leading '+', no overflow.
std::optional<uint32_t> parse_attr_u32(std::string_view text);
std::optional<uint64_t> parse_attr_u64(std::string_view text);

}  // namespace tavro::docx
