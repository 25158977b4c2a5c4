// The workbook model: the records every spreadsheet road shares (XLSX and ODS
// readers and writers, the calculation, the PDF renderer, the service), their
// JSON form, and A1 cell addressing.
//
// A sheet's cells and their store live in cell_map.h.
// This header owns no format: no XML, no ZIP.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/util/chart_labels.h"
#include "core/util/json_bind.h"
#include "core/util/kept_form.h"
#include "core/workbook/cell_map.h"

namespace tavro::workbook {

// A range is listed cell by cell only up to this many cells; a larger one
// (A1:XFD1048576) lists nothing, so no caller can be made to hold billions.
inline constexpr uint64_t kMaxExpandedRangeCells = uint64_t{1} << 20;

// --- Sheet objects ----------------------------------------------------------------

std::string default_chart_type();  // "bar"
std::string default_cf_color();    // "#10B981"

// A chart's series after its first: its values, the name its legend shows,
// its fill, and its own type where it differs from the chart's (a line
// over bars).
struct XlsxChartSeries {
  std::string values_range;         // "C2:C7", possibly with "Sheet!" in front
  std::optional<std::string> name;  // unset: the file gave none
  // The series' fill as six hex digits; unset when the file gave none.
  std::optional<std::string> colour;
  std::optional<std::string> chart_type;  // unset: the chart's own
  std::optional<ChartLabels> data_labels = {};
  bool operator==(const XlsxChartSeries&) const = default;
};
constexpr auto json_record(std::type_identity<XlsxChartSeries>) {
  using R = XlsxChartSeries;
  constexpr auto d = json::Presence::kDefault;
  constexpr auto e = json::Skip::kIfEmpty;
  return json::record<R>("XlsxChartSeries", json::field("values_range", &R::values_range),
                         json::field("name", &R::name, d, e),
                         json::field("colour", &R::colour, d, e),
                         json::field("chart_type", &R::chart_type, d, e),
                         json::field("data_labels", &R::data_labels, d, e));
}

struct XlsxEmbeddedChart {
  std::string id = {};
  std::string title = {};
  std::string chart_type = {};
  std::string categories_range = {};
  std::string values_range = {};
  std::optional<std::string> series_name = {};
  // The series' fill as six hex digits, as the file gave it; empty when the
  // file gave none of its own (its theme decides). Unset for a chart made
  // here, which takes our accent.
  std::optional<std::string> series_colour = {};
  // Set when the file's chart shows no title: `title` then only names it.
  std::optional<bool> title_deleted = {};
  // The series after the first, over the same categories.
  std::vector<XlsxChartSeries> more_series = {};
  // The fills the file gives the first series' points one by one (a pie's
  // slices) as six hex digits, in the points' order; empty for a point it
  // gives none. Empty when it gives no point one.
  std::vector<std::string> point_colours = {};
  // Where a file's chart stands: the cells under its top-left and its
  // bottom-right corner ("B7:G21"). Unset: where the writer places a chart
  // made here.
  std::optional<std::string> place = {};
  // The chart as its file wrote it (every series, its type, labels and
  // colours), written back while the fields above are as they were read.
  std::optional<KeptForm> kept = {};
  // How the series of a bar, line or area chart stand on one another:
  // "stacked" or "percentStacked"; unset: side by side.
  std::optional<std::string> grouping = {};
  // "bar" when a bar chart's bars lie across, from the axis at the left;
  // unset: they stand up as columns.
  std::optional<std::string> bar_dir = {};
  // Where the legend stands, as its file placed it: "top", "left", "right"
  // or "top-right"; unset: at the bottom, where the writers put one.
  std::optional<std::string> legend_position = {};
  // The first series' data labels; unset: it shows none.
  std::optional<ChartLabels> data_labels = {};
  // Set when the chart's ranges are fixed: an XLSX's written with '$'
  // throughout ("$B$2:$B$13"), and every ODS chart's, which name the same
  // cells with '$' or without. The ranges above hold the cells without '$'.
  // Unset: written as they are, as a chart made here.
  std::optional<bool> absolute_ranges = {};
  bool operator==(const XlsxEmbeddedChart&) const = default;
};
constexpr auto json_record(std::type_identity<XlsxEmbeddedChart>) {
  using R = XlsxEmbeddedChart;
  return json::record<R>(
      "XlsxEmbeddedChart", json::field("id", &R::id), json::field("title", &R::title),
      json::field("chart_type", &R::chart_type),
      json::field("categories_range", &R::categories_range),
      json::field("values_range", &R::values_range),
      json::field("series_name", &R::series_name, json::Presence::kDefault),
      json::field("series_colour", &R::series_colour, json::Presence::kDefault,
                  json::Skip::kIfEmpty),
      json::field("title_deleted", &R::title_deleted, json::Presence::kDefault,
                  json::Skip::kIfEmpty),
      json::field("more_series", &R::more_series, json::Presence::kDefault, json::Skip::kIfEmpty),
      json::field("point_colours", &R::point_colours, json::Presence::kDefault,
                  json::Skip::kIfEmpty),
      json::field("place", &R::place, json::Presence::kDefault, json::Skip::kIfEmpty),
      json::field("kept", &R::kept, json::Presence::kDefault, json::Skip::kIfEmpty),
      json::field("grouping", &R::grouping, json::Presence::kDefault, json::Skip::kIfEmpty),
      json::field("bar_dir", &R::bar_dir, json::Presence::kDefault, json::Skip::kIfEmpty),
      json::field("legend_position", &R::legend_position, json::Presence::kDefault,
                  json::Skip::kIfEmpty),
      json::field("data_labels", &R::data_labels, json::Presence::kDefault, json::Skip::kIfEmpty),
      json::field("absolute_ranges", &R::absolute_ranges, json::Presence::kDefault,
                  json::Skip::kIfEmpty));
}

// The text a chart's kept form is digested from, in every format that keeps
// one: its fields but the id.
std::string chart_fields(const XlsxEmbeddedChart& chart);

struct XlsxConditionalRule {
  std::string id = {};
  std::string range = {};
  std::string rule_type = {};
  std::optional<double> threshold = {};
  std::string color = {};
  // The rule as its file wrote it (its differential style, colour scale,
  // data bar or icon set), written back while the fields above are as read.
  std::optional<KeptForm> kept = {};
  bool operator==(const XlsxConditionalRule&) const = default;
};
constexpr auto json_record(std::type_identity<XlsxConditionalRule>) {
  using R = XlsxConditionalRule;
  return json::record<R>(
      "XlsxConditionalRule", json::field("id", &R::id), json::field("range", &R::range),
      json::field("rule_type", &R::rule_type), json::field("threshold", &R::threshold),
      json::field("color", &R::color),
      json::field("kept", &R::kept, json::Presence::kDefault, json::Skip::kIfEmpty));
}

// The text a conditional rule's kept form is digested from, in every
// format that keeps one: its fields but the id.
std::string conditional_rule_fields(const XlsxConditionalRule& rule);

// The pieces a data validation's kept form holds, in every format that
// reads one: the attributes of the XLSX element beyond those the fields give
// (messages, titles, style), as XLSX writes them; and its first formula as
// XLSX writes it where a list is given by a name or a reference
// ("RegionList", "$H$1:$H$4").
inline constexpr std::string_view kValidationKeptAttributes = "attributes";
inline constexpr std::string_view kValidationKeptFormula1 = "formula1";
// The type of a validation whose condition the model has no rule for: kept
// as its file wrote it (the condition's text in formula1) and written back
// into that format alone.
inline constexpr std::string_view kValidationOther = "other";

struct XlsxDataValidationRule {
  std::string sqref = {};
  std::string validation_type = {};
  std::optional<std::string> op = {};  // JSON "operator"
  std::string formula1 = {};
  std::optional<std::string> formula2 = {};
  bool allow_blank = true;
  // What the file wrote beside the fields: the messages, titles and style
  // of the rule, and a list given by a name or a reference as written.
  std::optional<KeptForm> kept = {};
  bool operator==(const XlsxDataValidationRule&) const = default;
};
constexpr auto json_record(std::type_identity<XlsxDataValidationRule>) {
  using R = XlsxDataValidationRule;
  return json::record<R>(
      "XlsxDataValidationRule", json::field("sqref", &R::sqref),
      json::field("validation_type", &R::validation_type),
      json::field("operator", &R::op, json::Presence::kOptional, json::Skip::kIfEmpty),
      json::field("formula1", &R::formula1),
      json::field("formula2", &R::formula2, json::Presence::kDefault, json::Skip::kIfEmpty),
      json::field("allow_blank", &R::allow_blank, json::Presence::kDefault),
      json::field("kept", &R::kept, json::Presence::kDefault, json::Skip::kIfEmpty));
}

// A link on a sheet's cells: to a page or file (`target`), or to a place in
// the workbook (`location`: "Sheet!A1", or a defined name), with the text
// the link shows and its tip.
struct XlsxHyperlink {
  std::string ref;                      // the cell or range it is on ("C4", "C4:D5")
  std::optional<std::string> target;    // "https://example.com/"
  std::optional<std::string> location;  // "Nascosto!A1"
  std::optional<std::string> display;
  std::optional<std::string> tooltip;
  bool operator==(const XlsxHyperlink&) const = default;
};
constexpr auto json_record(std::type_identity<XlsxHyperlink>) {
  using R = XlsxHyperlink;
  constexpr auto d = json::Presence::kDefault;
  constexpr auto e = json::Skip::kIfEmpty;
  return json::record<R>(
      "XlsxHyperlink", json::field("ref", &R::ref), json::field("target", &R::target, d, e),
      json::field("location", &R::location, d, e), json::field("display", &R::display, d, e),
      json::field("tooltip", &R::tooltip, d, e));
}

// --- Sheets and workbooks ------------------------------------------------------------

// The page's margins, in inches: the paper's edges to the sheet's cells,
// and to its header and footer.
struct XlsxPageMargins {
  double left = 0.7;
  double right = 0.7;
  double top = 0.75;
  double bottom = 0.75;
  double header = 0.3;
  double footer = 0.3;
  bool operator==(const XlsxPageMargins&) const = default;
};
constexpr auto json_record(std::type_identity<XlsxPageMargins>) {
  using R = XlsxPageMargins;
  constexpr auto d = json::Presence::kDefault;
  return json::record<R>("XlsxPageMargins", json::field("left", &R::left, d),
                         json::field("right", &R::right, d), json::field("top", &R::top, d),
                         json::field("bottom", &R::bottom, d), json::field("header", &R::header, d),
                         json::field("footer", &R::footer, d));
}

// How a sheet is printed, as both formats hold it; what else a file says of
// its pages (the printer's own settings, print options) is its sheet's kept
// form.
struct XlsxPrintSetup {
  std::optional<std::string> orientation;  // "portrait" or "landscape"
  // A paper by name: "A3", "A4", "A5", "B5", "Letter", "Legal", "Tabloid".
  std::optional<std::string> paper;
  std::optional<uint32_t> scale;          // percent of the natural size
  std::optional<uint32_t> fit_width;      // pages across the sheet is fitted to; 0: any
  std::optional<uint32_t> fit_height;     // pages down; 0: any
  std::optional<std::string> print_area;  // an A1 range of the sheet ("A1:D20")
  // Header and footer in the spreadsheet codes: &L, &C and &R open the left,
  // centre and right parts, &P is the page number, &N the number of pages,
  // &A the sheet's name, &D the date, &T the time, &F the file's name.
  std::optional<std::string> header;
  std::optional<std::string> footer;
  std::optional<XlsxPageMargins> margins;
  // The rows printed atop every page, one-based ("1:1", "1:3"), and the
  // columns at the left of every page ("A:B").
  std::optional<std::string> title_rows;
  std::optional<std::string> title_cols;
  // The number the sheet's first page is printed with; none: its pages are
  // numbered on from the sheet before's.
  std::optional<uint32_t> first_page_number;
  bool operator==(const XlsxPrintSetup&) const = default;
};
constexpr auto json_record(std::type_identity<XlsxPrintSetup>) {
  using R = XlsxPrintSetup;
  constexpr auto d = json::Presence::kDefault;
  constexpr auto e = json::Skip::kIfEmpty;
  return json::record<R>(
      "XlsxPrintSetup", json::field("orientation", &R::orientation, d, e),
      json::field("paper", &R::paper, d, e), json::field("scale", &R::scale, d, e),
      json::field("fit_width", &R::fit_width, d, e),
      json::field("fit_height", &R::fit_height, d, e),
      json::field("print_area", &R::print_area, d, e), json::field("header", &R::header, d, e),
      json::field("footer", &R::footer, d, e), json::field("margins", &R::margins, d, e),
      json::field("title_rows", &R::title_rows, d, e),
      json::field("title_cols", &R::title_cols, d, e),
      json::field("first_page_number", &R::first_page_number, d, e));
}

// Column index (0-based) or row number (1-based) to whole pixels or points.
// In JSON an object whose keys are the integers in quotes.
using XlsxSizeMap = std::map<uint64_t, uint32_t>;
using XlsxTextMap = std::map<std::string, std::string, std::less<>>;

struct XlsxSheet {
  std::string id = {};
  std::string name = {};
  uint64_t rows = 0;
  uint64_t cols = 0;
  XlsxCellMap cells = {};
  XlsxSizeMap col_widths = {};
  XlsxSizeMap row_heights = {};
  std::vector<std::string> merged_ranges = {};
  uint64_t freeze_rows = 0;
  uint64_t freeze_cols = 0;
  std::vector<XlsxConditionalRule> conditional_rules = {};
  std::vector<XlsxDataValidationRule> validations = {};
  std::vector<XlsxEmbeddedChart> charts = {};
  // Array formulas: the cell holding the formula -> the range it fills
  // ("F2" -> "F2:F4"). The other cells of the range hold its values.
  XlsxTextMap array_formulas = {};
  // Set when the sheet's tab is hidden.
  std::optional<bool> hidden = {};
  // Hidden rows by their one-based number and hidden columns by their
  // zero-based index (the keys of row_heights and col_widths), rising.
  std::vector<uint64_t> hidden_rows = {};
  std::vector<uint64_t> hidden_cols = {};
  // Grouped rows: the outline level (1 to 7) by the row's one-based number.
  XlsxSizeMap row_outline_levels = {};
  // Set when the sheet is protected; what protects it (a password's hash)
  // is the kept form's.
  std::optional<bool> protection = {};
  std::optional<std::string> tab_color = {};  // "#RRGGBB"
  std::optional<XlsxPrintSetup> print = {};
  std::vector<XlsxHyperlink> hyperlinks = {};
  // What the file says of the sheet beyond these fields, by the names its
  // format gives the pieces.
  std::optional<KeptForm> kept = {};
  bool operator==(const XlsxSheet&) const = default;
};
constexpr auto json_record(std::type_identity<XlsxSheet>) {
  using R = XlsxSheet;
  constexpr auto d = json::Presence::kDefault;
  return json::record<R>(
      "XlsxSheet", json::field("id", &R::id), json::field("name", &R::name),
      json::field("rows", &R::rows), json::field("cols", &R::cols), json::field("cells", &R::cells),
      json::field("col_widths", &R::col_widths, d), json::field("row_heights", &R::row_heights, d),
      json::field("merged_ranges", &R::merged_ranges, d),
      json::field("freeze_rows", &R::freeze_rows, d),
      json::field("freeze_cols", &R::freeze_cols, d),
      json::field("conditional_rules", &R::conditional_rules, d),
      json::field("validations", &R::validations, d), json::field("charts", &R::charts, d),
      json::field("array_formulas", &R::array_formulas, d, json::Skip::kIfEmpty),
      json::field("hidden", &R::hidden, d, json::Skip::kIfEmpty),
      json::field("hidden_rows", &R::hidden_rows, d, json::Skip::kIfEmpty),
      json::field("hidden_cols", &R::hidden_cols, d, json::Skip::kIfEmpty),
      json::field("row_outline_levels", &R::row_outline_levels, d, json::Skip::kIfEmpty),
      json::field("protection", &R::protection, d, json::Skip::kIfEmpty),
      json::field("tab_color", &R::tab_color, d, json::Skip::kIfEmpty),
      json::field("print", &R::print, d, json::Skip::kIfEmpty),
      json::field("hyperlinks", &R::hyperlinks, d, json::Skip::kIfEmpty),
      json::field("kept", &R::kept, d, json::Skip::kIfEmpty));
}

struct XlsxWorkbook {
  std::string title;
  std::vector<XlsxSheet> sheets;
  uint64_t active_sheet = 0;
  std::string engine;
  XlsxTextMap named_ranges;
  XlsxTextMap passthrough_parts;  // entry name -> Base64 of its bytes
  std::vector<std::string> passthrough_content_types;
  // What the file says of the workbook as a whole beyond the model (its
  // style sheet, its number styles), by the names its format gives the pieces.
  std::optional<KeptForm> kept;
  bool operator==(const XlsxWorkbook&) const = default;
};
constexpr auto json_record(std::type_identity<XlsxWorkbook>) {
  using R = XlsxWorkbook;
  constexpr auto d = json::Presence::kDefault;
  return json::record<R>(
      "XlsxWorkbook", json::field("title", &R::title), json::field("sheets", &R::sheets),
      json::field("active_sheet", &R::active_sheet), json::field("engine", &R::engine),
      json::field("named_ranges", &R::named_ranges, d),
      json::field("passthrough_parts", &R::passthrough_parts, d, json::Skip::kIfEmpty),
      json::field("passthrough_content_types", &R::passthrough_content_types, d,
                  json::Skip::kIfEmpty),
      json::field("kept", &R::kept, d, json::Skip::kIfEmpty));
}

// --- What a cell's raw text holds ---------------------------------------------------------

// A cell is kept as the text a user would type, so that a text and an input
// stay apart in that one text, as spreadsheet programs keep them:
// - a leading apostrophe marks a typed text: "'00123" is the text "00123",
//   "'=1+1" the text "=1+1"; the apostrophe is no part of the value or the
//   display;
// - TRUE and FALSE, in any letter case, are truth values, shown TRUE and FALSE;
// - a text that starts with "=" once trimmed is a formula;
// - anything else is a number where it reads as one (blanks, thousands
//   separators, "$", "€" and a trailing "%" allowed), else a text.
// Readers store a text cell whose text would read as anything but itself
// with the mark; writers write such cells as texts, without it.
inline constexpr char kTypedTextMark = '\'';

inline bool raw_is_typed_text(std::string_view raw) { return raw.starts_with(kTypedTextMark); }
// The truth value a literal's raw text stands for: TRUE or FALSE, trimmed,
// in any letter case; none for anything else.
std::optional<bool> raw_truth_value(std::string_view raw);
// Whether `text`, typed as a raw text, would read as anything but that text.
bool text_needs_mark(std::string_view text);
// The raw text of a text cell holding `text` exactly: the text, marked
// where it needs the mark.
std::string raw_of_text(std::string_view text);
// The text of a text cell's raw: the raw without its mark.
inline std::string_view text_of_raw(std::string_view raw) {
  return raw_is_typed_text(raw) ? raw.substr(1) : raw;
}

// Dates travel between formats as serial numbers: days since 1899-12-30, the
// time of day as the fraction. Files write them as ISO 8601 texts.
// "2024-01-15", "2024-01-15T18:30:00", "2024-01-15T18:30:00.250Z" (an offset
// is not applied: the clock time is the one the cell shows); none for any
// other text or a year outside 1..9999.
std::optional<double> iso_date_time_to_serial(std::string_view text);
// The ISO text of a serial: "2024-01-15", with `with_time` also the time of
// day ("2024-01-15T18:30:00", milliseconds only where there are any); none
// for a serial outside the years 1..9999 or not finite.
std::optional<std::string> serial_to_iso_date_time(double serial, bool with_time);

// Where a quoted run of formula text that opens at `start` ends (a text
// literal in double quotes, a sheet name in single ones): just past its
// closing quote, a doubled quote inside standing for one; the end of the
// text when it never closes.
size_t quoted_run_end(std::string_view formula, size_t start);

// --- A1 addressing ---------------------------------------------------------------------

struct CellCoords {
  uint64_t row = 0;  // zero-based
  uint64_t col = 0;  // zero-based
  bool operator==(const CellCoords&) const = default;
};

// "B7", " $b$7 " -> (6, 1); none for anything that is not letters then a
// non-zero row number, or whose column or row does not fit 64 bits.
std::optional<CellCoords> cell_ref_to_coords(std::string_view ref);
std::string coords_to_cell_ref(uint64_t row, uint64_t col);
// The coordinates of exactly what coords_to_cell_ref writes: upper-case
// letters, then a row number without leading zeros ("B7", not "b7", "$B$7",
// " B7" or "B07"); none for anything else. Faster than cell_ref_to_coords.
std::optional<CellCoords> canonical_cell_coords(std::string_view ref);
inline bool is_canonical_cell_ref(std::string_view ref) {
  return canonical_cell_coords(ref).has_value();
}
std::string col_index_to_letter(uint64_t col);

// The rectangle of a two-piece range, corners in any order.
struct CellRange {
  CellCoords first;             // top-left
  CellCoords last;              // bottom-right
  uint64_t cell_count() const;  // saturates at UINT64_MAX
};
std::optional<CellRange> parse_cell_range(std::string_view text);

// The references a range covers, row by row. A text without exactly one colon
// is one element, trimmed and upper-cased; a range with an invalid corner, or
// of more than kMaxExpandedRangeCells cells, gives none.
std::vector<std::string> expand_range(std::string_view range);

// A range as a chart's series names it ("B2:B7", "Data!C2:C7",
// "'My data'!$C$2") split into the sheet it names, unquoted and empty when
// it names none, and its cells without '$'.
struct SheetRange {
  std::string sheet;
  std::string cells;
};
SheetRange split_sheet_range(std::string_view text);
// Whether a range's cells ("$B$2:$B$13", "$C$2"; a sheet before them is
// passed over) fix both their column and their row at every end.
bool absolute_cells(std::string_view range);
// Cells of the model ("B2:B13") with their columns and rows fixed
// ("$B$2:$B$13"); what reads as no cells is left as it is.
std::string absolute_cells_text(std::string_view cells);
// A sheet's name as a reference writes it, quoted ("'It''s'") or not, as
// the name itself.
std::string unquoted_sheet_name(std::string_view name);

}  // namespace tavro::workbook
