// Inside the formula engine: the compiled form of an expression, the values
// it yields, the view of the cells it reads and the function table.
//
// A formula is compiled once by the same decisions the text rules take (which
// form an expression has, where an operator chain splits, where a call ends),
// so evaluating the compiled form gives the value and the error text that
// reading the text would give. Only cell contents are looked up at run time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/calc/calc.h"
#include "core/workbook/model.h"

namespace tavro::calc::detail {

// --- Values --------------------------------------------------------------------------

enum class ValueKind : uint8_t {
  kNumber,
  kText,
  kError,    // an error text the cell shows inside "#ERR (...)"
  kPending,  // a cell read is not final yet: the evaluation restarts later
};

struct Value {
  ValueKind kind = ValueKind::kNumber;
  double number = 0;
  std::string text;

  static Value num(double x) { return Value{ValueKind::kNumber, x, {}}; }
  static Value txt(std::string t) { return Value{ValueKind::kText, 0, std::move(t)}; }
  static Value err(std::string t) { return Value{ValueKind::kError, 0, std::move(t)}; }
  static Value pending() { return Value{ValueKind::kPending, 0, {}}; }
  bool is_value() const { return kind == ValueKind::kNumber || kind == ValueKind::kText; }
  bool is_number() const { return kind == ValueKind::kNumber; }
};

// --- Callbacks -----------------------------------------------------------------------

// A borrowed callable: range walks call it once per cell, so it must cost
// no allocation and no more than an indirect call.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& f)  // NOLINT: a lambda stands for its reference
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

using CellVisit = FunctionRef<void(const xlsx::XlsxCell&)>;
using CellVisitAt = FunctionRef<void(const xlsx::CellCoords&, const xlsx::XlsxCell&)>;

// --- Cells ---------------------------------------------------------------------------

// The cells one expression reads: its own sheet. Reads of cells that are not
// final yet report pending() and the evaluation gives up with kPending.
class CellSource {
 public:
  virtual ~CellSource() = default;
  // Canonical references ("B7") by coordinates.
  virtual const xlsx::XlsxCell* at(uint64_t row, uint64_t col) = 0;
  // Keys that are no canonical reference ("A01", "$A$1" kept by old batches).
  virtual const xlsx::XlsxCell* by_key(std::string_view key) = 0;
  // Present cells of a rectangle in row-major order.
  virtual void walk(const xlsx::CellRange& range, CellVisit visit) = 0;
  // The same walk with each cell's coordinates, for functions that pair
  // positions of two ranges. The default visits the rectangle cell by cell.
  virtual void walk_at(const xlsx::CellRange& range, CellVisitAt visit) {
    for (uint64_t row = range.first.row; row <= range.last.row; ++row) {
      for (uint64_t col = range.first.col; col <= range.last.col; ++col) {
        if (const xlsx::XlsxCell* c = at(row, col)) visit({row, col}, *c);
        if (col == UINT64_MAX) break;
      }
      if (row == UINT64_MAX) break;
    }
  }
  // Results of calls that read only cells, kept for one recalculation of
  // this sheet (stored only when every cell read was final); null elsewhere.
  virtual std::unordered_map<std::string, Value>* memo() { return nullptr; }
  // Calls over fewer cells than this are cheaper to repeat than to look up.
  static constexpr uint64_t kMemoMinCells = 64;
  // A cell of another sheet of the workbook (by its position in the
  // recalculation), for references compiled out of a formula's text.
  virtual const xlsx::XlsxCell* at_sheet(uint32_t /*sheet*/, uint64_t /*row*/, uint64_t /*col*/,
                                         std::string_view /*key*/) {
    return nullptr;
  }
  // Present cells of a rectangle of another sheet, in row-major order.
  virtual void walk_sheet_at(uint32_t /*sheet*/, const xlsx::CellRange& /*range*/,
                             CellVisitAt /*visit*/) {}
  bool pending = false;
};

// A reference as the text rules look it up: by its upper-cased text, which
// is a map key only when it is canonical.
struct CellTarget {
  uint64_t row = 0;
  uint64_t col = 0;
  std::string key;  // set only when the text is not the canonical reference
};

const xlsx::XlsxCell* read_target(CellSource& cells, const CellTarget& target);
bool display_is_error(std::string_view display);

// --- Compiled form -----------------------------------------------------------------

using NodeId = uint32_t;

enum class NodeKind : uint8_t {
  kNumber,      // literal
  kText,        // double-quoted literal
  kRefValue,    // a reference as a whole expression
  kRefNumber,   // a reference as an arithmetic operand
  kInvalid,     // "Invalid token: {}"
  kChain,       // operand (op operand)* folded left to right
  kCall,        // a library call as a whole expression
  kCallNumber,  // a call as an arithmetic operand: a text result is invalid
  kError,       // a fixed error (nesting limit)
  // A single cell of another sheet standing where the recalculation would
  // put its literal: as the whole expression, or as an arithmetic operand.
  kSheetValue,
  kSheetNumber,
};

struct FunctionSpec;

// How a function wants one argument prepared.
enum class ArgMode : uint8_t {
  kValue,      // value of the argument
  kCondition,  // comparison of IF
  kNumbers,    // numbers of the argument (ranges walked, OFFSET resolved)
  kRange,      // cells of the argument, as a rectangle
  kRaw,        // its text only
  kCellsOrValue,  // cells as kRange, and unless it is a range its value too
};

enum class CompareOp : uint8_t { kNone, kGe, kLe, kNe, kEq, kGt, kLt };

struct OffsetArgs {
  bool base_ok = false;
  xlsx::CellRange base;
  uint64_t height = 1, width = 1;
  std::vector<NodeId> extents;  // rows, cols, [height], [width]
  bool too_few = false;
};

struct Arg {
  std::string text;  // trimmed
  NodeId node = 0;   // kValue, kNumbers fallback: the value; kCondition: left
  NodeId right = 0;  // kCondition: right operand
  CompareOp op = CompareOp::kNone;
  // kNumbers / kRange
  enum class Cells : uint8_t { kNone, kRange, kKey, kOffset } cells = Cells::kNone;
  std::optional<xlsx::CellRange> range;  // kRange; none: lists nothing
  // kRange: the rectangle lies on another sheet of the workbook (its
  // position in the recalculation), not on the formula's own.
  bool other_sheet = false;
  uint32_t sheet = 0;
  bool valued = false;  // kCellsOrValue: `node` holds its value
  // kCellsOrValue: a text joined with & ( ">"&B2 ): the pieces' values,
  // joined as texts, are the value.
  std::vector<NodeId> joined;
  std::string key;                       // kKey
  std::unique_ptr<OffsetArgs> offset;    // kOffset
};

// One operand of an operator chain and the operator before it (unused for
// the first).
struct ChainLink {
  NodeId operand = 0;
  char op = ' ';
};

struct Node {
  NodeKind kind = NodeKind::kNumber;
  uint32_t sheet = 0;  // kSheetValue / kSheetNumber
  double number = 0;
  std::string text;  // literal text, invalid operand, error, or a kCallNumber's call
  CellTarget target;
  // kChain: its links in Program::chain
  uint32_t first = 0, count = 0;
  // kCall / kCallNumber
  const FunctionSpec* function = nullptr;
  std::vector<Arg> args;
};

struct Program {
  std::vector<Node> nodes;
  std::vector<ChainLink> chain;
  NodeId root = 0;
  // A construct this language does not evaluate (a range inside arithmetic,
  // a reference spanning sheets): whatever the program computes is not what
  // the formula means in the program that wrote it.
  std::string foreign_construct;
};

Program compile_formula(std::string_view text);

// A formula whose references to other sheets were cut out: the text holds
// kHoleMark, the hole's index in decimal and kHoleMark again where each one
// stood. A hole that is a whole arithmetic operand or the whole expression,
// outside every call, becomes a kSheetValue/kSheetNumber node; any other
// place leaves `ok` false (the caller rewrites the text instead).
inline constexpr char kHoleMark = '\x01';
struct Hole {
  uint32_t sheet = 0;
  CellTarget target;
  // A range of that sheet: usable wherever a call takes cells.
  std::optional<xlsx::CellRange> range;
};
Program compile_formula_with_holes(std::string_view text, std::span<const Hole> holes, bool& ok);

// --- Evaluation ----------------------------------------------------------------------

class Evaluator {
 public:
  Evaluator(const Program& program, CellSource& cells) : program_(program), cells_(cells) {}
  Value run() {
    if (!program_.foreign_construct.empty()) foreign = true;
    return eval(program_.root);
  }

  Value eval(NodeId id);
  // Set once a token or function outside the library was evaluated: the
  // result is then not what the formula means elsewhere.
  bool foreign = false;
  // The first token or function outside the language: a formula showing a
  // value despite one (an error argument skipped, a fallback taken) shows an
  // error naming it instead when its file carries no value.
  std::string foreign_what;
  void mark_foreign(std::string_view what) {
    if (foreign_what.empty()) foreign_what = std::string(what);
    foreign = true;
  }
  // Set when a cell of another sheet holds a text that, written into the
  // formula as a literal, would change how the text splits: the caller
  // evaluates the rewritten text instead.
  bool needs_rewrite = false;
  // For functions.
  const Node& node(NodeId id) const { return program_.nodes[id]; }
  CellSource& cells() { return cells_; }
  // The numbers of one kNumbers argument, appended; pending reported as false.
  bool collect_numbers(const Arg& arg, std::vector<double>& out);
  // The condition of one kCondition argument.
  Value condition(const Arg& arg);
  // The cells an OFFSET designates, row by row; false with the error.
  bool resolve_offset(const OffsetArgs& offset, std::vector<xlsx::CellCoords>& out, Value& error);

 private:
  Value eval_number(NodeId id);
  Value call(const Node& n);

  const Program& program_;
  CellSource& cells_;
};

// --- Function table ----------------------------------------------------------------

using FunctionImpl = Value (*)(Evaluator& ev, const Node& call);

struct FunctionSpec {
  std::string_view name;                 // canonical English name
  std::span<const std::string_view> aliases;  // every name it answers to, itself included
  size_t min_args = 0;
  std::string_view usage;                // error text when fewer arguments are given
  std::span<const ArgMode> modes;        // per position; the last repeats
  bool whole_text = false;               // takes the whole argument text as one argument
  FunctionImpl impl = nullptr;           // null: not available yet
};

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

// --- Shared text rules -------------------------------------------------------------

// The sheet grid: whole columns and whole rows span it.
inline constexpr uint64_t kGridRows = uint64_t{1} << 20;
inline constexpr uint64_t kGridCols = uint64_t{1} << 14;
// The rectangle of a range text: two corners ("B2:D9"), whole columns
// ("A:C", "$A:$A") or whole rows ("3:5"). Any size: callers walk the present
// cells and bound only what they list.
std::optional<xlsx::CellRange> parse_grid_range(std::string_view text);
// Appends what tells one range argument from another in a kept result's key.
void append_arg_key(std::string& key, const Arg& arg);

std::optional<size_t> matching_close_paren(std::string_view text, size_t start);
std::vector<std::string_view> split_top_level_args(std::string_view text);
// The number text of the formula language (see number_text.h for the grammar).
std::optional<double> read_number(std::string_view text);
// The result of one cell's evaluation as its display.
std::string error_display(std::string_view message);

}  // namespace tavro::calc::detail
