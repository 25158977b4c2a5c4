// The word-processing document model: the records every word-processing
// reader produces and every writer consumes (DOCX here, OpenDocument text and
// PDF later), their JSON form and their defaults.
//
// `DocxDocument` is what a reader returns and is only ever written as JSON;
// `DocxExportPayload` is what a writer takes and is only ever read from JSON.
// A document sent out can come back as a payload: `html`, `stats` and
// `engine` are skipped on reading. The editor's HTML of the blocks and the
// statistics are shared by every reader, so they live here; reading and
// writing packages live in the format modules.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/util/json_bind.h"
#include "core/util/kept_form.h"

namespace tavro::document {

inline constexpr std::string_view kDefaultHeaderText =
    "Tavro Write \u2014 by Quenmar \u00b7 WordprocessingML (ECMA-376)";
inline constexpr std::string_view kDefaultFooterText =
    "Confidenziale \u2014 Quenmar S.r.l. \u00b7 ISO/IEC 29500";
inline constexpr std::string_view kDefaultPageFormat = "A4";
inline constexpr std::string_view kDefaultOrientation = "portrait";
inline constexpr std::string_view kDefaultCommentKind = "comment";
inline constexpr uint32_t kDefaultMarginTwips = 1440;
// The `quote` of a comment that names no passage of its own.
inline constexpr std::string_view kNoCommentQuote = "Sezione documento";

std::string default_header_text();
std::string default_footer_text();
std::string default_page_format();
std::string default_orientation();
std::string default_comment_kind();

// Package entries a reader does not model (name -> Base64) and their
// content-type lines; the same types as the package module's passthrough.
//
// A run, a paragraph, a table, a picture and the page setup (the document's
// last section) may also carry a `kept` form: what the file they were read
// from wrote of them that the model holds only in part, kept by the reader of
// that format and written back by its writer (core/util/kept_form.h). Objects
// made here carry none.
using DocxPassthroughParts = std::map<std::string, std::string, std::less<>>;
using DocxPassthroughContentTypes = std::vector<std::string>;

struct DocxRun {
  std::string text;  // tabs and line breaks travel as "\t" and "\n"
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  std::optional<std::string> color = {};      // "#RRGGBB"
  std::optional<std::string> highlight = {};  // same form as color
  std::optional<uint32_t> font_size = {};     // whole points
  std::optional<std::string> font_family = {};
  std::optional<std::string> vert_align = {};  // "superscript" / "subscript"
  std::optional<std::string> link_url = {};
  std::optional<std::string> revision = {};  // "insertion" / "deletion"
  // Comments whose passage takes in this run. A run of empty text that
  // carries ids marks where a comment on no text of its own stands.
  std::vector<std::string> comment_ids = {};
  // The run's format as written, or, in a run of empty text, a mark the
  // model does not hold (a bookmark, a field's code) where it stood.
  std::optional<KeptForm> kept = {};
  bool operator==(const DocxRun&) const = default;
};
constexpr auto json_record(std::type_identity<DocxRun>) {
  using R = DocxRun;
  using json::Presence;
  return json::record<R>(
      "DocxRun", json::field("text", &R::text), json::field("bold", &R::bold, Presence::kDefault),
      json::field("italic", &R::italic, Presence::kDefault),
      json::field("underline", &R::underline, Presence::kDefault),
      json::field("strike", &R::strike, Presence::kDefault),
      json::field("color", &R::color, Presence::kOptional),
      json::field("highlight", &R::highlight, Presence::kOptional),
      json::field("font_size", &R::font_size, Presence::kOptional),
      json::field("font_family", &R::font_family, Presence::kDefault),
      json::field("vert_align", &R::vert_align, Presence::kDefault),
      json::field("link_url", &R::link_url, Presence::kDefault),
      json::field("revision", &R::revision, Presence::kDefault),
      json::field("comment_ids", &R::comment_ids, Presence::kDefault, json::Skip::kIfEmpty),
      json::field("kept", &R::kept, Presence::kDefault, json::Skip::kIfEmpty));
}

struct DocxParagraph {
  std::string style = {};  // "normal", "h1".."h3", "quote", "code", "bullet", "ordered", ...
  std::string align = {};  // "left", "center", "right", "justify"
  uint32_t indent_level = 0;
  std::optional<std::string> list_kind = {};
  std::vector<std::string> footnote_ids = {};
  std::vector<DocxRun> runs = {};
  std::optional<KeptForm> kept = {};  // its properties as written, a section break among them
  // Set on the last paragraph of a section of the body that is not the last
  // one: the section is the blocks since the one before that ends a section,
  // this paragraph included, and runs in this many columns on its page. The
  // last section's columns are the page setup's.
  std::optional<uint32_t> section_columns = {};
  bool operator==(const DocxParagraph&) const = default;
};
constexpr auto json_record(std::type_identity<DocxParagraph>) {
  using R = DocxParagraph;
  using json::Presence;
  using json::Skip;
  return json::record<R>(
      "DocxBlock::Paragraph", json::field("style", &R::style), json::field("align", &R::align),
      json::field("indent_level", &R::indent_level, Presence::kDefault),
      json::field("list_kind", &R::list_kind, Presence::kDefault, Skip::kIfEmpty),
      json::field("footnote_ids", &R::footnote_ids, Presence::kDefault, Skip::kIfEmpty),
      json::field("runs", &R::runs),
      json::field("kept", &R::kept, Presence::kDefault, Skip::kIfEmpty),
      json::field("section_columns", &R::section_columns, Presence::kDefault, Skip::kIfEmpty));
}

// A cell that takes in more than one position of its table's grid. Its text
// stands at (row, col) of the rows; the other positions it covers hold
// empty texts, so every text keeps its column.
struct DocxCellMerge {
  uint32_t row = 0;
  uint32_t col = 0;
  uint32_t row_span = 1;
  uint32_t col_span = 1;
  bool operator==(const DocxCellMerge&) const = default;
};
constexpr auto json_record(std::type_identity<DocxCellMerge>) {
  using R = DocxCellMerge;
  using json::Presence;
  return json::record<R>("DocxCellMerge", json::field("row", &R::row), json::field("col", &R::col),
                         json::field("row_span", &R::row_span, Presence::kDefault),
                         json::field("col_span", &R::col_span, Presence::kDefault));
}

struct DocxTable {
  std::vector<std::vector<std::string>> rows;  // texts by grid position
  bool has_header = false;
  std::vector<DocxCellMerge> merges = {};
  // The table as written: its cells' properties, their formatted text and
  // the tables nested in them.
  std::optional<KeptForm> kept = {};
  bool operator==(const DocxTable&) const = default;
};
constexpr auto json_record(std::type_identity<DocxTable>) {
  using R = DocxTable;
  return json::record<R>(
      "DocxBlock::Table", json::field("rows", &R::rows), json::field("has_header", &R::has_header),
      json::field("merges", &R::merges, json::Presence::kDefault, json::Skip::kIfEmpty),
      json::field("kept", &R::kept, json::Presence::kDefault, json::Skip::kIfEmpty));
}

// The merges of a table that writers can lay over its grid: spans of at
// least one, inside the grid (columns: the longest row), not overlapping an
// earlier merge, and covering only empty texts besides their own, so that no
// text is lost under a merged cell. Others are left out and their cells are
// written plain, as are all of a table whose grid has more positions than
// kMaxMergedGridPositions.
inline constexpr size_t kMaxMergedGridPositions = size_t{1} << 22;
struct DocxTableGrid {
  size_t columns = 0;
  std::vector<DocxCellMerge> merges;
  // Per row, per column: 0 for a cell of its own, else 1 + the index in
  // `merges` of the merge that takes in the position.
  std::vector<std::vector<uint32_t>> owner;
  // The merge that takes in (row, col), or nothing.
  const DocxCellMerge* merge_at(size_t row, size_t col) const {
    if (row >= owner.size() || col >= owner[row].size() || owner[row][col] == 0) return nullptr;
    return &merges[owner[row][col] - 1];
  }
};
DocxTableGrid table_grid(const DocxTable& table);

// "bullet" or "ordered" when the paragraph is a list item: its `list_kind`,
// else a style of that name.
std::optional<std::string_view> paragraph_list_kind(const DocxParagraph& p);

struct DocxPageBreak {
  bool operator==(const DocxPageBreak&) const = default;
};
constexpr auto json_record(std::type_identity<DocxPageBreak>) {
  return json::record<DocxPageBreak>("DocxBlock::Pagebreak");
}

struct DocxImage {
  std::string data_url;
  std::string caption;
  uint32_t width_px = 0;
  std::optional<std::string> align;
  // The height the file gives the picture at `width_px`; nothing: three
  // quarters of the width.
  std::optional<uint32_t> height_px = {};
  std::optional<KeptForm> kept = {};  // the picture's frame as written
  bool operator==(const DocxImage&) const = default;
};
constexpr auto json_record(std::type_identity<DocxImage>) {
  using R = DocxImage;
  using json::Presence;
  using json::Skip;
  return json::record<R>(
      "DocxBlock::Image", json::field("data_url", &R::data_url),
      json::field("caption", &R::caption), json::field("width_px", &R::width_px),
      json::field("align", &R::align, Presence::kDefault),
      json::field("height_px", &R::height_px, Presence::kDefault, Skip::kIfEmpty),
      json::field("kept", &R::kept, Presence::kDefault, Skip::kIfEmpty));
}
// The height a writer gives the picture, in pixels at `width` (the width it
// writes): its own proportions, else three quarters of the width.
uint64_t image_height_px(const DocxImage& image, uint64_t width);
// For a reader: the height a picture of `w` by `h` (in any one unit) has at
// `width` pixels, or nothing where that is three quarters of the width to
// within a pixel (the height a picture without one is given).
std::optional<uint32_t> image_own_height_px(uint64_t w, uint64_t h, uint32_t width);

using DocxBlock = std::variant<DocxParagraph, DocxTable, DocxPageBreak, DocxImage>;
constexpr auto json_union(std::type_identity<DocxBlock>) {
  return json::tagged_union<DocxBlock>("kind", "DocxBlock",
                                       {"paragraph", "table", "pagebreak", "image"});
}

struct DocxComment {
  std::string id;
  std::string author;
  std::string date;
  std::string quote;
  std::string text;
  bool resolved = false;
  std::string kind = std::string(kDefaultCommentKind);  // "comment" or "footnote"
  // False for a comment its file anchored on no run the model holds (on
  // nothing, or in a table the model holds only in part): the writers then
  // place it nowhere of their own, where the format allows. Nothing: placed
  // as usual.
  std::optional<bool> anchored = {};
  bool operator==(const DocxComment&) const = default;
};
constexpr auto json_record(std::type_identity<DocxComment>) {
  using R = DocxComment;
  using json::Presence;
  return json::record<R>(
      "DocxComment", json::field("id", &R::id), json::field("author", &R::author),
      json::field("date", &R::date), json::field("quote", &R::quote), json::field("text", &R::text),
      json::field("resolved", &R::resolved, Presence::kDefault),
      json::field("kind", &R::kind, Presence::kDefault),
      json::field("anchored", &R::anchored, Presence::kDefault, json::Skip::kIfEmpty));
}

struct DocxPageSetup {
  std::string format = std::string(kDefaultPageFormat);  // "A4" or "LETTER"
  std::string orientation = std::string(kDefaultOrientation);
  uint32_t margin_twips = kDefaultMarginTwips;
  uint32_t columns = 1;
  bool line_numbers = false;
  std::optional<std::string> watermark = {};
  // The last section as written: its headers and footers of every kind, its
  // page numbering and the rest of its layout.
  std::optional<KeptForm> kept = {};
  bool operator==(const DocxPageSetup&) const = default;
};
constexpr auto json_record(std::type_identity<DocxPageSetup>) {
  using R = DocxPageSetup;
  using json::Presence;
  return json::record<R>("DocxPageSetup", json::field("format", &R::format, Presence::kDefault),
                         json::field("orientation", &R::orientation, Presence::kDefault),
                         json::field("margin_twips", &R::margin_twips, Presence::kDefault),
                         json::field("columns", &R::columns, Presence::kDefault),
                         json::field("line_numbers", &R::line_numbers, Presence::kDefault),
                         json::field("watermark", &R::watermark, Presence::kDefault),
                         json::field("kept", &R::kept, Presence::kDefault, json::Skip::kIfEmpty));
}
// The page setup's modelled fields in one fixed text, for the digest of
// what a reader keeps of the section.
std::string page_setup_fields(const DocxPageSetup& setup);

struct DocxStats {
  uint64_t words = 0;
  uint64_t characters = 0;
  uint64_t paragraphs = 0;
  uint64_t tables = 0;
  uint64_t images = 0;
  uint64_t comments = 0;
  uint64_t estimated_pages = 0;
  bool operator==(const DocxStats&) const = default;
};
constexpr auto json_record(std::type_identity<DocxStats>) {
  using R = DocxStats;
  return json::record<R>(
      "DocxStats", json::field("words", &R::words), json::field("characters", &R::characters),
      json::field("paragraphs", &R::paragraphs), json::field("tables", &R::tables),
      json::field("images", &R::images), json::field("comments", &R::comments),
      json::field("estimated_pages", &R::estimated_pages));
}

struct DocxDocument {
  std::string title;
  std::string author;
  std::string header_text;
  std::string footer_text;
  bool track_changes = false;
  std::vector<DocxComment> comments;
  DocxPageSetup page_setup;
  std::string html;
  std::vector<DocxBlock> blocks;
  DocxStats stats;
  std::string engine;
  DocxPassthroughParts passthrough_parts;
  DocxPassthroughContentTypes passthrough_content_types;
  // What the file wrote of the document as a whole that the model holds only
  // in part (the styles its kept objects name).
  std::optional<KeptForm> kept;
  bool operator==(const DocxDocument&) const = default;
};
constexpr auto json_record(std::type_identity<DocxDocument>) {
  using R = DocxDocument;
  using json::Presence;
  using json::Skip;
  return json::record<R>(
      "DocxDocument", json::field("title", &R::title), json::field("author", &R::author),
      json::field("header_text", &R::header_text), json::field("footer_text", &R::footer_text),
      json::field("track_changes", &R::track_changes), json::field("comments", &R::comments),
      json::field("page_setup", &R::page_setup), json::field("html", &R::html),
      json::field("blocks", &R::blocks), json::field("stats", &R::stats),
      json::field("engine", &R::engine),
      json::field("passthrough_parts", &R::passthrough_parts, Presence::kDefault, Skip::kIfEmpty),
      json::field("passthrough_content_types", &R::passthrough_content_types, Presence::kDefault,
                  Skip::kIfEmpty),
      json::field("kept", &R::kept, Presence::kDefault, Skip::kIfEmpty));
}

struct DocxExportPayload {
  std::string title = {};
  std::string author = {};
  std::string header_text = std::string(kDefaultHeaderText);
  std::string footer_text = std::string(kDefaultFooterText);
  bool track_changes = false;
  std::vector<DocxComment> comments = {};
  std::vector<DocxBlock> blocks = {};
  std::optional<DocxPageSetup> page_setup = {};  // nothing: the default page setup
  DocxPassthroughParts passthrough_parts = {};
  DocxPassthroughContentTypes passthrough_content_types = {};
  std::optional<KeptForm> kept = {};
  bool operator==(const DocxExportPayload&) const = default;
};
constexpr auto json_record(std::type_identity<DocxExportPayload>) {
  using R = DocxExportPayload;
  using json::Presence;
  return json::record<R>(
      "DocxExportPayload", json::field("title", &R::title), json::field("author", &R::author),
      json::field("header_text", &R::header_text, Presence::kDefault),
      json::field("footer_text", &R::footer_text, Presence::kDefault),
      json::field("track_changes", &R::track_changes, Presence::kDefault),
      json::field("comments", &R::comments, Presence::kDefault), json::field("blocks", &R::blocks),
      json::field("page_setup", &R::page_setup, Presence::kDefault),
      json::field("passthrough_parts", &R::passthrough_parts, Presence::kDefault),
      json::field("passthrough_content_types", &R::passthrough_content_types, Presence::kDefault),
      json::field("kept", &R::kept, Presence::kDefault, json::Skip::kIfEmpty));
}

// Where the writers put each comment: on the runs that carry its id; a
// comment no run carries goes on the first passage whose text is its quote
// (runs split at its ends), else on a point at the start of the first
// paragraph; one its file anchored nowhere (`anchored` false) stays
// nowhere unless `place_unanchored` (a format where every comment stands
// somewhere); `blocks` refers to `blocks` given unless a comment had to be
// placed. `passages`: comment id -> the joined text of its runs. A writer
// stores a comment's quote beside its text only where the passage does not
// say it already.
struct DocxCommentPlacement {
  const std::vector<DocxBlock>* given = nullptr;
  std::optional<std::vector<DocxBlock>> placed;  // a copy, only where a comment had to be placed
  std::map<std::string, std::string, std::less<>> passages;
  const std::vector<DocxBlock>& blocks() const { return placed ? *placed : *given; }
};
DocxCommentPlacement place_comments(const std::vector<DocxBlock>& blocks,
                                    const std::vector<DocxComment>& comments,
                                    bool place_unanchored);
// For a reader: a comment text written as the writers store a quote beside
// it ("\u00abquote\u00bb \u2014 text") gives both; any other gives kNoCommentQuote
// and the whole text, trimmed.
void take_comment_quote(DocxComment& comment);
// For a reader: each comment that names no passage of its own
// (kNoCommentQuote) takes as its quote the text of the runs that carry it.
void quote_comment_passages(std::vector<DocxComment>& comments,
                            const std::vector<DocxBlock>& blocks);
// A quote that names a passage: not empty and not kNoCommentQuote.
bool is_real_comment_quote(std::string_view quote);

// The modelled fields of an object in one fixed text, for the digest of what
// a reader keeps of it beside them (core/util/kept_form.h): a run's format
// (not its text, nor its link or revision, which its kept format does not
// describe), a paragraph's kind and layout, a table's grid (not the cells'
// texts, which a writer compares cell by cell), a picture's size, caption
// and bytes.
std::string run_format_fields(const DocxRun& run);
std::string paragraph_fields(const DocxParagraph& p);
std::string table_grid_fields(const DocxTable& t);
std::string image_fields(const DocxImage& image);

// Where a paragraph's footnotes stand among its runs: a footnote a run of
// text follows is noted in the kept form of the run before it, under this
// name, its ids separated by spaces; the writers put its mark there, and
// those noted nowhere at the end of the paragraph, as before.
inline constexpr std::string_view kFootnotesAfterRun = "footnotes-after";
// Notes that footnote `id` stands after `run`.
void note_footnote_after(DocxRun& run, std::string_view id);
// The footnotes a paragraph's reader noted after `run`, in order.
std::vector<std::string> footnotes_after(const DocxRun& run);
// For a reader: `places` (the runs read before each footnote of the
// paragraph, with its id) noted in the runs, for those that a run of text
// follows; for one that opens the paragraph, in a run of no text put first.
void place_footnotes(std::vector<DocxRun>& runs,
                     const std::vector<std::pair<size_t, std::string>>& places);

// Reads an export route's body; the error is the JSON reader's text.
Result<DocxExportPayload> parse_docx_export_payload(std::string_view json_text);

// The payload that writes this document back (what the editor would send).
DocxExportPayload payload_from_document(const DocxDocument& document);

// & < > " ' as the five predefined entities, ampersand first; the HTML of
// the blocks and the DOCX parts use the same escaping.
std::string xml_escape(std::string_view text);

// The editor's HTML fragment for the blocks. Never fails.
std::string blocks_to_html(const std::vector<DocxBlock>& blocks);

// Words, characters, blocks and an estimated page count.
DocxStats compute_stats(const std::vector<DocxBlock>& blocks, uint64_t comment_count);

}  // namespace tavro::document
