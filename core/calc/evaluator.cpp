// Evaluating a Program: values and their coercions, operators with
// spreadsheet meaning (booleans and errors are values; texts that read as
// numbers are numbers in arithmetic; texts compare without letter case),
// references resolved against the formula's own cell, ranges read as one
// value where one is wanted and as arrays in array formulas.
#include "core/calc/engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/calc/text_args.h"
#include "core/util/number_text.h"
#include "core/util/ascii.h"
#include "core/util/unicode.h"

namespace tavro::calc::detail {

// --- Errors ----------------------------------------------------------------------------

namespace {

// One row of the table that ties a code to its spelling. The text views string literals, so a view
// handed out from the table stays valid for the whole run.
struct CodeText {
  ErrorCode code;
  std::string_view text;
};
// Searched in both directions, by code and by text. kNone has no row, so a search for it runs off
// the end.
constexpr CodeText kCodes[] = {
    {ErrorCode::kNull, "#NULL!"}, {ErrorCode::kDiv0, "#DIV/0!"}, {ErrorCode::kValue, "#VALUE!"},
    {ErrorCode::kRef, "#REF!"},   {ErrorCode::kName, "#NAME?"},  {ErrorCode::kNum, "#NUM!"},
    {ErrorCode::kNA, "#N/A"},
};

}  // namespace

// Gives "" for a code without a row, such as kNone. raw_of_value and error_code_of_display
// therefore turn kNone into kValue before they ask.
std::string_view error_code_text(ErrorCode code) {
  for (const auto& c : kCodes) {
    if (c.code == code) return c.text;
  }
  return "";
}

// The whole text must match, letter case aside: "#n/a" gives kNA, while "#N/A " with a blank after
// it gives kNone. A caller that wants to allow blanks trims first, as raw_of_value does.
ErrorCode error_code_of_literal(std::string_view text) {
  for (const auto& c : kCodes) {
    if (equals_ascii_nocase(text, c.text)) return c.code;
  }
  return ErrorCode::kNone;
}

// Sorts a message by how it begins, with or without a leading '#', so "#DIV/0!" and "DIV/0" both
// give kDiv0 and "Unknown function FOO" gives kName. The match minds letter case. What fits no
// prefix is kValue, so the result is never kNone.
ErrorCode error_code_of_message(std::string_view m) {
  if (m.starts_with('#')) m.remove_prefix(1);
  static constexpr std::pair<std::string_view, ErrorCode> kPrefixes[] = {
      {"DIV/0", ErrorCode::kDiv0},        {"N/A", ErrorCode::kNA},
      {"REF!", ErrorCode::kRef},          {"NUM!", ErrorCode::kNum},
      {"NAME?", ErrorCode::kName},        {"NULL!", ErrorCode::kNull},
      {"VALUE!", ErrorCode::kValue},      {"Unknown function", ErrorCode::kName},
      {"Unknown name", ErrorCode::kName}, {"Invalid name", ErrorCode::kName},
      {"Unknown sheet", ErrorCode::kRef},
  };
  for (const auto& [prefix, code] : kPrefixes) {
    if (m.starts_with(prefix)) return code;
  }
  return ErrorCode::kValue;
}

// error_of_display takes this form apart again by its exact prefix and closing bracket, so the two
// must change together.
std::string error_display(std::string_view message) {
  std::string out = "#ERR (";
  out += message;
  out += ')';
  return out;
}

// The message in the result is a view into d and must not outlive it. The shortest error there is,
// "#N/A", has four characters, hence the first test.
std::optional<std::pair<ErrorCode, std::string_view>> error_of_display(std::string_view d) {
  if (d.size() < 4 || d[0] != '#') return std::nullopt;
  // The wrapper takes seven characters, six in front and one behind. "#ERR (DIV/0)" has twelve, so
  // the message is the five from position 6, "DIV/0", and the code is kDiv0.
  if (d.size() >= 7 && d.starts_with("#ERR (") && d.back() == ')') {
    const std::string_view m = d.substr(6, d.size() - 7);
    return std::make_pair(error_code_of_message(m), m);
  }
  // Without the wrapper only a complete error code counts. A text such as "#draft" gets nullopt
  // here and stays a text.
  const ErrorCode code = error_code_of_literal(d);
  if (code == ErrorCode::kNone) return std::nullopt;
  return std::make_pair(code, d);
}

bool display_is_error(std::string_view display) { return error_of_display(display).has_value(); }

std::optional<double> read_number(std::string_view text) { return parse_f64(text); }

// --- Coercions -------------------------------------------------------------------------

std::string number_text(double x) { return format_general(x); }

// Tries the plain number first, then the text without separators and signs, then an ISO date. A
// text that is empty or all white space is no number rather than 0, which is why to_number makes
// "" a #VALUE!.
std::optional<double> text_number(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  if (auto x = read_number(t)) return x;
  // Thousands separators, currency signs and a trailing percent sign, as a
  // literal cell reads them.
  std::string lit;
  lit.reserve(t.size());
  // Separators and signs are dropped wherever they stand: "$1,234" and "1 234" both leave "1234".
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '$' || c == ',' || c == ' ') continue;
    // The euro sign is three bytes in UTF-8. The first byte is tested before the whole sign is
    // compared, and i moves by two here and by one more in the loop header.
    if (c == '\xE2' && t.substr(i, 3) == "\u20AC") {
      i += 2;
      continue;
    }
    lit.push_back(c);
  }
  // "12.5%" leaves "12.5" and gives 0.125. When what stands before the sign is no number, the text
  // is given up at once and not tried as a date.
  if (lit.ends_with('%')) {
    if (auto p = read_number(std::string_view(lit).substr(0, lit.size() - 1))) return *p / 100;
    return std::nullopt;
  }
  // The date that follows is read from t and not from lit, because lit has lost the blanks that
  // may part a date from its time.
  if (auto x = read_number(lit)) return x;
  // A date written in ISO form is its serial, as spreadsheets read it.
  return workbook::iso_date_time_to_serial(t);
}

// The result refers to v itself or to a cell of its array, so it is valid only as long as v is. An
// empty array comes back as the array, which is why the coercions below still have a case for
// kArray.
const Value& first_element(const Value& v) {
  if (v.kind == ValueKind::kArray && v.array && !v.array->cells.empty()) return v.array->cells[0];
  return v;
}

// Gives a number, or else the error or pending value that stands in the way, so callers test
// is_number() and hand on the rest. A number is returned whole to keep its date mark, which
// arithmetic() reads.
Value to_number(const Value& in) {
  const Value& v = first_element(in);
  switch (v.kind) {
    case ValueKind::kNumber: return v;
    case ValueKind::kBool:
    case ValueKind::kEmpty: return Value::num(v.number);
    case ValueKind::kText:
      if (auto x = text_number(v.text)) return Value::num(*x);
      return Value::err(ErrorCode::kValue, "VALUE!");
    case ValueKind::kArray: return Value::err(ErrorCode::kValue, "VALUE!");
    default: return v;
  }
}

// Errors and pending values pass through unchanged, so the caller has to look before it uses the
// text. A date turns into the digits of its serial, as only the number is read here.
Value to_text(const Value& in) {
  const Value& v = first_element(in);
  switch (v.kind) {
    case ValueKind::kNumber: return Value::txt(number_text(v.number));
    case ValueKind::kBool: return Value::txt(v.number != 0 ? "TRUE" : "FALSE");
    case ValueKind::kEmpty:
    case ValueKind::kArray: return Value::txt("");
    default: return v;
  }
}

// Among texts only the two words count, in any letter case and with white space around them. The
// text "1" is a #VALUE!, though the number 1 is true.
Value to_bool(const Value& in) {
  const Value& v = first_element(in);
  switch (v.kind) {
    case ValueKind::kNumber: return Value::boolean(v.number != 0);  // a NaN counts as true
    case ValueKind::kBool: return v;
    case ValueKind::kEmpty: return Value::boolean(false);
    case ValueKind::kText: {
      const std::string_view t = trim_white_space(v.text);
      if (equals_ascii_nocase(t, "TRUE")) return Value::boolean(true);
      if (equals_ascii_nocase(t, "FALSE")) return Value::boolean(false);
      return Value::err(ErrorCode::kValue, "VALUE!");
    }
    case ValueKind::kArray: return Value::err(ErrorCode::kValue, "VALUE!");
    default: return v;
  }
}

int compare_texts(std::string_view a, std::string_view b) { return collate_nocase(a, b); }

// Both numbers must have the same sign, so zero cancels with nothing. An addition passes its right
// side negated: for 0.3 + -0.3 the numbers compared are 0.3 and 0.3.
bool approx_cancels(double a, double b) {
  return ((a < 0 && b < 0) || (a > 0 && b > 0)) && approx_equal(a, b);
}

// Turns NaN and the infinities into #NUM!, in a single number or in each cell of an array. Other
// values come back as they are.
Value checked_number(Value v) {
  if (v.kind == ValueKind::kNumber) {
    if (!std::isfinite(v.number)) return Value::err(ErrorCode::kNum, "NUM!");
    return v;
  }
  if (v.kind != ValueKind::kArray || !v.array) return v;
  bool finite = true;
  for (const Value& e : v.array->cells)
    finite = finite && !(e.is_number() && !std::isfinite(e.number));
  if (finite) return v;
  // The matrix is held by a shared pointer and other values may hold it too, so the errors are
  // written into a copy. The scan above saves that copy when every number is finite.
  auto m = std::make_shared<Matrix>(*v.array);
  for (Value& e : m->cells) {
    if (e.is_number() && !std::isfinite(e.number)) e = Value::err(ErrorCode::kNum, "NUM!");
  }
  return Value::matrix(std::move(m));
}

namespace {

// The order of kinds in a comparison: numbers, then texts, then truth values. Empty values have no
// rank of their own, so compare_values deals with them before it asks.
int rank_of(ValueKind k) {
  switch (k) {
    case ValueKind::kNumber: return 0;
    case ValueKind::kText: return 1;
    default: return 2;  // kBool
  }
}

}  // namespace

// Gives a negative number, 0 or a positive one. Errors have no place in this order, so
// scalar_binary returns them before it calls here.
int compare_values(const Value& x, const Value& y) {
  const Value& a = first_element(x);
  const Value& b = first_element(y);
  ValueKind ka = a.kind, kb = b.kind;
  if (ka == ValueKind::kEmpty && kb == ValueKind::kEmpty) return 0;
  // An empty value is 0, "" or FALSE, as the other side is.
  if (ka == ValueKind::kEmpty) {
    // Against "" an empty value is equal, against a longer text it is less. Against TRUE, whose
    // number is 1, it is less, and against FALSE it is equal.
    if (kb == ValueKind::kText) return b.text.empty() ? 0 : -1;
    const double bv = b.number;
    return 0 < bv ? -1 : (0 > bv ? 1 : 0);
  }
  // The sides change places and the sign is turned. b is empty and a is not, so the second call
  // ends in the branch above.
  if (kb == ValueKind::kEmpty) return -compare_values(b, a);
  // Different kinds are settled by rank alone, without conversion: 99 is less than the text "1",
  // and any text is less than FALSE.
  if (rank_of(ka) != rank_of(kb)) return rank_of(ka) < rank_of(kb) ? -1 : 1;
  if (ka == ValueKind::kText) return compare_texts(a.text, b.text);
  // Equality has a tolerance, so numbers that differ only by rounding are neither less nor greater
  // than each other. Truth values are compared here too, as 1 and 0.
  if (approx_equal(a.number, b.number)) return 0;
  return a.number < b.number ? -1 : 1;
}

// --- Cells -----------------------------------------------------------------------------

namespace {

// value is written only when the result is true. Both callers want just the yes or no.
bool raw_is_truth_word(std::string_view raw, bool& value) {
  const std::string_view t = trim_white_space(raw);
  if (equals_ascii_nocase(t, "TRUE")) {
    value = true;
    return true;
  }
  if (equals_ascii_nocase(t, "FALSE")) {
    value = false;
    return true;
  }
  return false;
}

}  // namespace

// The order of the tests decides the kind: a number first, then a cell marked as text, then
// errors, truth values, empty cells and last any other text. The view borrows its text from the
// cell and must not outlive it; value_of makes a copy that can. No cell at all counts as an empty
// one.
CellView view_of(const workbook::XlsxCell* c) {
  CellView v;
  if (!c) return v;
  if (c->numeric) {
    v.kind = ValueKind::kNumber;
    v.number = *c->numeric;
    return v;
  }
  const std::string_view d = c->display;
  // The mark settles the matter before the display is looked at, so a text that happens to read
  // "#N/A" or "TRUE" remains a text.
  if (c->numeric.is_text()) {
    v.kind = ValueKind::kText;
    v.text = d;
    return v;
  }
  const std::string_view raw = c->raw;
  // An apostrophe in front says that the content was typed as text, so raw "'TRUE" with the
  // display "TRUE" is not a truth value. raw_of_value writes the same mark.
  const bool typed_text = raw.starts_with('\'');
  if (!typed_text && !d.empty() && d[0] == '#') {
    // A leading '#' alone is not enough. A display that is no known error falls through to the
    // tests below.
    if (auto e = error_of_display(d)) {
      v.kind = ValueKind::kError;
      v.code = e->first;
      v.text = e->second;
      return v;
    }
  }
  if (!typed_text && (d == "TRUE" || d == "FALSE")) {
    bool b = false;
    // The word in the display counts only when a formula produced it or when raw is itself such a
    // word. The value then comes from the display; b is there only because the helper asks for it.
    if (c->formula || raw_is_truth_word(raw, b)) {
      v.kind = ValueKind::kBool;
      v.number = d == "TRUE" ? 1 : 0;
      return v;
    }
  }
  // Both must be empty. A cell whose display is empty while raw holds something is the text "",
  // which compares and counts differently from an empty cell.
  if (d.empty() && raw.empty()) return v;  // empty
  v.kind = ValueKind::kText;
  v.text = d;
  return v;
}

// The text is borrowed from the value, so the view must not be taken from a temporary and kept.
// The date mark has no place in a view and is lost.
CellView view_of(const Value& in) {
  const Value& x = first_element(in);
  CellView v;
  if (x.kind == ValueKind::kArray) return v;  // an empty array
  v.kind = x.kind;
  v.code = x.code;
  v.number = x.number;
  v.text = x.text;
  return v;
}

// Copies the text, so the value may outlive the cell. A number comes out without a date mark,
// which area_value adds from the cell's style.
Value value_of(const CellView& v) {
  switch (v.kind) {
    case ValueKind::kNumber: return Value::num(v.number);
    case ValueKind::kBool: return Value::boolean(v.number != 0);
    case ValueKind::kText: return Value::txt(std::string(v.text));
    case ValueKind::kError: return Value::err(v.code, std::string(v.text));
    default: return Value::empty();
  }
}

Value value_of(const workbook::XlsxCell* cell) { return value_of(view_of(cell)); }

// Writes a value the way it would be typed into a cell, so that reading it back gives the same
// kind again. An array is represented by its first element; empty and pending values give "".
std::string raw_of_value(const Value& in) {
  const Value& v = first_element(in);
  switch (v.kind) {
    case ValueKind::kNumber: return format_f64(v.number);
    case ValueKind::kBool: return v.number != 0 ? "TRUE" : "FALSE";
    case ValueKind::kError:
      return std::string(error_code_text(v.code == ErrorCode::kNone ? ErrorCode::kValue : v.code));
    case ValueKind::kText: {
      // A text that would read back as something else is marked as typed text.
      bool b = false;
      const std::string_view t = trim_white_space(v.text);
      // The text "12" becomes "'12" and "=A1" becomes "'=A1", while "hello" stays as it is. A text
      // that already begins with an apostrophe gets a second one, or its own would be taken for
      // the mark.
      if (v.text.starts_with('\'') || t.starts_with('=') || text_number(v.text) ||
          raw_is_truth_word(v.text, b) || error_code_of_literal(t) != ErrorCode::kNone) {
        return "'" + v.text;
      }
      return v.text;
    }
    default: return "";
  }
}

// --- Arrays ----------------------------------------------------------------------------

Value elementwise(std::span<const Value> args, FunctionRef<Value(std::span<const Value>)> f) {
  // The first pass finds the common shape, the second calls f once for each position. Plain values
  // are repeated everywhere. A 3x1 and a 1x2 array give 3x2; a 3x1 and a 2x1 array give 3x1 with
  // #N/A in the last row, where the shorter has nothing to offer.
  uint64_t rows = 1, cols = 1;
  bool any = false;
  for (const Value& a : args) {
    if (a.kind != ValueKind::kArray || !a.array) continue;
    if (!any) {
      rows = a.array->rows;
      cols = a.array->cols;
      any = true;
    } else {
      // A one-wide array stretches; of two different sizes the larger counts.
      rows = std::max(rows, a.array->rows);
      cols = std::max(cols, a.array->cols);
    }
  }
  // Without an array f runs once and its result is returned as it is, not wrapped in a 1x1 matrix.
  if (!any) return f(args);
  // Tested before anything is reserved, so two long arrays crossed with each other end in an error
  // and not in a huge allocation.
  if (rows * cols > kMaxArrayCells)
    return Value::err(ErrorCode::kValue, std::string(kArrayTooLarge));
  auto out = std::make_shared<Matrix>();
  out->rows = rows;
  out->cols = cols;
  out->cells.reserve(rows * cols);
  // One buffer serves all positions and is overwritten each time, so f must not keep the span it
  // is given.
  std::vector<Value> element(args.size());
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < cols; ++c) {
      bool missing = false;
      for (size_t i = 0; i < args.size(); ++i) {
        const Value& a = args[i];
        if (a.kind != ValueKind::kArray || !a.array) {
          element[i] = a;
          continue;
        }
        const Matrix& m = *a.array;
        const uint64_t rr = m.rows == 1 ? 0 : r, cc = m.cols == 1 ? 0 : c;
        // The loop stops at the first argument without an element, which leaves old values in the
        // rest of the buffer. For this reason f is not called for such a position.
        if (rr >= m.rows || cc >= m.cols) {
          missing = true;
          break;
        }
        element[i] = m.at(rr, cc);
      }
      out->cells.push_back(missing ? Value::err(ErrorCode::kNA, "N/A") : f(element));
      // One pending element makes the whole result pending, so no half-filled matrix is handed
      // out.
      if (out->cells.back().kind == ValueKind::kPending) return Value::pending();
    }
  }
  return Value::matrix(std::move(out));
}

// --- Evaluation ------------------------------------------------------------------------

namespace {

// The left side is converted first, so its error wins when both sides have one. A pending value is
// no number either and is returned the same way.
Value arithmetic(BinaryOp op, const Value& a, const Value& b) {
  Value x = to_number(a);
  if (!x.is_number()) return x;
  Value y = to_number(b);
  if (!y.is_number()) return y;
  // A result too large for a double is #NUM!, as spreadsheets give it; a
  // sum or difference of two numbers that cancel but for the last bits of
  // their binary forms is 0 (0.1 + 0.2 - 0.3), as spreadsheets make it.
  switch (op) {
    // A date moved by days is a date; the days between two dates are not.
    case BinaryOp::kAdd: {
      // The date marks must differ: the date 45292 plus 7 is the date 45299, while two dates added
      // give a plain number.
      const double r = approx_cancels(x.number, -y.number) ? 0 : x.number + y.number;
      return checked_number(x.date != y.date ? Value::serial(r) : Value::num(r));
    }
    case BinaryOp::kSub: {
      // Only a date less a plain number is a date. 45299 less 45292, both dates, is the plain
      // number 7.
      const double r = approx_cancels(x.number, y.number) ? 0 : x.number - y.number;
      return checked_number(x.date && !y.date ? Value::serial(r) : Value::num(r));
    }
    case BinaryOp::kMul: return checked_number(Value::num(x.number * y.number));
    case BinaryOp::kDiv:
      // Tested before dividing, so 0 / 0 is a #DIV/0! as well and not the #NUM! that its NaN would
      // become.
      if (y.number == 0) return Value::err(ErrorCode::kDiv0, "DIV/0");
      return checked_number(Value::num(x.number / y.number));
    // Of the operators scalar_binary sends here only kPow is left. Zero to a negative power is a
    // division by zero, -8 to the power 0.5 is NaN and so #NUM!, and 10 to the power 400 overflows
    // to #NUM!. Operands that were not finite to begin with pass through, and run() checks the
    // final result.
    default: {
      if (x.number == 0 && y.number < 0) return Value::err(ErrorCode::kDiv0, "DIV/0");
      const double r = std::pow(x.number, y.number);
      if (std::isnan(r) && !std::isnan(x.number) && !std::isnan(y.number)) {
        return Value::err(ErrorCode::kNum, "NUM!");
      }
      if (std::isinf(r) && std::isfinite(x.number) && std::isfinite(y.number)) {
        return Value::err(ErrorCode::kNum, "NUM!");
      }
      return Value::num(r);
    }
  }
}

// Arithmetic and joining convert their operands and report errors themselves. The comparisons come
// after the switch and have to look for errors first.
Value scalar_binary(BinaryOp op, const Value& a, const Value& b) {
  switch (op) {
    case BinaryOp::kAdd:
    case BinaryOp::kSub:
    case BinaryOp::kMul:
    case BinaryOp::kDiv:
    case BinaryOp::kPow: return arithmetic(op, a, b);
    case BinaryOp::kConcat: {
      Value x = to_text(a);
      if (x.is_error()) return x;
      Value y = to_text(b);
      if (y.is_error()) return y;
      // The limit counts bytes, not characters, and is tested before the text is joined, so an
      // oversized text is never built.
      if (x.text.size() + y.text.size() > kMaxTextResultBytes) {
        return Value::err(ErrorCode::kValue, std::string(kTextTooLongError));
      }
      x.text += y.text;
      return x;
    }
    default: break;
  }
  if (a.is_error()) return a;
  if (b.is_error()) return b;
  // One three-way result answers all six comparisons, so they cannot contradict each other, even
  // for numbers that are equal only within the tolerance.
  const int c = compare_values(a, b);
  switch (op) {
    case BinaryOp::kEq: return Value::boolean(c == 0);
    case BinaryOp::kNe: return Value::boolean(c != 0);
    case BinaryOp::kLt: return Value::boolean(c < 0);
    case BinaryOp::kLe: return Value::boolean(c <= 0);
    case BinaryOp::kGt: return Value::boolean(c > 0);
    default: return Value::boolean(c >= 0);
  }
}

// Two single values skip the copying and the buffer of elementwise. With an array on either side,
// the other side is stretched or repeated to fit.
Value apply_binary(BinaryOp op, const Value& a, const Value& b) {
  if (a.kind != ValueKind::kArray && b.kind != ValueKind::kArray) return scalar_binary(op, a, b);
  const Value pair[2] = {a, b};
  return elementwise(pair, [&](std::span<const Value> e) { return scalar_binary(op, e[0], e[1]); });
}

// An array is negated cell by cell through a second call. The text "5" gives -5 and TRUE gives -1,
// errors pass unchanged, and a negated date is a plain number.
Value negate(const Value& v) {
  if (v.kind == ValueKind::kArray) {
    return elementwise(std::span<const Value>(&v, 1),
                       [](std::span<const Value> e) { return negate(e[0]); });
  }
  Value x = to_number(v);
  if (x.is_number()) {
    x.number = -x.number;
    x.date = false;
  }
  return x;
}

// times says how often to divide by 100: with 2, the number 50 becomes 0.5 and then 0.005. As in
// negate, the result is not a date.
Value percent(const Value& v, double times) {
  if (v.kind == ValueKind::kArray) {
    return elementwise(std::span<const Value>(&v, 1),
                       [&](std::span<const Value> e) { return percent(e[0], times); });
  }
  Value x = to_number(v);
  if (x.is_number()) {
    for (double k = 0; k < times; ++k) x.number /= 100;
    x.date = false;
  }
  return x;
}

// A number shown through a date format is a date.
bool shows_date(const workbook::XlsxCell& c) {
  if (c.style.is_default()) return false;
  const auto& f = c.style->format;
  return f && (*f == "date" || *f == "datetime");
}

// Looks at the first character before it builds a full view, as this runs for many cells in
// collect_numbers. view is meaningful only when the result is true.
bool cell_is_error(const workbook::XlsxCell& c, CellView& view) {
  if (c.numeric || c.display.empty() || c.display[0] != '#') return false;
  view = view_of(&c);
  return view.kind == ValueKind::kError;
}

}  // namespace

// Evaluates the whole program from its root. A non-finite number that got through the steps below
// becomes #NUM! here at the latest.
Value Evaluator::run() {
  if (program_.foreign_syntax) mark_foreign(program_.nodes[program_.root].text);
  // in_array_ starts from the formula's own setting, and eval_array switches it on for a single
  // argument.
  in_array_ = array_;
  Value v = eval_node(program_.root);
  // Tested before v is used: once a needed cell was not ready, whatever was computed from it does
  // not count, even if it looks like a proper value or an error.
  if (cells_.pending) return Value::pending();
  if (v.kind != ValueKind::kArray) {
    // Checked in place: a result is not moved on its way out.
    if (v.kind == ValueKind::kNumber && !std::isfinite(v.number))
      return Value::err(ErrorCode::kNum, "NUM!");
    return v;
  }
  return checked_number(std::move(v));
}

Value Evaluator::eval(NodeId id) { return eval_node(id); }

// The flag goes back to its former value, not to false, because the call may already stand inside
// an array evaluation.
Value Evaluator::eval_array(NodeId id) {
  const bool saved = in_array_;
  in_array_ = true;
  Value v = eval_node(id);
  in_array_ = saved;
  return v;
}

// How a function reads its arguments: a value set beforehand if there is one, otherwise by
// evaluating the node now. Each call without a preset evaluates again, so a function should read
// an argument once.
Value Evaluator::arg(const Node& call, size_t i) {
  // The preset belongs to one call node, told by its address. A nested call evaluated meanwhile
  // has another address and does not pick up the outer call's values. With a mask, only the marked
  // positions are preset.
  if (preset_call_ == &call && preset_ && i < preset_->size() &&
      (!preset_only_ || (*preset_only_)[i])) {
    return (*preset_)[i];
  }
  // An argument left off at the end reads as empty, so functions need not test the count for it.
  if (i >= call.count) return Value::empty();
  return eval_node(program_.kids[call.first + i]);
}

// A short way to a number without building a Value. True means the question is settled, so look at
// pending first and then at x and date. False means nothing was decided and the argument must be
// read through arg().
bool Evaluator::plain_arg(const Node& call, size_t i, double& x, bool& date, bool& pending) {
  pending = false;
  // In array mode a reference may stand for many values, and a preset value would be missed by
  // reading the node, so both go the general way.
  if (in_array_ || i >= call.count || (preset_call_ == &call && preset_)) return false;
  switch (plain_number(program_.kids[call.first + i], true, x, date)) {
    case Plain::kNumber: return true;
    case Plain::kPending: pending = true; return true;
    case Plain::kOther: return false;
  }
  return false;
}

// The counterpart of plain_arg for texts, with the same meaning of the result. text points into
// the program or the cell and is not copied, so it must be used while they are unchanged.
bool Evaluator::plain_text_arg(const Node& call, size_t i, std::string_view& text, bool& pending) {
  pending = false;
  if (in_array_ || i >= call.count || (preset_call_ == &call && preset_)) return false;
  const Node& n = program_.nodes[program_.kids[call.first + i]];
  if (n.kind == NodeKind::kText) {
    text = n.text;
    return true;
  }
  // A reference over several sheets has no single cell to read. The same holds for a reference off
  // the grid or to more than one cell, sorted out just below.
  if (n.kind != NodeKind::kRef || n.ref.last_sheet > n.ref.sheet) return false;
  const auto a = resolve(n.ref);
  if (!a || !a->single()) return false;
  const workbook::XlsxCell* cell = cells_.at(a->sheet, a->rect.first.row, a->rect.first.col);
  // Comes before the cell is looked at: while data is pending, a missing cell does not mean an
  // empty one.
  if (cells_.pending) {
    pending = true;
    return true;
  }
  const CellView view = view_of(cell);
  if (view.kind != ValueKind::kText) return false;
  text = view.text;
  return true;
}

// Turns a reference into fixed grid positions as seen from the formula's cell. The numbers stay
// signed until they are checked, since a row of -1 cast to unsigned would be a huge row. Anything
// off the grid gives nullopt, which area() reports as #REF!.
std::optional<Area> Evaluator::resolve(const RefSpec& ref) const {
  const int64_t r0 = ref.r0.resolve(origin_.row), r1 = ref.r1.resolve(origin_.row);
  const int64_t c0 = ref.c0.resolve(origin_.col), c1 = ref.c1.resolve(origin_.col);
  constexpr auto kRows = static_cast<int64_t>(kGridRows), kCols = static_cast<int64_t>(kGridCols);
  if (r0 < 0 || r1 < 0 || c0 < 0 || c1 < 0 || r0 >= kRows || r1 >= kRows || c0 >= kCols ||
      c1 >= kCols) {
    return std::nullopt;
  }
  Area a;
  // A negative sheet number stands for the sheet the formula is on.
  a.sheet = ref.sheet < 0 ? origin_.sheet : static_cast<uint32_t>(ref.sheet);
  // The corners are sorted, since relative ends can change places from cell to cell. Later code
  // relies on first not lying after last, as when area_matrix subtracts them.
  a.rect.first = {static_cast<uint64_t>(std::min(r0, r1)), static_cast<uint64_t>(std::min(c0, c1))};
  a.rect.last = {static_cast<uint64_t>(std::max(r0, r1)), static_cast<uint64_t>(std::max(c0, c1))};
  return a;
}

// Tells from the program alone, without evaluating, whether a node can be handed to area() or must
// be computed as a value. collect_numbers depends on the answer, as it treats cells and values
// differently.
bool Evaluator::names_cells(NodeId id) const {
  const Node& n = program_.nodes[id];
  if (n.kind == NodeKind::kRef || n.kind == NodeKind::kRange) return true;
  if (n.kind != NodeKind::kCall || !n.function->ref_impl) return false;
  // A function that has only ref_impl can give nothing but cells.
  if (!n.function->impl) return true;
  // A function that also gives values names cells where the arguments it
  // may hand back do (INDEX its first, CHOOSE its choices, IF both its
  // branches); over an array it gives values.
  const std::span<const NodeId> kids = program_.children(n);
  switch (n.function->ref_form) {
    case RefForm::kFirstArg: return !kids.empty() && names_cells(kids[0]);
    case RefForm::kChoices:
      return kids.size() >= 2 &&
             std::all_of(kids.begin() + 1, kids.end(), [&](NodeId k) { return names_cells(k); });
    case RefForm::kBranches:
      // In an array formula a condition over a range chooses element by element.
      return !array_ && kids.size() == 3 && names_cells(kids[1]) && names_cells(kids[2]);
  }
  return false;
}

// Finds the cells a node stands for without reading them as values. On nullopt the reason is in
// error, if the caller passed one. more receives the number of further sheets and shows that the
// caller can handle them; without it a reference over several sheets is a #VALUE!.
std::optional<Area> Evaluator::area(NodeId id, Value* error, uint32_t* more) {
  const Node& n = program_.nodes[id];
  Value scratch;
  Value& err = error ? *error : scratch;
  if (more) *more = 0;
  switch (n.kind) {
    case NodeKind::kRef: {
      auto a = resolve(n.ref);
      if (!a) {
        err = Value::err(ErrorCode::kRef, "REF!");
        return std::nullopt;
      }
      if (n.ref.last_sheet > n.ref.sheet) {
        if (!more) {
          err = Value::err(ErrorCode::kValue, "VALUE!");
          return std::nullopt;
        }
        *more = static_cast<uint32_t>(n.ref.last_sheet - n.ref.sheet);
      }
      return a;
    }
    // The result is the smallest rectangle around all parts: A1:B2 joined with D1 gives A1:D2. The
    // parts are asked for without more, so none may span several sheets, and all must lie on the
    // same one.
    case NodeKind::kRange: {
      std::optional<Area> box;
      for (NodeId k : program_.children(n)) {
        auto a = area(k, &err);
        if (!a) {
          if (err.is_value()) err = Value::err(ErrorCode::kValue, "VALUE!");
          return std::nullopt;
        }
        if (!box) {
          box = a;
          continue;
        }
        if (box->sheet != a->sheet) {
          err = Value::err(ErrorCode::kValue, "VALUE!");
          return std::nullopt;
        }
        box->rect.first = {std::min(box->rect.first.row, a->rect.first.row),
                           std::min(box->rect.first.col, a->rect.first.col)};
        box->rect.last = {std::max(box->rect.last.row, a->rect.last.row),
                          std::max(box->rect.last.col, a->rect.last.col)};
      }
      return box;
    }
    case NodeKind::kCall:
      if (n.function->ref_impl) {
        // The counts are tested here as well as in call(), because this path reaches ref_impl
        // without going through it.
        if (n.count < n.function->min_args) {
          err = Value::err(std::string(n.function->usage));
          return std::nullopt;
        }
        if (n.count > n.function->max_args) {
          err = Value::err(ErrorCode::kValue, too_many_arguments(*n.function));
          return std::nullopt;
        }
        return n.function->ref_impl(*this, n, err);
      }
      break;
    case NodeKind::kForeign:
      mark_foreign(n.text);
      err = Value::err(n.code, n.text);
      return std::nullopt;
    default: break;
  }
  err = Value::err(ErrorCode::kValue, "VALUE!");
  return std::nullopt;
}

// Reads an area where one value is wanted. For A1:A10 a formula in row 5 gets A5, and one in row
// 12 gets #VALUE!, as does any block of several rows and columns. Only the formula's row and
// column matter, not its sheet.
Value Evaluator::area_value(const Area& a) {
  const workbook::CellRange& r = a.rect;
  uint64_t row = r.first.row, col = r.first.col;
  if (!a.single()) {
    // The cell in the formula's own row of a column, or column of a row.
    if (r.first.col == r.last.col && origin_.row >= r.first.row && origin_.row <= r.last.row) {
      row = origin_.row;
    } else if (r.first.row == r.last.row && origin_.col >= r.first.col &&
               origin_.col <= r.last.col) {
      col = origin_.col;
    } else {
      return Value::err(ErrorCode::kValue, "VALUE!");
    }
  }
  const workbook::XlsxCell* cell = cells_.at(a.sheet, row, col);
  if (cells_.pending) return Value::pending();
  // Built in place: a number read this often is never moved.
  const CellView view = view_of(cell);
  // A view of this kind comes only from an existing cell, so cell is not null here.
  if (view.kind == ValueKind::kNumber)
    return shows_date(*cell) ? Value::serial(view.number) : Value::num(view.number);
  return value_of(view);
}

Value Evaluator::area_matrix(const Area& a) {
  const uint64_t rows = a.rect.last.row - a.rect.first.row + 1;
  const uint64_t cols = a.rect.last.col - a.rect.first.col + 1;
  // Dividing the limit avoids a product that could overflow. cols is at least 1 because the
  // corners are in order.
  if (rows > kMaxArrayCells / cols)
    return Value::err(ErrorCode::kValue, std::string(kArrayTooLarge));
  auto m = std::make_shared<Matrix>();
  m->rows = rows;
  m->cols = cols;
  // All places start out empty, and the walk fills in the cells it meets. The matrix is stored row
  // by row: in an area three columns wide, the cell one row down and two columns across has index
  // 1 * 3 + 2 = 5.
  m->cells.assign(rows * cols, Value::empty());
  cells_.walk(a.sheet, a.rect, [&](const workbook::CellCoords& at, const workbook::XlsxCell& c) {
    m->cells[(at.row - a.rect.first.row) * cols + (at.col - a.rect.first.col)] = value_of(&c);
  });
  if (cells_.pending) return Value::pending();
  return Value::matrix(std::move(m));
}

// The centre of the evaluation: it goes down the tree and picks the way for each kind of node. The
// same reference gives one value or a whole matrix depending on in_array_.
Value Evaluator::eval_node(NodeId id) {
  const Node& n = program_.nodes[id];
  switch (n.kind) {
    case NodeKind::kNumber: return Value::num(n.number);
    case NodeKind::kText: return Value::txt(n.text);
    case NodeKind::kBool: return Value::boolean(n.number != 0);
    case NodeKind::kError: return Value::err(n.code, n.text);
    case NodeKind::kMissing: return Value::empty();
    case NodeKind::kForeign: mark_foreign(n.text); return Value::err(n.code, n.text);
    case NodeKind::kRef:
    case NodeKind::kRange: {
      Value error;
      auto a = area(id, &error);
      if (!a) return error;
      return in_array_ ? area_matrix(*a) : area_value(*a);
    }
    case NodeKind::kNeg: {
      Value v = eval_node(program_.kids[n.first]);
      if (v.kind == ValueKind::kPending) return v;
      return negate(v);
    }
    case NodeKind::kPercent: {
      Value v = eval_node(program_.kids[n.first]);
      if (v.kind == ValueKind::kPending) return v;
      return percent(v, n.number);
    }
    case NodeKind::kBinary: {
      // The quick way is tried first. When it gives kOther its partial result is dropped and
      // binary() starts again from the first operand, so errors and texts are dealt with in one
      // place.
      if (!in_array_) {
        double x = 0;
        bool date = false;
        switch (plain_binary(n, x, date)) {
          case Plain::kNumber:
            // plain_binary accepts either a single comparison or a pure chain of arithmetic, so
            // the first operator tells which one it was.
            if (is_comparison(program_.ops[n.ops])) return Value::boolean(x != 0);
            return date ? Value::serial(x) : Value::num(x);
          case Plain::kPending: return Value::pending();
          case Plain::kOther: break;
        }
      }
      return binary(n);
    }
    case NodeKind::kCall: {
      Value v = call(n);
      if (cells_.pending) return Value::pending();
      if (v.kind != ValueKind::kArray) {
        // As checked_number, in place: a result is not moved on its way out.
        if (v.kind == ValueKind::kNumber && !std::isfinite(v.number))
          return Value::err(ErrorCode::kNum, "NUM!");
        return v;
      }
      return checked_number(std::move(v));
    }
    case NodeKind::kArray: {
      auto m = std::make_shared<Matrix>();
      m->rows = n.rows;
      m->cols = n.cols;
      m->cells.reserve(n.count);
      // The elements are stored in the order of the children, row by row.
      for (NodeId k : program_.children(n)) m->cells.push_back(eval_node(k));
      return Value::matrix(std::move(m));
    }
  }
  return Value::err(ErrorCode::kValue, "VALUE!");
}

// A comparison gives 1 or 0 (a truth value, which arithmetic reads as that
// number). As arithmetic() and compare_values() compute them; anything they
// would make an error or a non-number is kOther.
Evaluator::Plain Evaluator::plain_binary(const Node& n, double& acc, bool& date) {
  // Works out a chain from left to right in a plain double. It must give what binary() would, so a
  // change to the rules in arithmetic() or compare_values() has to be made here too.
  const std::span<const NodeId> operands = program_.children(n);
  const BinaryOp first = program_.ops[n.ops];
  if (is_comparison(first)) {
    // A chain of comparisons compares a truth value with the next operand.
    if (operands.size() != 2) return Plain::kOther;
    double a = 0, b = 0;
    bool da = false, db = false;
    // A truth value compares above every number, and an empty cell as 0,
    // "" or FALSE: neither as a number.
    for (const NodeId k : operands) {
      const Node& o = program_.nodes[k];
      if (o.kind == NodeKind::kBinary && is_comparison(program_.ops[o.ops])) return Plain::kOther;
    }
    // Empty cells are refused here and not read as 0, because the general path gives them a
    // meaning that depends on the other side.
    if (const Plain p = plain_number(operands[0], false, a, da); p != Plain::kNumber) return p;
    if (const Plain p = plain_number(operands[1], false, b, db); p != Plain::kNumber) return p;
    acc = compare_numbers(first, a, b) ? 1 : 0;
    date = false;
    return Plain::kNumber;
  }
  // All operators are looked at before any operand is read, so a chain with a join in it costs no
  // cell access here.
  for (size_t k = 0; k + 1 < operands.size(); ++k) {
    if (!is_arithmetic(program_.ops[n.ops + k])) return Plain::kOther;
  }
  // From here acc holds the result so far, and operator k - 1 joins it with operand k. Operands 2,
  // 3 and 2 with two powers give 8 and then 64, just as binary() folds them.
  if (const Plain p = plain_number(operands[0], true, acc, date); p != Plain::kNumber) return p;
  for (size_t k = 1; k < operands.size(); ++k) {
    double y = 0;
    bool yd = false;
    if (const Plain p = plain_number(operands[k], true, y, yd); p != Plain::kNumber) return p;
    double r = 0;
    switch (program_.ops[n.ops + k - 1]) {
      case BinaryOp::kAdd:
        r = approx_cancels(acc, -y) ? 0 : acc + y;
        date = date != yd;
        break;
      case BinaryOp::kSub:
        r = approx_cancels(acc, y) ? 0 : acc - y;
        date = date && !yd;
        break;
      case BinaryOp::kMul:
        r = acc * y;
        date = false;
        break;
      case BinaryOp::kDiv:
        // The error itself is made by the general path, which meets the same zero again. The same
        // goes for zero to a negative power below.
        if (y == 0) return Plain::kOther;
        r = acc / y;
        date = false;
        break;
      default:
        if (acc == 0 && y < 0) return Plain::kOther;
        r = std::pow(acc, y);
        date = false;
        break;
    }
    // An overflow or a NaN is the general path's error.
    if (!std::isfinite(r)) return Plain::kOther;
    acc = r;
  }
  return Plain::kNumber;
}

// Gets a node's number if that takes no conversion. x and date count only when the result is
// kNumber. empty_is_zero says whether a cell that does not exist may stand for 0, which holds in
// arithmetic but not in a comparison.
Evaluator::Plain Evaluator::plain_number(NodeId id, bool empty_is_zero, double& x, bool& date) {
  const Node& n = program_.nodes[id];
  switch (n.kind) {
    case NodeKind::kNumber:
      x = n.number;
      date = false;
      return Plain::kNumber;
    case NodeKind::kRef: {
      if (n.ref.last_sheet > n.ref.sheet) return Plain::kOther;
      const auto a = resolve(n.ref);
      if (!a || !a->single()) return Plain::kOther;
      const workbook::XlsxCell* cell = cells_.at(a->sheet, a->rect.first.row, a->rect.first.col);
      if (cells_.pending) return Plain::kPending;
      if (!cell) {
        if (!empty_is_zero) return Plain::kOther;
        x = 0;
        date = false;
        return Plain::kNumber;
      }
      // Texts, truth values, errors and cells that exist but hold no number all go the general
      // way.
      if (!cell->numeric) return Plain::kOther;
      x = *cell->numeric;
      date = shows_date(*cell);
      return Plain::kNumber;
    }
    case NodeKind::kNeg: {
      // Passes true whatever the caller asked for: once negated, an empty cell is the number 0 and
      // no longer empty.
      const Plain p = plain_number(program_.kids[n.first], true, x, date);
      if (p == Plain::kNumber) {
        x = -x;
        date = false;
      }
      return p;
    }
    // A comparison in here gives 1 or 0, so in (A1>2)+1 with 5 in A1 the sum is 2.
    case NodeKind::kBinary: return plain_binary(n, x, date);
    default: return Plain::kOther;
  }
}

// The general way for a chain, from left to right with full values. Only a single error ends it
// early; an array that contains errors goes on, and they are carried along cell by cell.
Value Evaluator::binary(const Node& n) {
  const std::span<const NodeId> operands = program_.children(n);
  Value acc = eval_node(operands[0]);
  for (size_t k = 1; k < operands.size(); ++k) {
    if (acc.kind == ValueKind::kPending || cells_.pending) return Value::pending();
    // The first error wins: what stands after it is not read.
    if (acc.is_error()) return acc;
    Value r = eval_node(operands[k]);
    if (r.kind == ValueKind::kPending || cells_.pending) return Value::pending();
    acc = apply_binary(program_.ops[n.ops + k - 1], acc, r);
  }
  return acc;
}

// Tests the argument count, then picks the way. Outside array mode the function reads its own
// arguments. In array mode elementwise functions are applied to each element of their arguments,
// and those marked kScalars go through call_lifting_scalars.
Value Evaluator::call(const Node& n) {
  const FunctionSpec& f = *n.function;
  if (n.count < f.min_args) return Value::err(std::string(f.usage));
  if (n.count > f.max_args) return Value::err(ErrorCode::kValue, too_many_arguments(f));
  if (in_array_ && f.lift == Lift::kScalars) return call_lifting_scalars(n);
  if (in_array_ && f.lift == Lift::kElementwise) {
    std::vector<Value> values;
    values.reserve(n.count);
    bool arrays = false;
    for (NodeId k : program_.children(n)) {
      // All arguments are evaluated before the function runs, so a pending one is noticed early
      // and each is computed once however many elements there are.
      values.push_back(eval_node(k));
      if (values.back().kind == ValueKind::kPending || cells_.pending) return Value::pending();
      arrays = arrays || values.back().kind == ValueKind::kArray;
    }
    const PresetScope scope(*this);
    // Without a mask arg() takes every position from the preset. A mask left from an outer call
    // would hide some of the values.
    preset_only_ = nullptr;
    std::vector<Value> element;
    if (!arrays) {
      preset_call_ = &n;
      preset_ = &values;
      return f.impl(*this, n);
    }
    return elementwise(values, [&](std::span<const Value> e) {
      // The elements are copied into a vector of this call, because preset_ points to a vector and
      // not to a span.
      element.assign(e.begin(), e.end());
      preset_call_ = &n;
      preset_ = &element;
      return f.impl(*this, n);
    });
  }
  // A function that can only name cells has its area found first and then read as a value.
  if (!f.impl) {
    Value error;
    auto a = f.ref_impl(*this, n, error);
    if (!a) return error;
    return area_result(*a);
  }
  return f.impl(*this, n);
}

// The scalar arguments are evaluated where arrays stand; over the elements
// of those that give arrays, the function is applied once per element, its
// other arguments (ranges) read by the function itself each time.
Value Evaluator::call_lifting_scalars(const Node& n) {
  const FunctionSpec& f = *n.function;
  std::vector<Value> values(n.count);
  std::vector<size_t> lifted;
  for (size_t i = 0; i < n.count; ++i) {
    // Arguments that are not scalars keep an empty place in values. The mask built below leaves
    // them out, so arg() evaluates them when the function asks.
    if (!is_scalar_arg(f.scalars, i)) continue;
    values[i] = eval_node(program_.kids[n.first + i]);
    if (values[i].kind == ValueKind::kPending || cells_.pending) return Value::pending();
    if (values[i].kind == ValueKind::kArray) lifted.push_back(i);
  }
  // The scalars are read once: the function finds them preset.
  std::vector<bool> only(n.count, false);
  for (size_t i = 0; i < n.count; ++i) only[i] = is_scalar_arg(f.scalars, i);
  const PresetScope scope(*this);
  preset_call_ = &n;
  preset_ = &values;
  preset_only_ = &only;
  if (lifted.empty()) return f.impl(*this, n);
  std::vector<Value> arrays;
  arrays.reserve(lifted.size());
  // The arrays are copied out because each step overwrites their places in values with single
  // elements.
  for (size_t i : lifted) arrays.push_back(values[i]);
  return elementwise(arrays, [&](std::span<const Value> e) {
    // Puts each element back at its argument's own position: if arguments 1 and 3 gave arrays,
    // lifted is {1, 3} and e[1] goes to values[3].
    for (size_t k = 0; k < lifted.size(); ++k) values[lifted[k]] = e[k];
    // A call inside the function may have set its own.
    preset_call_ = &n;
    preset_ = &values;
    preset_only_ = &only;
    return f.impl(*this, n);
  });
}

// Appends the numbers of one argument to out. False means that stop holds an error or a pending
// value to return, and out may by then hold some numbers already. With Errors::kSkip errors are
// passed over, but pending values are not.
bool Evaluator::collect_numbers(NodeId id, std::vector<double>& out, Value& stop, Errors errors) {
  if (names_cells(id)) {
    Value error;
    uint32_t more = 0;
    auto a = area(id, &error, &more);
    // Pending comes before the missing area, since an error found while data is not ready may not
    // last.
    if (cells_.pending) {
      stop = Value::pending();
      return false;
    }
    if (!a) {
      // A reference that cannot be resolved adds nothing when errors are skipped, and the call
      // still succeeds.
      if (errors == Errors::kSkip && error.kind != ValueKind::kPending) return true;
      stop = std::move(error);
      return false;
    }
    bool failed = false;
    // The same rectangle is read on each sheet in turn. For an ordinary reference more is 0 and
    // the loop runs once.
    for (uint32_t s = a->sheet; s <= a->sheet + more; ++s) {
      cells_.walk_numbers(s, a->rect, out,
                          [&](const workbook::CellCoords&, const workbook::XlsxCell& c) {
                            // The callback returns nothing and so cannot end the walk. It ignores
                            // all that follows, which keeps the first error found.
                            if (failed) return;
                            CellView view;
                            if (errors == Errors::kStop && cell_is_error(c, view)) {
                              failed = true;
                              stop = value_of(view);
                            }
                          });
      if (cells_.pending) {
        stop = Value::pending();
        return false;
      }
      if (failed) return false;
    }
    return true;
  }
  Value v = eval_node(id);
  if (v.kind == ValueKind::kPending || cells_.pending) {
    stop = Value::pending();
    return false;
  }
  // direct is true for a value that is the argument itself and false for an element of an array.
  // Given directly, TRUE adds 1 and "3" adds 3; inside an array both are passed over.
  auto one = [&](const Value& x, bool direct) {
    switch (x.kind) {
      case ValueKind::kNumber: out.push_back(x.number); return true;
      case ValueKind::kBool:
      case ValueKind::kEmpty:
        if (direct) out.push_back(x.number);
        return true;
      case ValueKind::kText:
        if (!direct) return true;
        if (auto n = text_number(x.text)) {
          out.push_back(*n);
          return true;
        }
        // A direct text that is no number counts as an error, so it is skipped or stops the
        // collection as errors does.
        if (errors == Errors::kSkip) return true;
        stop = Value::err(ErrorCode::kValue, "VALUE!");
        return false;
      case ValueKind::kError:
        if (errors == Errors::kSkip) return true;
        stop = x;
        return false;
      default: return true;
    }
  };
  if (v.kind == ValueKind::kArray) {
    for (const Value& x : v.array->cells) {
      if (!one(x, false)) return false;
    }
    return true;
  }
  return one(v, true);
}

}  // namespace tavro::calc::detail

namespace tavro::calc {

// The result comes from the fixed table and not from display, so it may outlive it. "#ERR (DIV/0)"
// gives "#DIV/0!", and a wrapped message of unknown kind gives "#VALUE!".
std::optional<std::string_view> error_code_of_display(std::string_view display) {
  auto e = detail::error_of_display(display);
  if (!e) return std::nullopt;
  const detail::ErrorCode code =
      e->first == detail::ErrorCode::kNone ? detail::ErrorCode::kValue : e->first;
  return detail::error_code_text(code);
}

// Marks the text where needed so that it stays a text when read back: "12" gives "'12", and
// "hello" is unchanged.
std::string raw_for_text(std::string_view text) {
  return detail::raw_of_value(detail::Value::txt(std::string(text)));
}

}  // namespace tavro::calc
