// OpenDocument text documents (.odt) read into and written from the
// word-processing model. The package basics are core/odf's; this module
// knows nothing of HTTP, the workspace or the OOXML formats.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/document/model.h"
#include "core/odf/odf.h"
#include "core/util/result.h"

namespace tavro::odf {

// `engine` of every document the ODT reader returns.
inline constexpr std::string_view kOdtEngineLabel =
    "Tavro Write native OpenDocument Text (ISO/IEC 26300)";
// The `date` of every footnote read (a footnote carries none of its own).
inline constexpr std::string_view kOdtFootnoteDate = "Nota a pi\u00e8 di pagina";
// Caption of a picture whose frame has no name, and the width a read picture gets.
inline constexpr std::string_view kOdtDefaultCaption = "Immagine ODT";
inline constexpr uint32_t kOdtReadImageWidthPx = 420;
// Written frames: the picture width is clamped to this range of pixels and
// turned into centimetres at 96 pixels per inch; the height is 3/4 of it.
inline constexpr uint32_t kOdtMinImageWidthPx = 80;
inline constexpr uint32_t kOdtMaxImageWidthPx = 640;
inline constexpr double kPixelsPerCentimetre = 37.795;
// Bounds of a read body beside core/odf's (spaces of one text:s, cells of one
// table row):
// Copies of one table row (number-rows-repeated).
inline constexpr uint64_t kMaxOdtRowRepeat = 1024;

// The document in the package: headings, paragraphs with bold and italic
// runs, lists, tables with their merged cells, page breaks, pictures,
// comments on their passages, footnotes, and the header, footer and page
// layout of its page style. `filename` is not used (a title meta.xml does
// not name stays empty). Errors: the package errors of open_odf_package, a
// picture beyond a read limit ("Failed reading {entry} in .odt: {}"), and a
// body beyond a limit ("Failed reading content.xml in .odt: {}"). A body
// cut short or malformed is read as far as it goes.
Result<document::DocxDocument> parse_odt_bytes(std::string_view bytes, std::string_view filename);

// The pictures an ODT's paragraphs keep among their words and its tables
// kept as written show in their cells: kept pieces the model does not show
// as picture blocks, counted for the document's stats.
uint64_t odt_pictures_among_words(const std::vector<document::DocxBlock>& blocks);

// The package of the document: title, author, header, footer, page layout,
// blocks, comments on their passages and footnotes.
// Identical bytes for identical payloads. Errors are the archive writer's.
Result<std::string> build_odt_bytes(const document::DocxExportPayload& payload);

// The text a header or footer element (style:header, style:footer) shows
// for the model: its paragraphs joined by line ends, each paragraph that
// holds a field (a page number, a date) left out; drawings show no text.
std::string odt_running_text(std::string_view element);

// The styles part the ODT writer produces (named styles, the page layout of
// the page setup, the header and footer), for tests that compare it whole.
std::string build_odt_styles_xml(const document::DocxExportPayload& payload);

}  // namespace tavro::odf
