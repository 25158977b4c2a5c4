// OpenDocument: text documents (.odt), spreadsheets (.ods) and presentations
// (.odp) read into and written from the three models.
//
// The package basics are shared by the three formats: the layout a writer
// produces (`mimetype` first and stored, then Deflate entries with the fixed
// 1980-01-01 stamp), the exact `meta.xml` and `META-INF/manifest.xml`, the
// module's own XML escaping, and how a reader opens a package and names what
// is wrong with a damaged one. Packages are built and read whole in memory;
// nothing keeps state between calls.
//
// This module does not read the manifest or check `mimetype`, and it knows
// nothing of HTTP, the workspace or the OOXML formats.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/deck/model.h"
#include "core/document/model.h"
#include "core/util/function_ref.h"
#include "core/util/result.h"
#include "core/util/xml.h"
#include "core/util/zip.h"
#include "core/workbook/model.h"

namespace tavro::odf {

// --- Package basics ----------------------------------------------------------------

inline constexpr std::string_view kOdtMimeType = "application/vnd.oasis.opendocument.text";
inline constexpr std::string_view kOdsMimeType = "application/vnd.oasis.opendocument.spreadsheet";
inline constexpr std::string_view kOdpMimeType = "application/vnd.oasis.opendocument.presentation";

inline constexpr std::string_view kOdfVersion = "1.3";
// `meta:generator` of every written package.
inline constexpr std::string_view kGenerator =
    "Tavro by Quenmar v3.0 (ISO/IEC 26300, Tavro native OpenDocument engine)";
// The author a reader reports when `meta.xml` names no creator.
inline constexpr std::string_view kDefaultAuthor = "Quenmar S.r.l.";

// Bounds of one package read; the archive reader refuses an entry or a
// package beyond them with a text naming the limit.
inline constexpr uint64_t kMaxEntryBytes = uint64_t{256} << 20;
inline constexpr uint64_t kMaxInflatedBytes = uint64_t{1} << 30;
inline constexpr size_t kMaxEntries = 100000;

// & < > " ' as the five predefined entities, ampersand first; nothing else
// changes.
std::string xml_escape(std::string_view text);

// The whole text of `meta.xml`: generator, title, creator and initial
// creator, no dates or statistics.
std::string build_odf_meta_xml(std::string_view title, std::string_view author);

// A package entry the manifest lists besides the fixed parts.
struct OdfManifestEntry {
  std::string path;
  std::string media_type;
};

// The whole text of `META-INF/manifest.xml`: the root entry with the package
// type, content.xml, styles.xml, meta.xml, then `extras` in order.
std::string build_odf_manifest_xml(std::string_view mime_type,
                                   std::span<const OdfManifestEntry> extras);

struct OdfMeta {
  std::optional<std::string> title;    // trimmed, never empty
  std::optional<std::string> creator;  // creator or initial creator, trimmed, never empty
};

// Title and creator of `meta.xml`. Never fails: a missing, damaged or
// malformed part yields what could be read before the damage.
OdfMeta parse_odf_meta(zip::Archive& archive);

// A package being written: the stored `mimetype` is already in `zip`; the
// writer adds its own entries (pictures) and hands it to finish_odf_package.
struct OdfPackageWriter {
  zip::Writer zip;
  std::string mime_type;
  std::vector<OdfManifestEntry> manifest_extras;
};

// Starts an archive whose first entry is `mimetype`, stored, holding the
// type with no line end (its name at byte 30, its text at byte 38).
Result<OdfPackageWriter> start_odf_package(std::string_view mime_type);

// Writes meta.xml, styles.xml, content.xml and the manifest, Deflate, in that
// order, and returns the package. Errors are the archive writer's own texts.
Result<std::string> finish_odf_package(OdfPackageWriter&& package, std::string_view title,
                                       std::string_view author, std::string_view styles_xml,
                                       std::string_view content_xml);

// The same with content.xml given as compressed pieces in order.
Result<std::string> finish_odf_package(OdfPackageWriter&& package, std::string_view title,
                                       std::string_view author, std::string_view styles_xml,
                                       std::span<const zip::DeflatePiece> content_pieces);

// A package opened for reading. `archive` refers to the caller's bytes,
// which must outlive it.
struct OdfOpenedPackage {
  zip::Archive archive;
  OdfMeta meta;
  std::string content_xml;   // valid UTF-8
  size_t content_index = 0;  // of content.xml in `archive`
};

// Opens `bytes` as the package of `extension` ("odt", "ods", "odp"; used in
// the error texts) and reads content.xml whole. Errors:
// "Invalid .{ext} ZIP archive: {}", "Missing content.xml in .{ext}: {}",
// "Failed reading content.xml in .{ext}: {}" (a damaged entry, a limit,
// or "stream did not contain valid UTF-8").
Result<OdfOpenedPackage> open_odf_package(std::string_view bytes, std::string_view extension);
// The same with content.xml found but not yet read (content_xml empty), for a
// reader that may read it while it inflates; read_odf_content reads it whole
// with the errors above.
Result<OdfOpenedPackage> open_odf_archive(std::string_view bytes, std::string_view extension);
Status read_odf_content(OdfOpenedPackage& package, std::string_view extension);

// Walks content.xml's events into `on_event` up to its end. Damage ends the
// walk where it stands (a damaged body is read as far as it goes); a limit is
// not damage but the error "Failed reading content.xml in .{ext}: {}"; an
// error of `on_event` ends the walk and is passed on.
Status walk_odf_content(std::string_view content, std::string_view extension,
                        FunctionRef<Status(const xml::Event&)> on_event);

// Another part of an opened package as UTF-8 text, or nothing when it is
// absent, damaged or not UTF-8.
std::optional<std::string> read_optional_odf_part(zip::Archive& archive, std::string_view name);

// The prefix that one start tag binds to the namespace `uri`: the tag text
// after the name (xml::Event::raw) holding xmlns:p="uri" gives "p".
std::optional<std::string> declared_prefix(std::string_view tag_attributes, std::string_view uri);

// --- Pictures and lengths (text documents, presentations) --------------------------

struct OdfPictureType {
  std::string_view extension;   // "png", "jpg", "gif", "svg", "webp", "bmp", "tif"
  std::string_view media_type;  // "image/png", ...
};

// The picture type of `bytes` by their signature, whatever a name or a data
// URL claims; nothing when the bytes are no picture this module knows.
std::optional<OdfPictureType> sniff_picture_type(std::string_view bytes);

// `value` with exactly two decimals and "cm" ("11.11cm"), locale-free.
std::string centimetres(double value);

// --- Text documents (.odt) ---------------------------------------------------------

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
// Bounds of a read body: spaces of one text:s, cells of one table row.
inline constexpr uint64_t kMaxOdtSpaceRepeat = 10000;
inline constexpr uint64_t kMaxOdtRowCells = 16384;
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

// The package of the document: title, author, header, footer, page layout,
// blocks, comments on their passages and footnotes.
// Identical bytes for identical payloads. Errors are the archive writer's.
Result<std::string> build_odt_bytes(const document::DocxExportPayload& payload);

// The text a header or footer element (style:header, style:footer) shows
// for the model: its paragraphs joined by line ends, each paragraph that
// holds a field (a page number, a date) left out.
std::string odt_running_text(std::string_view element);

// The styles part the ODT writer produces (named styles, the page layout of
// the page setup, the header and footer), for tests that compare it whole.
std::string build_odt_styles_xml(const document::DocxExportPayload& payload);

// --- Presentations (.odp) ----------------------------------------------------------

// `engine` of every presentation the ODP reader returns.
inline constexpr std::string_view kOdpEngineLabel =
    "Tavro Deck: native OpenDocument Presentation (ISO/IEC 26300)";
// The page of a deck that gives no slide size, in centimetres.
inline constexpr double kOdpPageWidthCm = 33.867;
inline constexpr double kOdpPageHeightCm = 19.05;
// Namespace of the attributes this system adds to frames (the element's kind,
// identifier and shape, the slide's own title frame).
inline constexpr std::string_view kTavroNamespace = "urn:quenmar:tavro:odf:1.0";

// Slides with their size and backgrounds, their title frames, text frames,
// lists, tables and pictures with their fills, text colours and sizes, and
// their notes. `filename` is the title when meta.xml names none; the author
// is empty when it names no creator. Errors: the package errors of
// open_odf_package.
Result<deck::PptxPresentation> parse_odp_bytes(std::string_view bytes, std::string_view filename);

// The package of the presentation on pages of its slide size: every element
// as a frame (lists, tables and pictures as such), the slide's title as a
// frame of its own only when no element shows it. Identical bytes for
// identical models. Errors are the archive writer's.
Result<std::string> build_odp_bytes(const deck::PptxPresentation& presentation);

// The styles part of a written presentation of the default slide size.
std::string odp_styles_xml();
// --- Spreadsheets (.ods) -----------------------------------------------------------
//
// The reader walks the tables of content.xml onto the workbook model: rows
// and cells advance by their repeat counts, covered cells take their columns,
// spanned cells become merged ranges, and OpenFormula references come back in
// A1 form. The writer writes every sheet as rows of cells, empty runs as
// repeats, and formulas as OpenFormula. Both recalculate once.

// The engine label of every workbook read from a spreadsheet package.
inline constexpr std::string_view kOdsReaderEngine =
    "Tavro ODS: native OpenDocument sheet engine (ISO/IEC 26300)";
inline constexpr std::string_view kOdsStylesXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "office:version=\"1.3\">\n  <office:styles/>\n</office:document-styles>";

// The grid a sheet may fill, the same as an XLSX worksheet's; repeats that
// would put a value outside it are refused. Empty repeats may run past it.
inline constexpr uint64_t kMaxOdsRows = 1'048'576;
inline constexpr uint64_t kMaxOdsColumns = 16'384;
// Cells stored in one workbook, counting every copy a repeat makes.
inline constexpr uint64_t kMaxOdsCells = uint64_t{1} << 23;

// A body at least twice this size past its first row is read in slices of
// rows of about this size on several threads (same result as one walk).
inline constexpr size_t kOdsSliceBytes = size_t{256} << 10;

// Spaces one text:s element may stand for.
inline constexpr uint64_t kMaxOdsSpaceRepeat = 10000;

// What a spreadsheet's content.xml holds for the model: its sheets and its
// named ranges and expressions (as references or formula texts in A1 form),
// and the automatic styles and font faces of a file of another program's,
// each standing alone (table, column and row styles aside), by their names
// in a kept form's (ods_kept.h).
struct OdsContent {
  std::vector<workbook::XlsxSheet> sheets;
  workbook::XlsxTextMap named_ranges;
  std::map<std::string, std::string, std::less<>> kept_styles;
};

// The content of a spreadsheet's content.xml, not yet calculated; the cell
// and data styles of `styles_xml` (the package's styles.xml) are known to
// it. Lenient: an XML error ends the walk and the sheets completed before it
// are kept. Fails only on a limit: "Invalid content.xml in .ods: {what}
// beyond the limit of {n} {rows | columns | stored cells | spaces} (sheet
// {name})".
Result<OdsContent> parse_ods_content_xml(std::string_view xml, size_t slice_bytes = kOdsSliceBytes,
                                         std::string_view styles_xml = {});
// The same, releasing the text as soon as the walk is done with it.
Result<OdsContent> parse_ods_content_xml(std::string&& xml, size_t slice_bytes = kOdsSliceBytes,
                                         std::string_view styles_xml = {});
// The same read from entry `index` of `archive` while it inflates, in slices
// of about `slice_bytes` walked on several threads as they fill, so the whole
// text is never held. Nothing when that read cannot stand for the one above
// (a damaged entry, text that is not UTF-8, an XML error, a limit, a body
// that does not cut into slices cleanly, a single thread): the caller then
// reads the text whole, which gives the exact result or error. `archive` is
// left as it was in that case.
std::optional<OdsContent> parse_ods_content_streamed(zip::Archive& archive, size_t index,
                                                     size_t slice_bytes = kOdsSliceBytes,
                                                     std::string_view styles_xml = {});

// The workbook of an .ods package, recalculated; its title is the one in
// meta.xml, else `file_name`. Errors: the package texts of .ods, and the
// limits of parse_ods_content_xml.
Result<workbook::XlsxWorkbook> parse_ods_bytes(std::string_view bytes, std::string_view file_name);

// The content.xml of a calculated workbook (no recalculation here).
std::string build_ods_content_xml(const workbook::XlsxWorkbook& workbook);
// A workbook of at least twice this many cells has its content.xml made and
// compressed in runs of whole rows of about this many cells, on several
// threads; the runs depend only on the cells.
inline constexpr size_t kOdsCellsPerPiece = 2048;
bool ods_content_in_pieces(const workbook::XlsxWorkbook& workbook);
// The same text as build_ods_content_xml for these sheets and names,
// compressed in those runs, with the kept styles the workbook's cells and
// drawn objects still show (ods_kept.h) when given. Cells in row order are
// let go as their runs are made.
struct OdsKeptStyles;
Result<std::vector<zip::DeflatePiece>> build_ods_content_pieces(
    std::vector<workbook::XlsxSheet>&& sheets, const workbook::XlsxTextMap& named_ranges = {},
    const OdsKeptStyles* kept = nullptr);

// The .ods package of a recalculated copy of the workbook.
Result<std::string> build_ods_bytes(const workbook::XlsxWorkbook& workbook);
// The same without the copy: the workbook is recalculated in place and
// written from (callers that own a workbook they no longer need).
Result<std::string> build_ods_bytes(workbook::XlsxWorkbook&& workbook);

// A `table:formula` value ("of:=SUM([.A1:.A3])") as the model's raw formula
// ("=SUM(A1:A3)"): references lose their brackets and dots, a sheet becomes
// "Sheet!", ";" between arguments becomes ","; quoted strings and sheet
// names are left alone.
std::string ods_formula_to_a1(std::string_view attribute);
// A model formula (with or without its leading "=") as a `table:formula`
// value: "of:=" then OpenFormula, references in brackets ("[.A1:.A3]",
// "[$Sheet2.A1]"), ";" between arguments.
std::string a1_formula_to_ods(std::string_view formula);

}  // namespace tavro::odf
