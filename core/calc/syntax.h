// The formula language as text: tokens and the syntax tree a precedence
// parser builds from them. Names stay names here: which function, defined
// name or sheet one means is the compiler's business (compile.cpp).
//
// Tokens: numbers (with signed exponents), texts between double quotes (a
// doubled quote stands for one), TRUE and FALSE, error literals such as #N/A,
// names, calls (a name before '('), references with an optional sheet
// (quoted with single quotes where it needs them) or span of sheets
// ("Data:Refs!A2"), '$' pins, cells, ranges, whole columns and whole rows,
// operators, parentheses, braces and the argument separators ',' and ';'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/calc/engine.h"

namespace tavro::calc::detail {

enum class Tok : uint8_t {
  kNumber,
  kText,
  kBool,
  kError,
  kRef,
  kName,
  kCall,  // a name directly before '(' (blanks between allowed)
  kOp,
  kOpen,
  kClose,
  kBraceOpen,
  kBraceClose,
  kSep,  // ',' or ';'
  kBad,  // a character or text no token starts with
};

enum class Op : uint8_t {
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
  kPercent,
  kRange,
};

enum class RefShape : uint8_t { kCell, kArea, kColumns, kRows };

// A corner as written: zero-based, with its '$' pins.
struct Corner {
  uint32_t row = 0, col = 0;
  bool row_abs = false, col_abs = false;
};

struct Token {
  Tok kind = Tok::kBad;
  Op op = Op::kAdd;
  RefShape shape = RefShape::kCell;
  bool boolean = false;
  ErrorCode code = ErrorCode::kNone;
  uint32_t begin = 0, end = 0;  // the token's bytes in the text
  double number = 0;
  // kRef: the sheet part before '!' (empty when none), quotes included.
  uint32_t sheet_begin = 0, sheet_end = 0;
  Corner a, b;  // kCell: a only
};

// Tokens of a formula text (without its leading '='), blanks between them
// dropped. A text or character that starts no token ends the list with a
// kBad token.
void lex_formula(std::string_view text, std::vector<Token>& out);

// The sheet names of a reference's sheet part: one, or the two ends of a
// span. Quotes removed, doubled quotes made single.
struct SheetNames {
  std::string first, last;  // last empty unless a span
};
SheetNames sheet_names(std::string_view part);

enum class SyntaxKind : uint8_t {
  kNumber,
  kText,
  kBool,
  kError,
  kRef,
  kName,
  kCall,
  kNeg,
  kPercent,
  kBinary,
  kArray,
  kMissing,
};

struct SyntaxNode {
  SyntaxKind kind = SyntaxKind::kNumber;
  Op op = Op::kAdd;
  uint32_t token = 0;             // the token it stands on
  uint32_t first = 0, count = 0;  // children in SyntaxTree::kids
  uint32_t rows = 0, cols = 0;    // kArray
  double number = 0;              // kNumber (signed inside an array); kPercent: how many '%'
};

struct SyntaxTree {
  std::vector<SyntaxNode> nodes;
  std::vector<uint32_t> kids;
  uint32_t root = 0;
  // Set when the text does not parse; no tree then.
  std::string error;
  bool too_deep = false;  // the error is the nesting limit
  // The text stops on a construct of another program's formula language
  // (a table reference, the intersection operator, ...), not on a typing
  // error such as a missing parenthesis.
  bool foreign = false;
};

// Spreadsheet precedence, loosest first: comparisons (= <> < > <= >=), &,
// + -, * /, ^ (left to right: 2^3^2 is 64), %, unary - and + (so -2^2 is
// 4), ':' between references. Arguments are separated by ',' or ';'; an
// empty argument is kMissing, except a last one, which is dropped.
void parse_formula(std::string_view text, const std::vector<Token>& tokens, SyntaxTree& tree);
// 1 (comparisons) to 5 (^); 0 for an operator that stands between no operands.
int binary_precedence(Op op);

// A text literal's value: the text between its quotes, doubled quotes single.
std::string text_literal(std::string_view token_text);

}  // namespace tavro::calc::detail
