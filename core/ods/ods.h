// OpenDocument spreadsheets (.ods) read into and written from the workbook
// model, their formulas translated to and from OpenFormula. The package
// basics are core/odf's; this module knows nothing of HTTP, the workspace or
// the OOXML formats.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/odf/odf.h"
#include "core/util/result.h"
#include "core/util/zip.h"
#include "core/workbook/model.h"

namespace tavro::odf {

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
// each standing alone (table, column and row styles aside), with its
// database ranges, by their names in a kept form's (kept_pieces.h).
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

// The model's conditional rules as an ODS save writes them, translated by
// a caller that knows the format they came from (core/formats): by sheet,
// its calcext:conditional-formats element on its own line, written where the
// sheet keeps no conditional formats of its own, and the elements of the
// named cell styles and number styles that element applies, in order. Each
// style is written once, for the sheets whose element is written.
struct OdsRuleFormats {
  std::vector<std::string> formats;
  std::vector<std::vector<std::string>> styles;
};

// The .ods package of a recalculated copy of the workbook.
Result<std::string> build_ods_bytes(const workbook::XlsxWorkbook& workbook);
// The same without the copy: the workbook is recalculated in place and
// written from (callers that own a workbook they no longer need).
Result<std::string> build_ods_bytes(workbook::XlsxWorkbook&& workbook);
// The same with the model's conditional rules in the form given.
Result<std::string> build_ods_bytes(workbook::XlsxWorkbook&& workbook, const OdsRuleFormats& rules);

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
