// XLSX packages: reading a package into the workbook model, writing the model
// as a package (worksheets, a fixed style sheet, defined names, DrawingML
// charts, the carried parts of an imported file), the sample workbook and the
// workspace search snippet of a workbook.
//
// The model itself and A1 addressing live in model.h; recalculation is the
// calc module's, which both directions call once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.h"
#include "core/workbook/model.h"

namespace tavro::xlsx {

// The engine label every workbook read from a package carries.
inline constexpr std::string_view kReaderEngine =
    "Tavro SpreadsheetML engine (zip + xml pull reader)";
// What Excel accepts as a sheet name; the writer refuses anything else.
inline constexpr size_t kMaxSheetNameChars = 31;
inline constexpr std::string_view kForbiddenSheetNameChars = "[]:*?/\\";
// Private cell and rule attributes travel in this namespace, which the
// worksheet declares ignorable so that other programs pass over them.
inline constexpr std::string_view kPrivateNamespace = "urn:tavro:spreadsheetml:2026";
inline constexpr std::string_view kPrivatePrefix = "tv";

// The name of the kept style sheet in a workbook's kept form, and of a kept
// conditional rule in its rule's: what a translation into another format
// reads of them (core/formats).
inline constexpr std::string_view kKeptStyleSheet = "xl/styles.xml";
inline constexpr std::string_view kKeptRule = "cfRule";
// A rule brought from another format may carry, beside its cfRule (which
// then names no dxfId), the differential format it applies, as a whole
// <dxf> element: the writer adds it to the formats it writes and names it.
inline constexpr std::string_view kKeptRuleFormat = "dxf";

// --- Reading -----------------------------------------------------------------------

// The workbook of an XLSX file, recalculated. The only error is
// "Invalid .xlsx ZIP archive: {}"; damage inside parts is read around.
Result<workbook::XlsxWorkbook> parse_xlsx_bytes(std::string_view bytes, std::string_view file_name);

// Cell formats read from a package's style sheet; a package with more is
// refused (spreadsheet programs stop at 64,000).
inline constexpr size_t kMaxCellFormats = 65536;

// Rows of a worksheet part at least twice this size are read in slices of
// about this size on several threads; the sheet is the one a single pass
// gives.
inline constexpr size_t kWorksheetSliceBytes = size_t{4} << 20;

// One worksheet part; never fails. `index` is the part's zero-based position.
workbook::XlsxSheet parse_worksheet_xml(std::string_view xml, uint64_t index, std::string_view name,
                                        const std::vector<std::string>& shared_strings,
                                        size_t slice_bytes = kWorksheetSliceBytes);

// Targets of the relationships whose Type contains `type_fragment`, as written.
std::vector<std::string> extract_rel_targets(std::string_view xml, std::string_view type_fragment);

// A shared formula's text as seen from a cell `rows` and `cols` away from the
// formula's anchor: relative references move, "$" parts stay. A reference
// pushed before A1 becomes #REF!.
std::string shift_formula_references(std::string_view formula, int64_t rows, int64_t cols);

// --- Writing -------------------------------------------------------------------------

// The package of a recalculated copy of the workbook; the bytes are the same
// on every run. Fails on a sheet name Excel would refuse, or when the archive
// cannot be written.
Result<std::string> build_xlsx_bytes(const workbook::XlsxWorkbook& workbook);
// The same without the copy: the workbook is recalculated in place and
// written from (callers that own a workbook they no longer need).
Result<std::string> build_xlsx_bytes(workbook::XlsxWorkbook&& workbook);

// "Invalid sheet name {}: {}" for an empty, too long, duplicate (ignoring
// case) or forbidden-character name.
Status check_sheet_names(const workbook::XlsxWorkbook& workbook);

// The chart part of one chart of `sheet`; cannot fail. A series on another
// sheet caches that sheet's values when `sheets` holds it (zeros otherwise).
std::string build_drawingml_chart_xml(const workbook::XlsxSheet& sheet,
                                      const workbook::XlsxEmbeddedChart& chart,
                                      const std::vector<workbook::XlsxSheet>* sheets = nullptr);

// & < > " ' as entities, in that order; nothing else changes.
std::string xml_escape(std::string_view text);

// The content type an XLSX save declares for a media part by its name's
// extension, in any case ("image1.PNG": "image/png"); none for an extension
// it declares nothing for.
std::optional<std::string_view> media_content_type(std::string_view part_name);

// The first cell of `sheet` whose note's date an XLSX save leaves out: a date
// a threaded comment cannot hold, or, on a sheet that carries its file's own
// comments, one its threaded comments do not hold for that cell. None when
// every note's date is kept.
std::optional<std::string> first_note_date_left_out(const workbook::XlsxWorkbook& workbook,
                                                    const workbook::XlsxSheet& sheet);
// The first cell of `sheet` whose note has replies in the threaded comments
// it carries (an XLSX save keeps them; the model holds a cell's note alone).
std::optional<std::string> first_note_reply(const workbook::XlsxWorkbook& workbook,
                                            const workbook::XlsxSheet& sheet);

// --- Sample workbook and search ----------------------------------------------------------

inline constexpr std::string_view kSampleWorkbookTitle = "Quenmar_FY26_Financial_Telemetry.xlsx";

struct SampleWorkbook {
  workbook::XlsxWorkbook workbook;  // evaluated
  std::string bytes;                // its package
};
Result<SampleWorkbook> create_sample_xlsx();

// The workspace index's line for a workbook: "{n} fogli ({names})".
std::string workbook_search_summary(const workbook::XlsxWorkbook& workbook);
// Up to eight "{ref}: {display}" pairs of the first sheet, joined by " | ".
std::string workbook_search_snippet(const workbook::XlsxWorkbook& workbook);

}  // namespace tavro::xlsx
