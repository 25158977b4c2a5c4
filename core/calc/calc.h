// Spreadsheet calculation: the formula language, recalculation of workbooks
// and sheets in dependency order, dates, display texts, and the batch edit
// commands with their JSON records.
//
// Every road that lets a workbook in or out (the XLSX and ODS readers and
// writers, the sample builder, the PDF renderer, the service's evaluation
// routes) calls the two recalculation entry points. This module owns no file
// format and keeps no state between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/util/result.h"
#include "core/workbook/model.h"

namespace tavro::calc {

// --- Limits ------------------------------------------------------------------------

// Parentheses nested deeper than this end the formula with kDepthErrorText.
inline constexpr size_t kMaxFormulaNesting = 128;
inline constexpr std::string_view kDepthErrorText = "Formula nesting too deep: limit 128 levels";
// Shown (inside "#ERR (...)") by every cell of a reference cycle.
inline constexpr std::string_view kCircularErrorText = "Circular reference";

// --- Formula values ------------------------------------------------------------------

struct FormulaValue {
  enum class Kind : uint8_t { kNumber, kText, kBool };
  Kind kind = Kind::kNumber;
  double number = 0;  // kBool: 1 or 0
  std::string text;
  bool operator==(const FormulaValue&) const = default;
};

// One expression (without its leading "=") against one sheet's cells, as if
// it stood in A1: the value or the error text the cell would show inside
// "#ERR (...)".
Result<FormulaValue> eval_formula_expr(std::string_view expr, const workbook::XlsxCellMap& cells);

// Whether a formula text (without its leading "=") is well written: nothing,
// or the parser's text ("Unexpected end of formula", "Invalid token: )").
// Functions and names are not looked up, so a formula the library cannot
// evaluate may pass.
Status check_formula_syntax(std::string_view expr);

// The spreadsheet error code ("#DIV/0!", "#N/A", "#NAME?", ...) that a
// cell's display shows, when it shows an error: the code itself, or the
// "#ERR (...)" form around the message of one.
std::optional<std::string_view> error_code_of_display(std::string_view display);
// The raw text of a literal cell that holds `text` as text: the text, with
// a leading apostrophe where it would otherwise read as a number, a truth
// value, an error or a formula.
std::string raw_for_text(std::string_view text);

// Every name the function library answers to, English and Italian, upper case.
// A call may also carry the prefix files give the functions newer than their
// format ("_xlfn.STDEV.S", "_xlfn._xlws.SORT").
std::vector<std::string_view> function_names();
// A formula's text as an XLSX file holds it: calls of the functions that
// Excel writes with "_xlfn." (CONCAT, FORECAST.LINEAR, IFNA, PERCENTILE.INC,
// STDEV.S, TEXTJOIN, XLOOKUP) get that prefix, which Excel needs to know
// them. None when the text needs no change.
std::optional<std::string> formula_for_xlsx(std::string_view formula);

// --- Recalculation -------------------------------------------------------------------

// Recalculates every formula cell of every sheet in place; never fails. Each
// formula is evaluated after the cells it reads; cells on a reference cycle
// show "#ERR (Circular reference)". A formula the library cannot evaluate (a
// function, name or sheet outside it, or a text that does not parse) keeps
// the value the cell already holds, such as the cached value of an imported
// file, when it holds one. An array formula (its sheet's `array_formulas`)
// fills every cell of its range.
void evaluate_workbook_formulas(workbook::XlsxWorkbook& workbook);
// The same for one sheet on its own (no named ranges, no other sheets).
void evaluate_sheet_formulas(workbook::XlsxSheet& sheet);

// The rectangle an array formula's range text names: two corners or one cell.
std::optional<workbook::CellRange> array_formula_range(std::string_view ref);

// Literal cells re-read from their raw text; formula cells get `formula`. A
// leading apostrophe marks typed text, TRUE and FALSE (any case) are truth
// values, the error codes (#N/A, ...) error values, and an ISO date
// ("2024-01-15", "2024-01-15T18:30:00") in a cell with a date format
// (is_date_format) that date's serial.
void prime_sheet_literals(workbook::XlsxSheet& sheet);
// "date", "datetime" and "time": the formats that show a serial as a date,
// a time or both.
bool is_date_format(std::string_view format);

// --- Display -------------------------------------------------------------------------

// "number", "percent", "currency", "date", "time", "datetime" (a serial
// shown as YYYY-MM-DD, HH:MM:SS or both; out of the calendar's range it takes
// the general form) or the general form for any other format.
std::string format_cell_value(double x, std::optional<std::string_view> format);
// The general form: at most kGeneralDigits significant digits ("0.3" for
// 0.1 + 0.2, "0.333333333333333" for 1/3), with an exponent only where the
// first digit's power of ten is kGeneralExponent or more away from 1 ("1E+20",
// "1.23456789012346E+17", "-1E-300"); "NaN", "inf", "-inf". Numbers become
// texts this way in formulas too (1/3&"").
inline constexpr int kGeneralDigits = 15;
inline constexpr int kGeneralExponent = 15;
std::string format_general(double x);
std::string format_thousands(int64_t n);

// A number format code read into its sections ("pos;neg;zero;text") and
// their tokens, for the display and for the formats that write codes as
// structures of their own.
struct FormatToken {
  enum class Kind : uint8_t {
    kLiteral,       // text shown as it is ("Qty: ", a currency sign)
    kSpace,         // _x: a space as wide as x (text: x)
    kDigit,         // 0, # or ? (text)
    kDecimalPoint,  // .
    kThousands,     // , (groups between digits, scales by 1000 after them)
    kPercent,       // %
    kExponent,      // E+, E-, e+, e- (text)
    kFraction,      // / (text: a fixed denominator, else empty)
    kGeneral,       // General
    kText,          // @
    kYear,          // y.. (count: letters)
    kMonth,         // m.. (count: 1, 2, 3 name short, 4 name, 5 initial)
    kDay,           // d, dd
    kWeekday,       // ddd, dddd
    kHour,          // h, hh
    kMinute,        // m, mm after an hour or before seconds
    kSecond,        // s, ss
    kSubsecond,     // .0 after seconds (count: digits)
    kAmPm,          // AM/PM (count 2) or A/P (count 1), as written (text)
    kElapsedHours,  // [h] (count: letters)
    kElapsedMinutes,
    kElapsedSeconds,
  };
  Kind kind = Kind::kLiteral;
  std::string text;
  int count = 0;
  bool operator==(const FormatToken&) const = default;
};
struct FormatCondition {
  std::string op;  // "<", "<=", ">", ">=", "=", "<>"
  double value = 0;
  bool operator==(const FormatCondition&) const = default;
};
struct FormatSection {
  std::vector<FormatToken> tokens;
  std::optional<std::string> colour;  // [Red], [Color10], as written
  std::optional<FormatCondition> condition;
  bool date = false;  // holds date or time tokens
  bool operator==(const FormatSection&) const = default;
};
// None for a code this display cannot show (other calendars, number
// systems, a locale's system date).
std::optional<std::vector<FormatSection>> parse_number_format(std::string_view code);
// The number placeholders of a section's tokens, as the display lays them
// out: 0, # or ? of the integer part, the decimals, the exponent and a
// fraction's parts, with the signs around them.
struct NumberParts {
  std::vector<char> whole;     // integer placeholders
  std::vector<char> fraction;  // after the decimal point
  std::vector<char> exponent;  // after E
  std::vector<char> numerator;
  std::vector<char> denominator;
  std::string fixed_denominator;
  bool point = false;
  bool grouped = false;
  int scale_thousands = 0;
  int percents = 0;
  std::string exponent_sign;  // "E+", "e-", ...
  bool fraction_form = false;
};
NumberParts number_parts(const std::vector<FormatToken>& tokens);
// The kind of format a code is, as a format keyword: "number", "percent",
// "currency", "date", "time", "datetime", or none (general, text).
std::optional<std::string> format_code_kind(std::string_view code);
// x shown under a code, as spreadsheet programs show it; none where this
// display cannot show it (then the format's kind decides).
std::optional<std::string> format_with_code(double x, std::string_view code);
// Whether a style's code still stands: there is one and its kind is the
// style's format (a format set anew leaves the old code behind).
bool format_code_stands(const workbook::XlsxCellStyle& style);
// A number's display under a cell's style: by its code where the code stands
// and can be shown, else by its format's kind.
std::string display_of_number(double x, const workbook::XlsxCellStyle& style);

// --- Dates ---------------------------------------------------------------------------

struct Ymd {
  int32_t year = 0;
  uint32_t month = 0;
  uint32_t day = 0;
  bool operator==(const Ymd&) const = default;
};
// Day 0 is 1970-01-01; a spreadsheet serial is the day number plus 25569.
Ymd days_to_ymd(int64_t days);
int64_t ymd_to_days(int32_t year, uint32_t month, uint32_t day);
// YYYY-MM-DD (also / separators, day first) or a serial between 1000 and 200000.
std::optional<Ymd> parse_ymd_string(std::string_view text);

// --- Batch commands ------------------------------------------------------------------

struct AddSheet {
  std::string name;
  std::optional<uint64_t> rows;
  std::optional<uint64_t> cols;
  bool activate = false;
  bool operator==(const AddSheet&) const = default;
};
struct SetCell {
  std::optional<std::string> sheet;
  std::string coord;
  std::string raw;
  std::optional<workbook::XlsxCellStyle> style;
  bool operator==(const SetCell&) const = default;
};
struct SetRangeValues {
  std::optional<std::string> sheet;
  std::string start_coord;
  std::vector<std::vector<std::string>> values;
  std::optional<workbook::XlsxCellStyle> style;
  bool operator==(const SetRangeValues&) const = default;
};
struct ApplyStyle {
  std::optional<std::string> sheet;
  std::string range;
  workbook::XlsxCellStyle style;
  bool operator==(const ApplyStyle&) const = default;
};
struct ClearRange {
  std::optional<std::string> sheet;
  std::string range;
  bool operator==(const ClearRange&) const = default;
};
struct SetNamedRange {
  std::string name;
  std::string reference;
  bool operator==(const SetNamedRange&) const = default;
};
struct AddChart {
  std::optional<std::string> sheet;
  std::string title;
  std::string chart_type = "bar";
  std::string categories_range;
  std::string values_range;
  std::optional<std::string> series_name;
  bool operator==(const AddChart&) const = default;
};
struct AddValidation {
  std::optional<std::string> sheet;
  std::string sqref;
  std::string validation_type;
  std::optional<std::string> op;  // JSON "operator"
  std::string formula1;
  std::optional<std::string> formula2;
  bool operator==(const AddValidation&) const = default;
};
struct AddConditionalFormat {
  std::optional<std::string> sheet;
  std::string range;
  std::string rule_type;
  std::optional<double> threshold;
  std::string color = "#10B981";
  bool operator==(const AddConditionalFormat&) const = default;
};

using XlsxBatchCommand = std::variant<AddSheet, SetCell, SetRangeValues, ApplyStyle, ClearRange,
                                      SetNamedRange, AddChart, AddValidation, AddConditionalFormat>;

struct XlsxBatchStats {
  uint64_t applied_ops = 0;
  uint64_t mutated_cells = 0;
  uint64_t sheets_total = 0;
  uint64_t elapsed_micros = 0;
  bool operator==(const XlsxBatchStats&) const = default;
};

// Whether a batch can be applied without writing what no file can hold:
// every cell that set_cell, set_range_values and apply_style write lies in
// the grid (A1 to XFD1048576), and every formula they write parses. The
// error names the command, its cell and the cause: "commands[0] (set_cell
// XFE1048577) names a cell outside the grid, whose last cell is
// XFD1048576", "commands[1] (set_range_values Foglio 1!A2, values[0][1])
// holds a formula that does not parse: =1+*2 (Invalid token: *)".
Status check_batch_commands(const std::vector<XlsxBatchCommand>& commands);

// Applies the commands in order, recalculates once, returns the counters.
// A batch check_batch_commands refuses changes nothing and gives its error.
// Other errors: "Invalid start_coord: {}", "Invalid coord: {}" (a set_cell
// target that is no cell reference) and "Foglio inesistente: {} (fogli
// presenti: ...)" (a command naming a sheet the workbook does not have; one
// without a sheet works on the active one); the commands before it stay
// applied.
Result<XlsxBatchStats> execute_xlsx_batch(workbook::XlsxWorkbook& workbook,
                                          const std::vector<XlsxBatchCommand>& commands);
// --- Calculation sessions -----------------------------------------------------------

namespace detail {
class Session;
}

// A workbook kept calculated between batches: the constructor recalculates
// it once and keeps the compiled formulas and the cells each one read;
// execute() applies a batch exactly as execute_xlsx_batch does (same
// counters, errors and cell contents afterwards) and re-evaluates only the
// formulas its edits reach. Edits that change what the formulas are (sheets
// added, named ranges set, formula cells written or cleared) recalculate
// everything. The workbook must outlive the session and change only through
// it.
class XlsxCalcSession {
 public:
  explicit XlsxCalcSession(workbook::XlsxWorkbook& workbook);
  ~XlsxCalcSession();
  XlsxCalcSession(const XlsxCalcSession&) = delete;
  XlsxCalcSession& operator=(const XlsxCalcSession&) = delete;

  Result<XlsxBatchStats> execute(const std::vector<XlsxBatchCommand>& commands);
  // Evaluates every formula again from what the session keeps (the compiled
  // formulas, the cell index and what each formula read), as a spreadsheet
  // program's "calculate all" does with a document it holds open: the cells
  // end as a fresh evaluate_workbook_formulas leaves them.
  void recalculate_all();

  // How the last recalculation went: every formula, or only those reached.
  struct RunInfo {
    bool full = true;
    uint64_t evaluated = 0;  // formula evaluations written back
  };
  RunInfo last_run() const;

 private:
  std::unique_ptr<detail::Session> impl_;
};

// Stores one user text under the trimmed, upper-cased coord; grows the grid.
void write_raw_into_cell(workbook::XlsxSheet& sheet, std::string_view coord, std::string_view raw,
                         const std::optional<workbook::XlsxCellStyle>& style);
uint64_t resolve_target_sheet_idx(const workbook::XlsxWorkbook& workbook,
                                  const std::optional<std::string>& sheet);

// --- JSON ----------------------------------------------------------------------------

constexpr auto json_record(std::type_identity<AddSheet>) {
  using R = AddSheet;
  return json::record<R>("XlsxBatchCommand::AddSheet", json::field("name", &R::name),
                         json::field("rows", &R::rows), json::field("cols", &R::cols),
                         json::field("activate", &R::activate, json::Presence::kDefault));
}
constexpr auto json_record(std::type_identity<SetCell>) {
  using R = SetCell;
  return json::record<R>("XlsxBatchCommand::SetCell", json::field("sheet", &R::sheet),
                         json::field("coord", &R::coord), json::field("raw", &R::raw),
                         json::field("style", &R::style));
}
constexpr auto json_record(std::type_identity<SetRangeValues>) {
  using R = SetRangeValues;
  return json::record<R>("XlsxBatchCommand::SetRangeValues", json::field("sheet", &R::sheet),
                         json::field("start_coord", &R::start_coord),
                         json::field("values", &R::values), json::field("style", &R::style));
}
constexpr auto json_record(std::type_identity<ApplyStyle>) {
  using R = ApplyStyle;
  return json::record<R>("XlsxBatchCommand::ApplyStyle", json::field("sheet", &R::sheet),
                         json::field("range", &R::range), json::field("style", &R::style));
}
constexpr auto json_record(std::type_identity<ClearRange>) {
  using R = ClearRange;
  return json::record<R>("XlsxBatchCommand::ClearRange", json::field("sheet", &R::sheet),
                         json::field("range", &R::range));
}
constexpr auto json_record(std::type_identity<SetNamedRange>) {
  using R = SetNamedRange;
  return json::record<R>("XlsxBatchCommand::SetNamedRange", json::field("name", &R::name),
                         json::field("reference", &R::reference));
}
constexpr auto json_record(std::type_identity<AddChart>) {
  using R = AddChart;
  return json::record<R>("XlsxBatchCommand::AddChart", json::field("sheet", &R::sheet),
                         json::field("title", &R::title),
                         json::field("chart_type", &R::chart_type, json::Presence::kDefault),
                         json::field("categories_range", &R::categories_range),
                         json::field("values_range", &R::values_range),
                         json::field("series_name", &R::series_name));
}
constexpr auto json_record(std::type_identity<AddValidation>) {
  using R = AddValidation;
  return json::record<R>("XlsxBatchCommand::AddValidation", json::field("sheet", &R::sheet),
                         json::field("sqref", &R::sqref),
                         json::field("validation_type", &R::validation_type),
                         json::field("operator", &R::op), json::field("formula1", &R::formula1),
                         json::field("formula2", &R::formula2));
}
constexpr auto json_record(std::type_identity<AddConditionalFormat>) {
  using R = AddConditionalFormat;
  return json::record<R>("XlsxBatchCommand::AddConditionalFormat", json::field("sheet", &R::sheet),
                         json::field("range", &R::range), json::field("rule_type", &R::rule_type),
                         json::field("threshold", &R::threshold),
                         json::field("color", &R::color, json::Presence::kDefault));
}
constexpr auto json_union(std::type_identity<XlsxBatchCommand>) {
  return json::tagged_union<XlsxBatchCommand>(
      "op", "XlsxBatchCommand",
      {"add_sheet", "set_cell", "set_range_values", "apply_style", "clear_range", "set_named_range",
       "add_chart", "add_validation", "add_conditional_format"});
}
constexpr auto json_record(std::type_identity<XlsxBatchStats>) {
  using R = XlsxBatchStats;
  return json::record<R>("XlsxBatchStats", json::field("applied_ops", &R::applied_ops),
                         json::field("mutated_cells", &R::mutated_cells),
                         json::field("sheets_total", &R::sheets_total),
                         json::field("elapsed_micros", &R::elapsed_micros));
}

}  // namespace tavro::calc
