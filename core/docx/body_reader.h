// The main document part's reader, private to the docx module: the body of
// "word/document.xml" as blocks, given the tables the package reader built.
#pragma once

#include <map>
#include <optional>
#include <set>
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

// What a read of the body finds beside its blocks.
struct BodyExtras {
  // The body's own section properties (its last section) as written,
  // standing alone, when our writer would not write them as they are.
  std::optional<std::string> final_section;
};

// `relationships`: Id -> Target of word/_rels/document.xml.rels; `media`: path
// under word/ -> data URL; `list_kinds`: numId -> "bullet" / "ordered". A run
// without a colour of its own takes the one its styles give. What the blocks
// hold that the model does not goes into their kept forms (core/docx/kept.h);
// `numbering_kept`: the file's numbering travels, so its list references are
// kept as written.
// Error: "XML parse error in word/document.xml: {}".
Result<std::vector<document::DocxBlock>> parse_word_document_xml(
    std::string_view xml, const StringTable& relationships, const StringTable& media,
    const StringTable& list_kinds, const StyleColours& colours = {}, BodyExtras* extras = nullptr,
    bool numbering_kept = false);

// What properties elements as a file wrote them read as, one by one, for a
// writer that keeps those that still say what the model says: a run's
// format from its "w:rPr", a paragraph's kind and layout from its "w:pPr"
// (`list_kinds` as for the body), a page setup from a "w:sectPr".
document::DocxRun run_format_of(std::string_view run_properties);
document::DocxParagraph paragraph_format_of(std::string_view paragraph_properties,
                                            const StringTable& list_kinds);
document::DocxPageSetup page_setup_of(std::string_view section_properties);

// numId -> "bullet" / "ordered" of word/numbering.xml.
StringTable read_list_kinds(std::string_view numbering_xml);

// The style colours of word/styles.xml. A style that shades its paragraphs
// gives no colour: its colour was chosen against a fill the model does not
// keep.
StyleColours read_style_colours(std::string_view styles_xml);

// The text a header or footer part shows: its paragraphs joined by line
// ends, tabs kept, each paragraph that holds a field left out.
std::string running_text(std::string_view xml);
// Its lines, each with the paragraph that shows it (byte offsets in `xml`,
// in the order the paragraphs end: a text box's before the one holding it).
struct RunningLine {
  std::string text;
  bool field = false;
  size_t begin = 0, end = 0;
};
std::vector<RunningLine> running_lines(std::string_view xml);

// A picture's width in pixels for its extent `cx` (EMU), and its height at
// that width when its proportions are not three to four.
uint32_t picture_width(uint64_t cx);
std::optional<uint32_t> picture_height(uint64_t cx, uint64_t cy, uint32_t width);

// Digits with an optional leading '+', no overflow.
std::optional<uint32_t> parse_attr_u32(std::string_view text);
std::optional<uint64_t> parse_attr_u64(std::string_view text);

}  // namespace tavro::docx
