// Inside the formula engine: the values formulas compute with, the compiled
// form of a formula, the view of the cells it reads and the function table.
//
// A formula's text is read once into tokens and a syntax tree (syntax.h) and
// compiled into a Program whose references are offsets from the formula's
// own cell wherever the text does not pin them with '$': formulas that
// differ only by such offsets (a column filled down, a shared formula) share
// one Program. Only cell contents are looked up at run time; no formula text
// is read, rewritten or compiled while formulas are evaluated.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/calc/calc.h"
#include "core/util/function_ref.h"
#include "core/workbook/model.h"

namespace tavro::calc::detail {

// --- Errors ----------------------------------------------------------------------------

// The spreadsheet error an error value is written as in a file; every error
// also carries the message its cell shows inside "#ERR (...)".
enum class ErrorCode : uint8_t { kNone, kNull, kDiv0, kValue, kRef, kName, kNum, kNA };

// "#DIV/0!", "#N/A", ... ("" for kNone).
std::string_view error_code_text(ErrorCode code);
// The code a message stands for: the spreadsheet codes with or without '#'
// and the library's own forms ("DIV/0", "N/A"); an unknown function or name
// is #NAME?, any other message #VALUE!.
ErrorCode error_code_of_message(std::string_view message);
// One of the spreadsheet codes exactly, in any letter case.
ErrorCode error_code_of_literal(std::string_view text);

// --- Values ----------------------------------------------------------------------------

enum class ValueKind : uint8_t {
  kNumber,
  kText,
  kBool,     // number holds 1 or 0
  kEmpty,    // an empty cell or a missing argument
  kError,    // code, and the message in text
  kArray,    // the elements in array
  kPending,  // a cell read is not final yet: the evaluation restarts later
};

struct Matrix;

struct Value {
  ValueKind kind = ValueKind::kNumber;
  ErrorCode code = ErrorCode::kNone;
  // A number that is a date (a serial): what the date functions give, a
  // date cell read alone, a date moved by days. A cell without a format of
  // its own shows such a result as a date.
  bool date = false;
  double number = 0;
  std::string text;
  std::shared_ptr<const Matrix> array;

  static Value num(double x) {
    return Value{ValueKind::kNumber, ErrorCode::kNone, false, x, {}, {}};
  }
  static Value serial(double x) {
    return Value{ValueKind::kNumber, ErrorCode::kNone, true, x, {}, {}};
  }
  static Value txt(std::string t) {
    return Value{ValueKind::kText, ErrorCode::kNone, false, 0, std::move(t), {}};
  }
  static Value boolean(bool b) {
    return Value{ValueKind::kBool, ErrorCode::kNone, false, b ? 1.0 : 0.0, {}, {}};
  }
  static Value empty() { return Value{ValueKind::kEmpty, ErrorCode::kNone, false, 0, {}, {}}; }
  static Value err(ErrorCode code, std::string message) {
    return Value{ValueKind::kError, code, false, 0, std::move(message), {}};
  }
  // An error whose code follows from its message (see error_code_of_message).
  static Value err(std::string message) {
    const ErrorCode code = error_code_of_message(message);
    return err(code, std::move(message));
  }
  static Value pending() { return Value{ValueKind::kPending, ErrorCode::kNone, false, 0, {}, {}}; }
  static Value matrix(std::shared_ptr<const Matrix> m) {
    return Value{ValueKind::kArray, ErrorCode::kNone, false, 0, {}, std::move(m)};
  }

  // A value a formula can hold (not an error, not pending).
  bool is_value() const { return kind != ValueKind::kError && kind != ValueKind::kPending; }
  bool is_number() const { return kind == ValueKind::kNumber; }
  bool is_error() const { return kind == ValueKind::kError; }
};

struct Matrix {
  uint64_t rows = 0, cols = 0;
  std::vector<Value> cells;  // row by row
  const Value& at(uint64_t r, uint64_t c) const { return cells[r * cols + c]; }
};

// No array is made larger than this many elements.
inline constexpr uint64_t kMaxArrayCells = uint64_t{1} << 20;
inline constexpr std::string_view kArrayTooLarge = "Array too large: limit 1048576 elements";

// Coercions as spreadsheet programs make them. Errors come back unchanged;
// an array stands for its first element.
// A number: a boolean is 1 or 0, an empty cell 0, a text that reads as a
// number (blanks, thousands separators, "$", "€" and a trailing "%" allowed)
// or as an ISO date ("2024-01-15", its serial) that number, any other text
// VALUE!.
Value to_number(const Value& v);
// A text: numbers in their shortest form, booleans TRUE and FALSE.
Value to_text(const Value& v);
// A truth value: numbers other than 0 are true, the texts TRUE and FALSE
// (any case) are themselves, other texts VALUE!, an empty cell false.
Value to_bool(const Value& v);
// The first element of an array, or the value itself.
const Value& first_element(const Value& v);
// The text a number takes in a text: the general form (format_general).
std::string number_text(double x);
// A text read as a number the way coercion reads it.
std::optional<double> text_number(std::string_view text);
// -1, 0, 1 as spreadsheets order two values (numbers before texts before
// booleans; texts without regard to letter case; an empty value as 0, "" or
// FALSE against the other side). Both must be plain values.
int compare_values(const Value& a, const Value& b);
// Numbers equal as spreadsheets see them (the last bits of a sum forgiven).
// Inline: criteria and comparisons over ranges ask it once per cell.
inline bool approx_equal(double a, double b) {
  if (a == b) return true;
  const double d = std::fabs(a - b);
  // 48 bits of the 53: what a sum of decimals leaves in its last bits.
  return d < std::fabs(a) * (1.0 / 281474976710656.0) &&
         d < std::fabs(b) * (1.0 / 281474976710656.0);
}
// Whether a - b is 0 as spreadsheets compute it: two numbers of one sign
// that are approx_equal.
bool approx_cancels(double a, double b);
// -1, 0, 1 as spreadsheets order two texts: by collation, letter case
// ignored (collate_nocase).
int compare_texts(std::string_view a, std::string_view b);
// A number that is not finite (an overflow, a NaN) as #NUM!, in an array
// element by element; any other value unchanged.
Value checked_number(Value v);

// A number's general display where it needs no exponent (zero, a whole
// number below 1e15, the plain form of 15 significant digits), written to
// `out` (kGeneralPlainChars bytes): its length, 0 where it needs
// format_general's other forms. Writing a result needs no string then.
inline constexpr size_t kGeneralPlainChars = 40;
size_t general_plain(double x, char* out);

// --- Cells -----------------------------------------------------------------------------

// What a cell holds, read without copying its texts.
struct CellView {
  ValueKind kind = ValueKind::kEmpty;
  ErrorCode code = ErrorCode::kNone;
  double number = 0;
  std::string_view text;  // kText; kError: the message
};
CellView view_of(const workbook::XlsxCell* cell);
CellView view_of(const Value& v);  // the value must outlive the view
Value value_of(const CellView& v);
Value value_of(const workbook::XlsxCell* cell);
// The error a display text shows: "#ERR (message)" or a spreadsheet code.
std::optional<std::pair<ErrorCode, std::string_view>> error_of_display(std::string_view display);
bool display_is_error(std::string_view display);

// Range walks call a borrowed callable once per cell.
using ::tavro::FunctionRef;

class RangeIndexes;

using CellVisitAt = FunctionRef<void(const workbook::CellCoords&, const workbook::XlsxCell&)>;

// The cells formulas read, by sheet (its place in the recalculation). Reads
// of cells that are not final yet report pending and the evaluation gives
// up with kPending.
// Results of calls that read only cells, kept for one recalculation and
// shared by the threads evaluating it: a formula filled down a column asks
// the same question in rows that different threads evaluate.
class CallMemo {
 public:
  std::optional<Value> find(const std::string& key) {
    Shard& s = shard(key);
    std::lock_guard<std::mutex> hold(s.lock);
    if (auto it = s.results.find(key); it != s.results.end()) return it->second;
    return std::nullopt;
  }
  void store(std::string key, const Value& v) {
    Shard& s = shard(key);
    std::lock_guard<std::mutex> hold(s.lock);
    s.results.emplace(std::move(key), v);
  }
  void clear() {
    for (Shard& s : shards_) {
      std::lock_guard<std::mutex> hold(s.lock);
      s.results.clear();
    }
  }

 private:
  struct Shard {
    std::mutex lock;
    std::unordered_map<std::string, Value> results;
  };
  static constexpr size_t kShards = 16;
  Shard& shard(const std::string& key) { return shards_[std::hash<std::string>{}(key) % kShards]; }
  Shard shards_[kShards];
};

class CellSource {
 public:
  virtual ~CellSource() = default;
  virtual const workbook::XlsxCell* at(uint32_t sheet, uint64_t row, uint64_t col) = 0;
  // Present cells of a rectangle in row-major order.
  virtual void walk(uint32_t sheet, const workbook::CellRange& range, CellVisitAt visit) = 0;
  // The numbers of a rectangle's present cells in row-major order, into
  // `out`; `other` sees the cells that hold no number and may hold an error
  // (literal texts, truth values and empty cells it need not see).
  virtual void walk_numbers(uint32_t sheet, const workbook::CellRange& range,
                            std::vector<double>& out, CellVisitAt other) {
    walk(sheet, range, [&](const workbook::CellCoords& at, const workbook::XlsxCell& c) {
      if (c.numeric) {
        out.push_back(*c.numeric);
      } else {
        other(at, c);
      }
    });
  }
  // Results of calls that read only cells, kept for one recalculation
  // (stored only when every cell read was final); null where not kept.
  virtual CallMemo* memo() { return nullptr; }
  // The recalculation's indexes of ranges that criteria and lookups read
  // (see range_index.h); null where none are kept.
  virtual RangeIndexes* range_indexes() { return nullptr; }
  // A rectangle read as a whole without a walk of it (from its index, or
  // cell by cell where its cells pass criteria): kept with the reads.
  virtual void note_area(uint32_t /*sheet*/, const workbook::CellRange& /*rect*/) {}
  // Calls over fewer cells than this are cheaper to repeat than to look up.
  static constexpr uint64_t kMemoMinCells = 64;
  bool pending = false;
};

// A reference as the evaluation resolves it.
struct Area {
  uint32_t sheet = 0;
  workbook::CellRange rect;
  bool single() const { return rect.first == rect.last; }
};

// --- Compiled form -------------------------------------------------------------------

using NodeId = uint32_t;

enum class NodeKind : uint8_t {
  kNumber,   // number
  kText,     // text
  kBool,     // number 1 or 0
  kError,    // code and message (a literal, or a fixed error such as the nesting limit)
  kRef,      // ref
  kNeg,      // one child
  kPercent,  // one child
  kBinary,   // operands as children, folded left to right by the operators at Program::ops[ops]
  kRange,    // references joined by ':' into the rectangle around them
  kCall,     // function, children the arguments
  kArray,    // rows x cols literal children
  kMissing,  // an argument left empty
  kForeign,  // a function, name or sheet outside the workbook and library: its error
};

enum class BinaryOp : uint8_t {
  kAdd,
  kSub,
  kMul,
  kDiv,
  kPow,
  kConcat,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
};
inline bool is_arithmetic(BinaryOp op) { return op <= BinaryOp::kPow; }
inline bool is_comparison(BinaryOp op) { return op >= BinaryOp::kEq; }
// A comparison of two numbers as compare_values makes it (the last bits of
// a sum forgiven).
inline bool compare_numbers(BinaryOp op, double a, double b) {
  const int c = approx_equal(a, b) ? 0 : (a < b ? -1 : 1);
  switch (op) {
    case BinaryOp::kEq: return c == 0;
    case BinaryOp::kNe: return c != 0;
    case BinaryOp::kLt: return c < 0;
    case BinaryOp::kLe: return c <= 0;
    case BinaryOp::kGt: return c > 0;
    default: return c >= 0;
  }
}

// One corner coordinate: an offset from the formula's cell, or where '$'
// pins it, the coordinate itself.
struct RefPart {
  int64_t value = 0;
  bool absolute = false;
  int64_t resolve(uint64_t origin) const {
    return absolute ? value : static_cast<int64_t>(origin) + value;
  }
};

struct RefSpec {
  int32_t sheet = -1;       // -1: the formula's own sheet
  int32_t last_sheet = -1;  // a span's last sheet; equal to sheet otherwise
  RefPart r0, c0, r1, c1;
};

struct FunctionSpec;

struct Node {
  NodeKind kind = NodeKind::kNumber;
  BinaryOp op = BinaryOp::kAdd;
  ErrorCode code = ErrorCode::kNone;
  uint32_t first = 0, count = 0;  // children in Program::kids
  uint32_t rows = 0, cols = 0;    // kArray
  uint32_t ops = 0;               // kBinary: its first operator in Program::ops
  double number = 0;              // kPercent: how many times it divides by 100
  std::string text;
  RefSpec ref;
  const FunctionSpec* function = nullptr;
};

struct Program {
  std::vector<Node> nodes;
  std::vector<NodeId> kids;
  std::vector<BinaryOp> ops;
  NodeId root = 0;
  // The result goes into a cell without a format as a percentage.
  bool percent = false;
  // The text did not parse: a construct of another program's formula
  // language (`foreign_syntax`), whose cell keeps the value its file
  // carries, or a typing error, which is the cell's error.
  bool syntax_error = false;
  bool foreign_syntax = false;
  // A function, name or sheet outside the library and the workbook stands
  // in it: only then does an evaluation need what the cell held before.
  bool foreign_nodes = false;
  bool may_be_foreign() const { return foreign_syntax || foreign_nodes; }
  std::span<const NodeId> children(const Node& n) const {
    return std::span<const NodeId>(kids.data() + n.first, n.count);
  }
};

// What a formula's names and sheets mean: the workbook's sheets (upper-cased
// names, and with blanks as '_', to their places) and defined names.
struct CompileContext {
  std::unordered_map<std::string, uint32_t> sheets;
  std::unordered_map<std::string, std::string> names;  // upper-cased name -> its formula text
};

// The origin (the formula's own cell) only fixes the offsets; the Program is
// the same for every formula whose text has the same shape key there.
Program compile_formula(std::string_view text, const CompileContext& context, uint64_t row,
                        uint64_t col);
// Where a formula's text writes the rows of its references that move when
// it is filled down: a text that differs from it only there, each row moved
// by as many rows as the formula, has its shape key.
struct MovingRows {
  struct Span {
    uint32_t at = 0, size = 0;  // the digits in the text
    uint64_t row = 0;           // the row they write, from 1
  };
  std::vector<Span> spans = {};
  bool known = false;  // false: some reference's rows are not known so (whole rows)
};
// The formula's tokens with relative references as offsets: equal keys,
// equal Programs. Appended to `key`; `rows`, when given, gets the text's
// moving rows.
void shape_key(std::string_view text, uint64_t row, uint64_t col, std::string& key,
               MovingRows* rows = nullptr);
// Whether `text` at `row` is `seen` (at `seen_row`, whose moving rows are
// `rows`) filled down or up, in the same column: then it has seen's shape key.
bool filled_from(std::string_view seen, uint64_t seen_row, const MovingRows& rows,
                 std::string_view text, uint64_t row);

// --- Evaluation ----------------------------------------------------------------------

struct Origin {
  uint32_t sheet = 0;
  uint64_t row = 0, col = 0;
};

class Evaluator {
 public:
  // `array`: the formula is an array formula, whose operators and functions
  // work element by element over ranges and arrays.
  Evaluator(const Program& program, CellSource& cells, Origin origin, bool array = false)
      : program_(program), cells_(cells), origin_(origin), array_(array) {}
  Value run();

  // A node's value where one value is wanted: a range there is the cell in
  // the formula's row or column (or an array, in an array formula).
  Value eval(NodeId id);
  // A node's value where an array may stand: ranges become arrays.
  Value eval_array(NodeId id);
  // The area a reference node (or a call that gives one, such as OFFSET)
  // names; none for anything else, with `error` set when the reference
  // itself fails. A span of sheets gives its first sheet's area and sets
  // `more` to the number of sheets after it.
  std::optional<Area> area(NodeId id, Value* error = nullptr, uint32_t* more = nullptr);
  // Whether a node names cells (a reference, a ':' range, OFFSET, INDEX).
  bool names_cells(NodeId id) const;
  // The cells of an area as an array value (an error past kMaxArrayCells).
  Value area_matrix(const Area& a);
  // The value of an area where one value is wanted.
  Value area_value(const Area& a);
  // What an area a function names stands for where it stands: its cells as
  // an array where arrays stand, else its value where one is wanted.
  Value area_result(const Area& a) { return in_array_ ? area_matrix(a) : area_value(a); }

  const Node& node(NodeId id) const { return program_.nodes[id]; }
  std::span<const NodeId> args(const Node& call) const { return program_.children(call); }
  // The operator between operands k and k + 1 of a kBinary node.
  BinaryOp op(const Node& binary, size_t k) const { return program_.ops[binary.ops + k]; }
  // Argument i of a call: its value where one value is wanted (the element
  // in hand while a function is applied element by element).
  Value arg(const Node& call, size_t i);
  // Argument i where a number is wanted, worked out straight on numbers when
  // it is a plain one (a number, a cell that holds one or none, arithmetic
  // of those): true with `x` and `date` as arg() would give them, or with
  // `pending` set; false where arg() must give it.
  bool plain_arg(const Node& call, size_t i, double& x, bool& date, bool& pending);
  // Argument i where a text is wanted, seen in place when it names one cell
  // holding a text or is a text written in the formula: true with `text`
  // viewing the cell or the formula's text (valid while the function runs),
  // or with `pending` set; false where arg() must give it.
  bool plain_text_arg(const Node& call, size_t i, std::string_view& text, bool& pending);
  CellSource& cells() { return cells_; }
  const Origin& origin() const { return origin_; }
  bool array_formula() const { return array_; }

  // The numbers of one argument of an aggregate: numbers of ranges and
  // arrays (texts, truth values and empty cells skipped), the value of any
  // other argument (a truth value or a text that reads as a number counted,
  // other texts VALUE!). False with `stop` holding the error or pending.
  enum class Errors : uint8_t { kStop, kSkip };
  bool collect_numbers(NodeId arg, std::vector<double>& out, Value& stop,
                       Errors errors = Errors::kStop);

  // Set once a function, name or sheet outside the library and workbook was
  // evaluated, or the formula did not parse: the result is then not what
  // the formula means to the program that wrote it.
  bool foreign = false;
  std::string foreign_what;  // what, for the error a formula without a kept value shows
  void mark_foreign(std::string_view what) {
    if (foreign_what.empty()) foreign_what = std::string(what);
    foreign = true;
  }

 private:
  Value eval_node(NodeId id);
  Value call(const Node& n);
  Value binary(const Node& n);
  // Arithmetic and comparisons of plain numbers computed on doubles, without
  // the values in between: kOther where an operand is anything else (a text,
  // a truth value, an error, a range), and the general path then evaluates
  // the node as it always does (reading its cells once more).
  enum class Plain : uint8_t { kNumber, kOther, kPending };
  Plain plain_number(NodeId id, bool empty_is_zero, double& x, bool& date);
  Plain plain_binary(const Node& n, double& x, bool& date);
  Value call_lifting_scalars(const Node& n);
  std::optional<Area> resolve(const RefSpec& ref) const;

  const Program& program_;
  CellSource& cells_;
  Origin origin_;
  bool array_ = false;
  bool in_array_ = false;  // evaluating where arrays stand
  // Arguments already evaluated for the call being applied element by element.
  const Node* preset_call_ = nullptr;
  const std::vector<Value>* preset_ = nullptr;
  // Which of them are preset (all when null); the others are read anew.
  const std::vector<bool>* preset_only_ = nullptr;
  // Puts the preset arguments back as they were when it goes.
  struct PresetScope {
    Evaluator& ev;
    const Node* call;
    const std::vector<Value>* values;
    const std::vector<bool>* only;
    explicit PresetScope(Evaluator& e)
        : ev(e), call(e.preset_call_), values(e.preset_), only(e.preset_only_) {}
    ~PresetScope() {
      ev.preset_call_ = call;
      ev.preset_ = values;
      ev.preset_only_ = only;
    }
  };
};

// Applies f to every element of the arrays among `args` (scalars repeat;
// 1-wide arrays stretch; elements beyond a shorter array are N/A).
Value elementwise(std::span<const Value> args, FunctionRef<Value(std::span<const Value>)> f);

// --- Function table ----------------------------------------------------------------

using FunctionImpl = Value (*)(Evaluator& ev, const Node& call);
// A function that names cells: the area it gives (OFFSET, INDEX), or none
// with `error` set.
using FunctionRefImpl = std::optional<Area> (*)(Evaluator& ev, const Node& call, Value& error);

enum class Lift : uint8_t {
  kNone,         // the function reads its arguments itself
  kElementwise,  // in an array formula, applied to each element of array arguments
  // In an array formula, applied to each element of the arrays its scalar
  // arguments (FunctionSpec::scalars) give; its ranges stay ranges.
  kScalars,
};

// Which arguments of a function that can give a reference must name cells
// for the call to name cells.
enum class RefForm : uint8_t {
  kFirstArg,  // the first (INDEX)
  kChoices,   // every one after the first (CHOOSE)
  kBranches,  // both branches, outside array formulas (IF)
};

// Bit i: argument i of a Lift::kScalars function is a scalar; the last bit
// stands for every argument from there on.
constexpr uint64_t scalar_args(std::initializer_list<unsigned> at) {
  uint64_t m = 0;
  for (unsigned i : at) m |= uint64_t{1} << (i < 63 ? i : 63);
  return m;
}
constexpr bool is_scalar_arg(uint64_t mask, size_t i) { return (mask >> (i < 63 ? i : 63)) & 1; }

// How many arguments a list of them names: every one up to a "...", which
// takes any number more.
constexpr size_t max_args_of(std::string_view args) {
  if (args.empty()) return 0;
  if (args.find("...") != std::string_view::npos) return SIZE_MAX;
  size_t n = 1;
  for (char c : args) n += c == ',' ? 1 : 0;
  return n;
}

struct FunctionSpec {
  std::string_view name;                      // canonical English name
  std::span<const std::string_view> aliases;  // every name it answers to, itself included
  // The function's standard arguments as spreadsheets list them, the
  // optional ones in brackets ("rate, nper, pv, [fv], [type]"). Every one is
  // computed; a call with more is refused with this list.
  std::string_view args;
  size_t min_args = 0;
  std::string_view usage;  // error text when fewer arguments are given
  FunctionImpl impl = nullptr;
  Lift lift = Lift::kNone;
  FunctionRefImpl ref_impl = nullptr;
  RefForm ref_form = RefForm::kFirstArg;
  uint64_t scalars = 0;  // Lift::kScalars: the scalar arguments
  size_t max_args = max_args_of(args);
};

// The error of a call with more arguments than its function takes.
std::string too_many_arguments(const FunctionSpec& f);

// The upper-cased name's entry, or null.
const FunctionSpec* find_function(std::string_view upper_name);
// Every function of every family, in table order.
std::vector<const FunctionSpec*> function_table();

// One table per family, each in its own functions_<family>.cpp.
std::span<const FunctionSpec> math_functions();      // math, statistics, paired series
std::span<const FunctionSpec> criteria_functions();  // conditional aggregation
std::span<const FunctionSpec> lookup_functions();
std::span<const FunctionSpec> logic_functions();
std::span<const FunctionSpec> text_functions();
std::span<const FunctionSpec> dates_functions();
std::span<const FunctionSpec> finance_functions();

template <size_t N>
constexpr std::span<const std::string_view> names(const std::string_view (&a)[N]) {
  return std::span<const std::string_view>(a, N);
}

// --- Shared rules ------------------------------------------------------------------

// The sheet grid: whole columns and whole rows span it.
inline constexpr uint64_t kGridRows = uint64_t{1} << 20;
inline constexpr uint64_t kGridCols = uint64_t{1} << 14;

// The number text of the formula language (see number_text.h for the grammar).
std::optional<double> read_number(std::string_view text);
// The display of an error message: "#ERR (message)".
std::string error_display(std::string_view message);
// The raw text a computed value takes in a cell that holds it as a literal
// (the other cells of an array formula's range).
std::string raw_of_value(const Value& v);

}  // namespace tavro::calc::detail
