// What the docx module keeps of a foreign document beyond its model, and how
// its writer puts it back; private to the module.
//
// The reader keeps, each beside its object (core/util/kept_form.h): a run's
// properties ("w:rPr"), a mark among the runs that the model does not hold
// ("w:bookmarkStart", "w:bookmarkEnd", a field's run "w:r"), a paragraph's
// properties with the section break among them ("w:pPr"), a table
// ("w:tbl"), a picture's frame ("w:drawing"), and the last section
// ("w:sectPr", beside the page setup). Each is one element as the file wrote
// it, standing alone: the namespaces it uses that our main document does not
// bind as the file did are declared on it. The relationships its r:
// attributes name stay those of the file's main document, which travels with
// the passthrough ("word/_rels/document.xml.rels"), as do its numbering
// ("word/numbering.xml") and styles; the writer gives each relationship a
// place in its own part.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/model.h"
#include "core/util/xml_fragment.h"

namespace tavro::docx {

inline constexpr std::string_view kNsMain =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kNsRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kNsDrawing =
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
// The passthrough names of the parts the writer rewrites from the file's own.
inline constexpr std::string_view kDocumentRelsPart = "word/_rels/document.xml.rels";
inline constexpr std::string_view kNumberingPart = "word/numbering.xml";

// A relationship target of the main document as the entry name it names.
std::string relationship_entry(std::string_view target);

// Whether our main document's root binds `prefix` to `uri` (w, r, wp, mc).
bool bound_in_our_document(std::string_view prefix, std::string_view uri);

// The kept element of an object under `name` ("w:rPr"), when it is one
// well-formed element of that name: a writer puts nothing else into its part.
const std::string* kept_element(const std::optional<KeptForm>& kept, std::string_view name);

// The kept element of an object under `name`, when the object's modelled
// fields still give the digest it was read with.
const std::string* holding_kept(const std::optional<KeptForm>& kept, std::string_view name,
                                std::string_view modelled);

// A kept properties element whose modelled children are written anew: the
// kept children that are not `modelled`, with `ours` (local name -> whole
// child) among them, in the order the schema of `element` ("pPr", "rPr",
// "sectPr", "tcPr") gives; a child the schema does not name keeps its place after
// the one before it. `kept` must be one element; nothing when it is not.
struct OwnChild {
  std::string_view local_name;
  std::string text;
};
std::optional<std::string> splice_properties(std::string_view element, std::string_view kept,
                                             const std::set<std::string_view>& modelled,
                                             const std::vector<OwnChild>& ours);

// The file's relationships of the main document, and the ones the writer
// gives again in its own part as kept elements name them.
class KeptRelationships {
 public:
  // `parts`: the payload's passthrough (the file's relationships part among
  // them); `written`: the entries our writer stores itself.
  KeptRelationships(const document::DocxPassthroughParts& parts,
                    const std::set<std::string, std::less<>>& written);

  // Our id for the file's relationship `id`, made on first use; nothing when
  // the file names no such relationship or its part is not in the package.
  // The default header and footer are ours ("rId3", "rId4") when `header`,
  // `footer` say the package holds them.
  std::optional<std::string> map(std::string_view id);
  bool header = false;
  bool footer = false;

  // The relationship lines made, in the order first used.
  const std::string& lines() const { return lines_; }
  // Lines for the file's parts that no element names but the document needs
  // (its settings, theme, fonts, endnotes, custom XML...), when they travel.
  void add_document_parts();
  bool empty() const { return rels_.empty(); }
  // The file's target of relationship `id`, resolved to an entry name.
  std::optional<std::string> target_entry(std::string_view id) const;

 private:
  struct Rel {
    std::string type, target, mode;
  };
  std::optional<std::string> add(const Rel& rel);
  bool travels(const Rel& rel) const;

  const document::DocxPassthroughParts& parts_;
  const std::set<std::string, std::less<>>& written_;
  std::map<std::string, Rel, std::less<>> rels_;          // the file's id -> relationship
  std::map<std::string, std::string, std::less<>> made_;  // type|target|mode -> our id
  std::map<std::string, std::optional<std::string>, std::less<>> mapped_;  // the file's id -> ours
  std::string lines_;
};

// A paragraph of a text box or a shape's text: the model shows it among the
// blocks, before the paragraph whose drawing holds it, while the drawing's
// kept run writes it. It is noted under kInDrawing with the digest of its
// text and formats; the writer leaves it out while that holds, and writes it
// as a paragraph of its own once the user has changed it, so that no edit is
// lost.
inline constexpr std::string_view kInDrawing = "in-drawing";
void note_drawn(document::DocxParagraph& p);
bool drawn_as_read(const document::DocxParagraph& p);
// The run that holds a text box names the box paragraphs the model shows,
// under kBoxOfRun, as "ordinal:digest" separated by spaces: the ordinal
// counts the paragraphs of its boxes (not of a box nested in another, nor
// of an older form in "mc:Fallback") in the order written, the digest is
// the one its paragraph was noted with. The writer puts a paragraph the
// user changed back into its box in place of the one read.
inline constexpr std::string_view kBoxOfRun = "box-paragraphs";
// A run inside a tracked change keeps the change's id, author and date as
// the file wrote them (escaped), so that a paragraph written anew still names
// who made the change and when. Changes of our writer carry its fixed date
// and keep none: it writes them the same again.
inline constexpr std::string_view kRevisionDate = "2026-10-22T12:00:00Z";
inline constexpr std::string_view kChangeId = "change-id";
inline constexpr std::string_view kChangeAuthor = "change-author";
inline constexpr std::string_view kChangeDate = "change-date";
// `run` (a kept run) with the box paragraphs at the ordinals of `paragraphs`
// replaced by the paragraph given, or emptied of all but their properties
// where none is given; the ones of an "mc:Fallback" beside a choice are
// those of the choice.
std::string into_text_boxes(std::string_view run,
                            const std::map<size_t, std::optional<std::string>>& paragraphs);
// A picture among the runs of a paragraph with text: the model shows it as a
// block before that paragraph, noted under kInDrawing with the digest of its
// modelled fields, and the run that held it is kept where it stood, naming
// the digests of its pictures, in order and separated by spaces, under
// kPictureOfRun. The writer writes the run there while its pictures hold,
// naming their parts as it names them; a picture the user changed is
// written as a block of its own, and the run's others with it.
inline constexpr std::string_view kPictureOfRun = "picture";
// A run a table's cell holds after its text (add_cell_run): its "w:r"
// under "{kCellRun} {row} {col} {k}", its pictures' digests under that key
// and " picture", k counting the cell's runs from 0.
inline constexpr std::string_view kCellRun = "w:tc";
std::string cell_run_key(size_t row, size_t col, size_t k);
void note_drawn(document::DocxImage& image);
void forget_drawn(document::DocxImage& image);
bool drawn_as_read(const document::DocxImage& image);

// A field of one element ("w:fldSimple"): the model shows its runs, each
// noted under kInField, after a run of no text that keeps the element as
// written, with the digest of those runs (field_runs_fields) under
// kFieldAsRead. The writer writes the element while its runs are as read,
// and otherwise its start and end around the runs written our way.
inline constexpr std::string_view kInField = "in-field";
inline constexpr std::string_view kFieldAsRead = "field-runs";
std::string field_runs_fields(std::span<const document::DocxRun> runs);

// `runs`, whose texts make `before`, changed to make `after` where the two
// differ: the stretch between their common start and end replaced within
// the run it begins in, runs it emptied left out (those a comment or a
// footnote mark stays with are kept, of no text), every run of no text
// kept. A footnote's or an endnote's mark inside the stretch stays at its
// offset: the new text is cut there as far from the stretch's start as the
// mark was, or at its end where the new text is shorter. False when there
// is no run to hold the new text.
bool replace_changed_stretch(std::vector<document::DocxRun>& runs, std::string_view before,
                             std::string_view after);
// The same for texts that make `before` (an empty one holds nothing and is
// never given the new text); none is left out. `marks`: the texts after
// which a mark stands that keeps its offset.
bool replace_changed_texts(std::vector<std::string>& texts, std::string_view before,
                           std::string_view after, std::span<const size_t> marks = {});

// What a kept element's identifiers become in our package.
struct KeptIds {
  KeptRelationships* relationships = nullptr;
  const std::map<std::string, uint64_t, std::less<>>* comments = nullptr;   // comment id -> number
  const std::map<std::string, uint64_t, std::less<>>* footnotes = nullptr;  // "fn-{id}" -> number
  // The relationships of the pictures' own bytes (their blocks' media), for
  // the element's pictures in order.
  std::vector<std::string> pictures;
  // The drawing ids to give their docPr, each unique in the document.
  std::vector<uint64_t> drawing_ids;
};
// `element` as our package names things: relationship ids mapped (an
// attribute whose relationship does not travel is left out, a header or
// footer reference without one is left out whole), comment and footnote
// references renumbered (left out when their note is not written).
std::string rewrite_kept(std::string_view element, const KeptIds& ids);

// Where the file's numbering part "word/numbering.xml" takes ours: our
// abstract definitions and instances are numbered after its highest, ours
// go after its last abstract definition and after its last instance. Nothing
// when the part is not one numbering element of our "w" namespace.
struct NumberingPlaces {
  uint32_t abstract_base = 0;  // the file's highest abstractNumId
  uint32_t num_base = 0;       // the file's highest numId
  size_t abstracts_at = 0;     // byte offsets in the part
  size_t nums_at = 0;
};
std::optional<NumberingPlaces> numbering_places(std::string_view kept);

}  // namespace tavro::docx
