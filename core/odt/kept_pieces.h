// What the ODT reader keeps of a foreign text document beyond the model and
// its writer puts back; private to the odf module.
//
// The reader keeps, each beside its object (core/util/kept_form.h): a
// picture's frame ("draw:frame"); a paragraph's style, named ("text:p", an
// empty paragraph naming it) and automatic ("style:style"), which may start
// a page style; a run's automatic style ("style:style"), a field it shows
// ("text:page-number", ...) or, in a run of no text, a piece the model does
// not hold where it stood among the runs (a bookmark "text:bookmark-start",
// a change mark, a text box "draw:frame", a shape "draw:rect", an endnote
// "text:note"); a drawing anchored to the page, at body level, with the next
// block; a picture's graphic style ("office:automatic-styles") and the
// paragraph its frame stood in (kOdtGlued), or, among words, the frame as a
// run of no text; a table as drawn ("table:table"), the drawings in its
// cells with it, with the automatic styles it names
// ("office:automatic-styles") and the parts it names; beside the page
// setup the page style of the body as its styles part wrote it: the master
// page ("style:master-page", its header and footer with their fields, its
// first and left pages), its page layout ("style:page-layout"), the other
// page styles the body switches to ("office:master-styles") and the styles
// and layouts these name that ours lacks ("office:styles",
// "office:automatic-styles"); beside the document its font faces
// ("office:font-face-decls"), its default styles, named styles and their
// settings ("office:styles"). Each stands alone: the namespaces it
// uses that our part does not bind as the file did are declared on it.
// Beside these, each package part they name (a header's picture, a page's
// background) is kept as "part:{name}" -> its bytes in Base64, so that the
// writer carries it under a name of its own and names it so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/model.h"
#include "core/util/kept_form.h"
#include "core/util/xml_fragment.h"

namespace tavro::odf {

// Whether our content.xml root binds `prefix` to `uri`.
inline bool bound_in_our_content(std::string_view prefix, std::string_view uri) {
  static constexpr std::pair<std::string_view, std::string_view> kOurs[] = {
      {"office", "urn:oasis:names:tc:opendocument:xmlns:office:1.0"},
      {"style", "urn:oasis:names:tc:opendocument:xmlns:style:1.0"},
      {"text", "urn:oasis:names:tc:opendocument:xmlns:text:1.0"},
      {"table", "urn:oasis:names:tc:opendocument:xmlns:table:1.0"},
      {"draw", "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"},
      {"fo", "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"},
      {"xlink", "http://www.w3.org/1999/xlink"},
      {"svg", "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"},
      {"dc", "http://purl.org/dc/elements/1.1/"}};
  for (const auto& [p, u] : kOurs) {
    if (p == prefix && u == uri) return true;
  }
  return false;
}

// Whether our styles.xml root binds `prefix` to `uri`.
inline bool bound_in_our_styles(std::string_view prefix, std::string_view uri) {
  return (prefix == "office" && uri == "urn:oasis:names:tc:opendocument:xmlns:office:1.0") ||
         (prefix == "style" && uri == "urn:oasis:names:tc:opendocument:xmlns:style:1.0") ||
         (prefix == "fo" && uri == "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0") ||
         (prefix == "text" && uri == "urn:oasis:names:tc:opendocument:xmlns:text:1.0");
}

// The kept XML of an object under `name`, when it is one well-formed element
// of that name ("style:master-page"), or for the style lists
// ("office:styles", "office:automatic-styles") well-formed elements: a
// writer puts nothing else into its part.
inline const std::string* kept_element(const std::optional<KeptForm>& kept, std::string_view name) {
  const std::string* xml = kept_xml(kept, name);
  if (!xml) return nullptr;
  if (name.starts_with("office:")) {
    return xml::is_one_element("<k>" + *xml + "</k>", "k") ? xml : nullptr;
  }
  return xml::is_one_element(*xml, xml::local_name(name)) ? xml : nullptr;
}

// Prefix of the kept names of the package parts kept XML names.
inline constexpr std::string_view kKeptPartPrefix = "part:";

// The package part an attribute of an element names, when it names one of
// the package (a picture, an embedded object, a background) and not a link,
// a place in the document or a file beside it: `Pictures/a.png` for
// "./Pictures/a.png". Nothing otherwise.
std::optional<std::string> odt_part_named(std::string_view element_local,
                                          std::string_view attribute_local, std::string_view value);

// The text the reader takes from a piece of a paragraph or a cell (a field,
// a table cell as written): its character data, spaces, tabs and line
// breaks, without the comments, notes and drawings it holds.
std::string odt_inline_text(std::string_view element);

// A line of a header or footer as written (one paragraph of it): where it
// stands in the element, the text the model shows of it, and where each
// piece of that text stands (character data, or a space, tab or line break
// element), so that an edit of the line changes its words and leaves its
// drawings, links and formats where they stood. `shown`: the line is one of
// the model's (it has text and no field, which would freeze one page's value).
struct OdtRunningPiece {
  size_t begin = 0, end = 0;
  std::string text;
  bool element = false;
};
struct OdtRunningLine {
  size_t begin = 0, end = 0;
  std::string text;
  std::vector<OdtRunningPiece> pieces;
  bool shown = false;
};
std::vector<OdtRunningLine> odt_running_lines(std::string_view element);

// The body-level containers of blocks (local names in the text namespace: a
// section, a table of contents, an index and its body and title). The first
// block read inside one keeps its opening under kOdtOpening (its start tag
// and what it holds that is no block, such as an index's source, as
// written) with the automatic styles these name under kOdtOpeningStyles; the
// last keeps its end tag under kOdtClosing. A container of no block goes
// whole with the next block.
bool is_odt_container(std::string_view local_name);
inline constexpr std::string_view kOdtOpening = "odt:opening";
inline constexpr std::string_view kOdtOpeningStyles = "odt:opening-styles";
inline constexpr std::string_view kOdtClosing = "odt:closing";

// The marks (local names in the text namespace) a run of no text keeps where
// it stood: bookmarks, change marks, index and reference marks, and the
// start of a page as the program that wrote the file laid it out
// ("soft-page-break"), which at body level goes with the next block under
// kOdtOpening.
bool is_odt_mark(std::string_view local_name);

// The drawings (local names in the drawing namespace) kept whole as written
// where they stood: shapes, groups, and frames that hold a text box (a frame
// that shows a picture is a picture of the model).
bool is_odt_drawing(std::string_view local_name);

// Whether a kept name ("text:bookmark", "draw:frame", "text:note") is one of
// the pieces a run of no text stands for where it stood among the runs:
// a mark, a drawing, an endnote. Such a run keeps beside its piece the
// automatic styles it names ("office:automatic-styles") and the package
// parts it names ("part:{name}"). A drawing that stood at body level (one
// anchored to the page) goes with the next block under kOdtOpening, its
// styles under kOdtOpeningStyles and its parts beside them.
bool is_odt_inline_piece(std::string_view kept_name);

// Beside a picture's frame as written: where the frame stood in a
// paragraph with text, so that the writer puts it back into that paragraph
// ("next": the paragraph after the picture, "previous": the one before it).
inline constexpr std::string_view kOdtGlued = "odt:glued";

// The text fields (local names in the text namespace) a run keeps: they
// show a value of the document or of the page (a page number, a date).
bool is_odt_field(std::string_view local_name);

// Beside a reference to a footnote ("text:note-ref") as written: the id of
// the footnote it names as the model holds it ("fn-2"), so that the writer,
// which names the footnotes anew, names it so.
inline constexpr std::string_view kOdtNoteNamed = "odt:note";
// Beside a kept table whose references to notes name footnotes of the model:
// a line for each, its name as read, a tab and the footnote's id in the
// model ("ftn0\tfn-2").
inline constexpr std::string_view kOdtNotesNamed = "odt:notes";

// What our writer writes for an automatic paragraph style (nothing where it
// writes none), a run's text style and a table, under the names given: a
// reader keeps nothing of what it would write as it stands.
std::string odt_paragraph_style_xml(std::string_view name, std::string_view parent,
                                    std::string_view align, uint32_t indent_level);
std::string odt_text_style_xml(std::string_view name, const document::DocxRun& run);
std::string odt_table_xml(const document::DocxTable& table, std::string_view name);

// A picture's frame lengths ("0.5in", "2.12cm") as the model's width in
// pixels and its height at that width (nothing for three to four), as the
// reader takes them.
std::pair<uint32_t, std::optional<uint32_t>> odt_frame_size(std::string_view width,
                                                            std::string_view height);

}  // namespace tavro::odf
