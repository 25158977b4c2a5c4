// DOCX: the WordprocessingML package reader and writer over the shared
// word-processing model (core/document/model.h), the editor's HTML rendering of
// blocks, the document statistics, the workspace search texts and the
// built-in sample document.
//
// Reading and writing hold the whole package in memory. Parts the model does
// not cover travel through the package module's passthrough. This module owns
// its XML escaping. It knows nothing of HTTP, the workspace or OpenDocument.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/model.h"
#include "core/package/package.h"
#include "core/util/result.h"

namespace tavro::docx {

// Bound of one entry of a package read; the total is the archive reader's
// budget for the package's size. The archive's error names the limit hit.
inline constexpr uint64_t kMaxEntryBytes = uint64_t{256} << 20;
// Bounds of the tables of a read body: grid positions of one row (a cell
// spanning columns takes them all), and of all tables together.
inline constexpr uint64_t kMaxDocxRowCells = 16384;
inline constexpr uint64_t kMaxDocxGridCells = uint64_t{1} << 21;

// The label every document read by this reader carries in `engine`.
inline constexpr std::string_view kEngineLabel =
    "Tavro Loom WordprocessingML engine (OOXML, ZIP + XML pull reader)";
// `Application` of the written extended properties.
inline constexpr std::string_view kApplicationLabel = "Tavro by Quenmar (Loom OOXML Runtime v3.0)";

// Errors: "Invalid .docx ZIP archive: {}", "Missing word/document.xml in .docx: {}",
// "Failed reading word/document.xml: {}", "XML parse error in word/document.xml: {}".
Result<document::DocxDocument> parse_docx_bytes(std::string_view bytes);

// The package bytes; identical for identical payloads. Errors come from the
// archive writer or the passthrough.
Result<std::string> build_docx_bytes(const document::DocxExportPayload& payload);

// Whether a text box's paragraph, or a picture among a paragraph's runs, the
// model shows before the paragraph that holds its drawing, is still as read:
// that drawing's kept run then writes it (a crossing takes it from there).
bool drawn_as_read(const document::DocxParagraph& p);
bool drawn_as_read(const document::DocxImage& image);
// A run that draws `image` where it stands among a paragraph's words: the
// model shows the picture as a block before that paragraph (noted so), and
// the run keeps `drawing` (a "w:r" holding its "w:drawing"), whose picture
// and docPr the writer names as it names the block's part.
document::DocxRun picture_run(document::DocxImage& image, std::string drawing);
// The same for a run that draws several pictures (a text box holding them),
// their blips in the order of `images`.
document::DocxRun picture_run(std::span<document::DocxImage> images, std::string drawing);
// A table written from its cells' texts holds, in the cell at `row` and
// `col`, the kept `run` (a drawing, or a picture's run) after its text:
// the writer writes it there as it writes such a run among a paragraph's.
void add_cell_run(document::DocxTable& table, size_t row, size_t col, const document::DocxRun& run);

// A header or footer part the document came with, its text edited: each
// line the user changed is changed in the paragraph that shows it, in that
// paragraph's own texts, so that all else the part holds (text boxes,
// shapes, pictures, fields, formats) stays as written. Nothing when the
// lines are no longer the part's one for one.
std::optional<std::string> running_part_anew(std::string_view xml, std::string_view text);

// The text between the first "<tag>" and the next "</tag>", as written.
std::optional<std::string> extract_simple_tag(std::string_view xml, std::string_view tag);
// All text inside t elements (any prefix), joined; nothing when empty.
std::optional<std::string> extract_all_w_t(std::string_view xml);

// Workspace search: "{words} parole · {paragraphs} paragrafi" and the texts
// of the first four non-empty paragraphs joined by " · ".
std::string docx_search_summary(const document::DocxDocument& document);
std::string docx_search_snippet(const document::DocxDocument& document);

// The built-in sample: its export record, and the document read back from
// the package written from it together with those bytes.
document::DocxExportPayload sample_docx_payload();
struct SampleDocx {
  document::DocxDocument document;
  std::string bytes;
};
Result<SampleDocx> create_sample_docx();
// The inspection of a package, the sample's among them: the package
// module's report of `bytes` under `filename`, or its error, unchanged.
Result<package::OoxmlInspectionReport> inspect_sample_or_bytes(std::string_view bytes,
                                                               std::string_view filename);

}  // namespace tavro::docx
