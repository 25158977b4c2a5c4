// The syntax tree into a Program: functions looked up in the library,
// sheets in the workbook, defined names replaced by what they stand for
// (their references, compiled like any other), references turned into
// offsets from the formula's cell where the text does not pin them, and
// each chain of operators of one level folded into one node.
#include "core/calc/syntax.h"

#include <algorithm>
#include <cstring>

#include "core/util/ascii.h"
#include "core/util/unicode.h"

namespace tavro::calc::detail {

namespace {

// Defined names that stand for other names are followed this deep at most.
constexpr int kMaxNameDepth = 16;

// Names with bytes from 0x80 up go through the Unicode upper-casing; pure ASCII ones take the
// simpler path. Look-ups here compare the result with map keys, so those keys must be upper-cased
// by an equivalent rule.
bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}
std::string upper(std::string_view s) { return is_ascii(s) ? ascii_upper(s) : to_upper(s); }

// kRange has no counterpart here and would fall into the default as kGe. chain() handles ranges
// separately before it translates operators, so an operator added to Op needs its own case.
BinaryOp binary_op(Op op) {
  switch (op) {
    case Op::kAdd: return BinaryOp::kAdd;
    case Op::kSub: return BinaryOp::kSub;
    case Op::kMul: return BinaryOp::kMul;
    case Op::kDiv: return BinaryOp::kDiv;
    case Op::kPow: return BinaryOp::kPow;
    case Op::kConcat: return BinaryOp::kConcat;
    case Op::kEq: return BinaryOp::kEq;
    case Op::kNe: return BinaryOp::kNe;
    case Op::kLt: return BinaryOp::kLt;
    case Op::kLe: return BinaryOp::kLe;
    case Op::kGt: return BinaryOp::kGt;
    default: return BinaryOp::kGe;
  }
}

// Files name the functions newer than their format with a prefix
// ("_xlfn.STDEV.S", "_xlfn._xlws.SORT"); the name is what follows it.
std::string_view without_file_prefixes(std::string_view name) {
  // Prefixes may be stacked, so they are stripped in a loop: "_xlfn._xlws.SORT" becomes
  // "_xlws.SORT" and then "SORT". The size test demands more than six characters, so a bare
  // "_xlfn." stays as it is instead of becoming an empty name.
  for (;;) {
    if (name.size() > 6 && name[0] == '_' && name[5] == '.' &&
        (equals_ascii_nocase(name.substr(0, 6), "_xlfn.") ||
         equals_ascii_nocase(name.substr(0, 6), "_xlws."))) {
      name.remove_prefix(6);
      continue;
    }
    return name;
  }
}

// Compared with the upper-cased first token of a formula, as written and with no file prefix
// removed. compile_formula() and shape_key() both consult this list and must agree on it, or
// formulas with different percent flags could share a key.
constexpr std::string_view kPercentCalls[] = {"IRR", "TIR", "TIR.COST", "XIRR", "TIR.X", "CAGR"};

// Walks one syntax tree recursively and appends to a Program. Children are compiled before their
// parent, so a parent holds ids that already exist. The text, tokens, tree and context are only
// borrowed and must outlive the compiler. The Program is shared with the inner compilers that
// name() starts, so the nodes of a defined name land in the same lists.
class Compiler {
 public:
  Compiler(std::string_view text, const std::vector<Token>& tokens, const SyntaxTree& tree,
           const CompileContext& context, uint64_t row, uint64_t col, bool absolute, int name_depth,
           Program& program)
      : text_(text),
        tokens_(tokens),
        tree_(tree),
        context_(context),
        row_(row),
        col_(col),
        absolute_(absolute),
        name_depth_(name_depth),
        p_(program) {}

  NodeId node(uint32_t s);

 private:
  std::string_view token_text(uint32_t t) const {
    return text_.substr(tokens_[t].begin, tokens_[t].end - tokens_[t].begin);
  }
  // Nodes are referred to by index because push_back may move the whole vector; a reference to an
  // element of p_.nodes must not be held across a call that compiles something.
  NodeId add(Node n) {
    p_.nodes.push_back(std::move(n));
    return static_cast<NodeId>(p_.nodes.size() - 1);
  }
  // The kids must all be compiled before this is called: each nested call appends its own run to
  // p_.kids, and a node finds its children as one unbroken run from first for count entries.
  NodeId with_kids(Node n, const std::vector<NodeId>& kids) {
    n.first = static_cast<uint32_t>(p_.kids.size());
    n.count = static_cast<uint32_t>(kids.size());
    p_.kids.insert(p_.kids.end(), kids.begin(), kids.end());
    return add(std::move(n));
  }
  NodeId error(ErrorCode code, std::string message) {
    Node n;
    n.kind = NodeKind::kError;
    n.code = code;
    n.text = std::move(message);
    return add(std::move(n));
  }
  // Like error(), but for something this workbook or library does not know: a sheet, a defined
  // name or a function. The separate kind is what compile_formula() looks for when it sets
  // foreign_nodes.
  NodeId foreign(ErrorCode code, std::string message) {
    Node n;
    n.kind = NodeKind::kForeign;
    n.code = code;
    n.text = std::move(message);
    return add(std::move(n));
  }
  // A pinned coordinate is kept as it is, an unpinned one as its distance from the formula's cell.
  // Coordinate 4 seen from origin 6 gives -2, hence the signed arithmetic. With absolute_ set,
  // both kinds are kept as written.
  RefPart part(uint32_t coord, bool pinned, uint64_t origin) const {
    if (pinned || absolute_) return RefPart{coord, true};
    return RefPart{static_cast<int64_t>(coord) - static_cast<int64_t>(origin), false};
  }
  std::optional<uint32_t> sheet(std::string_view name) const {
    auto it = context_.sheets.find(upper(name));
    if (it == context_.sheets.end()) {
      // A second try with spaces turned into underscores, so "Q1 Sales" also finds a sheet keyed
      // "Q1_SALES". The exact name is tried first and wins where both exist.
      std::string u(name);
      std::replace(u.begin(), u.end(), ' ', '_');
      it = context_.sheets.find(upper(u));
    }
    if (it == context_.sheets.end()) return std::nullopt;
    return it->second;
  }
  NodeId ref(uint32_t t);
  NodeId name(uint32_t t);
  NodeId call(const SyntaxNode& s);
  NodeId chain(uint32_t s);
  NodeId array(const SyntaxNode& s);

  std::string_view text_;
  const std::vector<Token>& tokens_;
  const SyntaxTree& tree_;
  const CompileContext& context_;
  // The formula's own cell, from which unpinned references are measured. Inner compilers for
  // defined names pass 0, 0, which has no effect because absolute_ is set there.
  uint64_t row_, col_;
  bool absolute_;
  int name_depth_;
  Program& p_;
};

// Compiles the syntax node at index s and returns the id of the Program node that stands for it. A
// failure below becomes an error or foreign node in its place, so the rest of the formula still
// compiles.
NodeId Compiler::node(uint32_t s) {
  const SyntaxNode& n = tree_.nodes[s];
  Node out;
  switch (n.kind) {
    case SyntaxKind::kNumber:
      out.kind = NodeKind::kNumber;
      out.number = n.number;
      return add(std::move(out));
    case SyntaxKind::kText:
      out.kind = NodeKind::kText;
      out.text = text_literal(token_text(n.token));
      return add(std::move(out));
    case SyntaxKind::kBool:
      out.kind = NodeKind::kBool;
      out.number = tokens_[n.token].boolean ? 1 : 0;
      return add(std::move(out));
    case SyntaxKind::kError: {
      const ErrorCode code = tokens_[n.token].code;
      return error(code, std::string(error_code_text(code)));
    }
    case SyntaxKind::kRef: return ref(n.token);
    case SyntaxKind::kName: return name(n.token);
    case SyntaxKind::kCall: return call(n);
    case SyntaxKind::kNeg:
      out.kind = NodeKind::kNeg;
      return with_kids(std::move(out), {node(tree_.kids[n.first])});
    case SyntaxKind::kPercent:
      out.kind = NodeKind::kPercent;
      out.number = n.number;
      return with_kids(std::move(out), {node(tree_.kids[n.first])});
    case SyntaxKind::kBinary: return chain(s);
    case SyntaxKind::kArray: return array(n);
    case SyntaxKind::kMissing: out.kind = NodeKind::kMissing; return add(std::move(out));
  }
  return error(ErrorCode::kValue, "Invalid token: ");
}

NodeId Compiler::ref(uint32_t t) {
  const Token& tok = tokens_[t];
  Node n;
  n.kind = NodeKind::kRef;
  if (tok.sheet_end > tok.sheet_begin) {
    // The sheet part may name one sheet or a span of two. An unknown name at either end turns the
    // whole reference into a foreign node, and its coordinates are dropped.
    const SheetNames names =
        sheet_names(text_.substr(tok.sheet_begin, tok.sheet_end - tok.sheet_begin));
    const auto first = sheet(names.first);
    if (!first) return foreign(ErrorCode::kRef, "Unknown sheet: " + names.first);
    n.ref.sheet = static_cast<int32_t>(*first);
    n.ref.last_sheet = n.ref.sheet;
    if (!names.last.empty()) {
      const auto last = sheet(names.last);
      if (!last) return foreign(ErrorCode::kRef, "Unknown sheet: " + names.last);
      // The sheets between the two names, in workbook order.
      n.ref.sheet = static_cast<int32_t>(std::min(*first, *last));
      n.ref.last_sheet = static_cast<int32_t>(std::max(*first, *last));
    }
  }
  // A single cell is stored as an area whose two corners are the same, so r1 and c1 are filled for
  // it as well.
  const Corner& a = tok.a;
  const Corner& b = tok.shape == RefShape::kCell ? tok.a : tok.b;
  n.ref.r0 = part(a.row, a.row_abs, row_);
  n.ref.c0 = part(a.col, a.col_abs, col_);
  n.ref.r1 = part(b.row, b.row_abs, row_);
  n.ref.c1 = part(b.col, b.col_abs, col_);
  return add(std::move(n));
}

// A defined name stands for its formula text, compiled in place with its
// references taken as written.
NodeId Compiler::name(uint32_t t) {
  const std::string written(token_text(t));
  auto it = context_.names.find(upper(written));
  if (it == context_.names.end()) return foreign(ErrorCode::kName, "Unknown name: " + written);
  // Also stops names that refer to themselves or to each other in a circle. The formula starts at
  // depth 0 and each expansion adds one, so a name met at depth 16 yields an error node instead of
  // recursing further.
  if (name_depth_ >= kMaxNameDepth) return error(ErrorCode::kName, "Invalid name: " + written);
  std::string_view body = trim_white_space(it->second);
  while (body.starts_with('=')) body.remove_prefix(1);
  // Fresh tokens and tree, not buffers(): the outer formula's compiler still reads the per-thread
  // ones, and lexing into them here would pull them from under it.
  std::vector<Token> tokens;
  lex_formula(body, tokens);
  SyntaxTree tree;
  parse_formula(body, tokens, tree);
  if (!tree.error.empty()) return error(ErrorCode::kName, "Invalid name: " + written);
  Compiler inner(body, tokens, tree, context_, 0, 0, true, name_depth_ + 1, p_);
  return inner.node(tree.root);
}

NodeId Compiler::call(const SyntaxNode& s) {
  const std::string written = upper(without_file_prefixes(token_text(s.token)));
  const FunctionSpec* spec = find_function(written);
  if (!spec) {
    // Applies only if the library has no function of that name: TRUE() and FALSE() with empty
    // parentheses become plain constants. With an argument they are reported as unknown functions,
    // like other names that are not found.
    if (s.count == 0 && (written == "TRUE" || written == "FALSE")) {
      Node b;
      b.kind = NodeKind::kBool;
      b.number = written == "TRUE" ? 1 : 0;
      return add(std::move(b));
    }
    return foreign(ErrorCode::kName, "Unknown function: " + written);
  }
  std::vector<NodeId> args;
  args.reserve(s.count);
  for (uint32_t k = 0; k < s.count; ++k) args.push_back(node(tree_.kids[s.first + k]));
  Node n;
  n.kind = NodeKind::kCall;
  n.function = spec;
  return with_kids(std::move(n), args);
}

// A chain of one level (1+2-3, A1:B2:C3) is a left-leaning spine in the
// tree: walked in a loop, its operands and operators land in one node.
NodeId Compiler::chain(uint32_t s) {
  // For 1+2-3 the top node is the minus, with 1+2 on its left. The loop collects rights = {3, 2}
  // and ops = {-, +} and stops with cur at 1. Reading both lists backwards gives the operands 1,
  // 2, 3 and the operators +, -. The loop also keeps a long chain from recursing once per
  // operator.
  const SyntaxNode& top = tree_.nodes[s];
  const bool range = top.op == Op::kRange;
  // Ranges are told apart by the operator itself, so -1 is only a filler and binary_precedence()
  // is not asked about kRange.
  const int level = range ? -1 : binary_precedence(top.op);
  std::vector<uint32_t> rights;
  std::vector<Op> ops;
  uint32_t cur = s;
  for (;;) {
    const SyntaxNode& n = tree_.nodes[cur];
    if (n.kind != SyntaxKind::kBinary) break;
    if (range ? n.op != Op::kRange : (n.op == Op::kRange || binary_precedence(n.op) != level))
      break;
    rights.push_back(tree_.kids[n.first + 1]);
    ops.push_back(n.op);
    cur = tree_.kids[n.first];
  }
  std::vector<NodeId> operands;
  operands.reserve(rights.size() + 1);
  operands.push_back(node(cur));
  for (size_t k = rights.size(); k-- > 0;) operands.push_back(node(rights[k]));
  Node out;
  if (range) {
    out.kind = NodeKind::kRange;
    return with_kids(std::move(out), operands);
  }
  out.kind = NodeKind::kBinary;
  // Taken only after the operands are compiled, since a nested chain appends its own operators to
  // p_.ops. Taken earlier, the index would point at the operators of an inner chain.
  out.ops = static_cast<uint32_t>(p_.ops.size());
  for (size_t k = ops.size(); k-- > 0;) p_.ops.push_back(binary_op(ops[k]));
  return with_kids(std::move(out), operands);
}

NodeId Compiler::array(const SyntaxNode& s) {
  std::vector<NodeId> items;
  items.reserve(s.count);
  for (uint32_t k = 0; k < s.count; ++k) items.push_back(node(tree_.kids[s.first + k]));
  Node n;
  n.kind = NodeKind::kArray;
  n.rows = s.rows;
  n.cols = s.cols;
  return with_kids(std::move(n), items);
}

struct Buffers {
  std::vector<Token> tokens;
  SyntaxTree tree;
};
// One set per thread, shared by compile_formula() and shape_key(). Each call overwrites what the
// last one left, so nothing may keep a reference into them, and neither function may run inside
// the other on the same thread.
Buffers& buffers() {
  thread_local Buffers b;
  return b;
}

void append_bytes(std::string& key, const void* p, size_t n) {
  key.append(static_cast<const char*>(p), n);
}
// Copies the raw bytes in the machine's own order, so a key only suits comparison within the
// running program. T must have no padding, whose bytes could differ between equal values.
template <class T>
void append_pod(std::string& key, const T& v) {
  append_bytes(key, &v, sizeof v);
}

}  // namespace

// Compiles a formula for the cell at row and col. Text that does not parse still gives a usable
// Program: a single error node as root, with syntax_error set and foreign_syntax telling what the
// parser found.
Program compile_formula(std::string_view text, const CompileContext& context, uint64_t row,
                        uint64_t col) {
  Buffers& b = buffers();
  lex_formula(text, b.tokens);
  parse_formula(text, b.tokens, b.tree);
  Program p;
  if (!b.tree.error.empty()) {
    Node n;
    n.kind = NodeKind::kError;
    n.code = ErrorCode::kValue;
    n.text = b.tree.error;
    p.nodes.push_back(std::move(n));
    p.root = 0;
    p.syntax_error = true;
    p.foreign_syntax = b.tree.foreign;
    return p;
  }
  p.nodes.reserve(b.tree.nodes.size());
  Compiler c(text, b.tokens, b.tree, context, row, col, false, 0, p);
  p.root = c.node(b.tree.root);
  p.foreign_nodes = std::any_of(p.nodes.begin(), p.nodes.end(),
                                [](const Node& n) { return n.kind == NodeKind::kForeign; });
  // The flag needs the formula to begin with the call and its parenthesis to follow at once:
  // "IRR(A1:A5)+1" sets it, "IRR (A1:A5)" and "1+IRR(A1:A5)" do not. The tokens are still this
  // formula's, because defined names were lexed elsewhere.
  if (b.tokens.size() > 1 && b.tokens[0].kind == Tok::kCall && b.tokens[1].kind == Tok::kOpen &&
      b.tokens[1].begin == b.tokens[0].end) {
    const std::string name =
        upper(text.substr(b.tokens[0].begin, b.tokens[0].end - b.tokens[0].begin));
    p.percent = std::find(std::begin(kPercentCalls), std::end(kPercentCalls), name) !=
                std::end(kPercentCalls);
  }
  return p;
}

namespace {

// The run of digits that ends at `end` in `text`.
size_t digits_before(std::string_view text, size_t end, size_t begin) {
  size_t at = end;
  while (at > begin && text[at - 1] >= '0' && text[at - 1] <= '9') --at;
  return at;
}

// Records where the text holds row numbers that shift when the formula is filled down, for
// filled_from(). Spans come out in text order, which that function relies on. Whole-row references
// clear known, so such a formula is never matched this way; whole columns hold no row and are
// skipped.
void note_moving_rows(std::string_view text, const std::vector<Token>& tokens, MovingRows& rows) {
  rows.spans.clear();
  rows.known = true;
  for (const Token& t : tokens) {
    if (t.kind != Tok::kRef || t.shape == RefShape::kColumns) continue;
    if (t.shape == RefShape::kRows) {
      rows.known = false;
      return;
    }
    // The body follows the sheet part's '!'; its rows are the digits that
    // end it and, for an area, the digits before its ':'.
    const size_t body = t.sheet_end > t.sheet_begin ? t.sheet_end + 1 : t.begin;
    // In "Sheet1!A2:B$5" the first corner gives a span at offset 8, one digit long, with row 2.
    // The second corner is pinned and adds none, so its text must later match as it stands. Corner
    // rows count from zero, hence the + 1.
    auto note = [&](size_t end, const Corner& c) {
      const size_t at = digits_before(text, end, body);
      if (c.row_abs) return;
      rows.spans.push_back(
          {static_cast<uint32_t>(at), static_cast<uint32_t>(end - at), uint64_t{c.row} + 1});
    };
    if (t.shape == RefShape::kArea) {
      // Searching from the body skips a colon inside the sheet part, such as the one between two
      // sheet names.
      const size_t colon = text.find(':', body);
      if (colon == std::string_view::npos || colon >= t.end) {
        rows.known = false;
        return;
      }
      note(colon, t.a);
      note(t.end, t.b);
    } else {
      note(t.end, t.a);
    }
  }
}

}  // namespace

// Tells, without lexing, whether text at row is the formula seen at seen_row filled down. With
// "A2*$B$1" seen at row 1, "A5*$B$1" at row 4 matches, as 5 + 1 == 2 + 4. Columns are compared as
// plain text, so the answer only means the same formula for two cells of one column.
bool filled_from(std::string_view seen, uint64_t seen_row, const MovingRows& rows,
                 std::string_view text, uint64_t row) {
  if (!rows.known) return false;
  size_t from = 0, at = 0;  // in seen, in text
  for (const MovingRows::Span& s : rows.spans) {
    const std::string_view same = seen.substr(from, s.at - from);
    if (text.substr(at, same.size()) != same) return false;
    at += same.size();
    // The row the lexer reads there, as it reads it: every digit, within the grid.
    uint64_t written = 0;
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      written = written * 10 + static_cast<uint64_t>(text[end] - '0');
      // Refusing here also keeps written small, so a long run of digits cannot overflow it.
      if (written > kGridRows) return false;
      ++end;
    }
    // Both rows must have moved by the same amount. Written as sums, the test avoids an unsigned
    // subtraction that could wrap when the formula lies below the row it refers to.
    if (end == at || written == 0 || written + seen_row != s.row + row) return false;
    at = end;
    from = s.at + s.size;
  }
  // What follows the last moving row must be identical; with no spans at all, this compares the
  // two whole texts.
  return text.substr(at) == seen.substr(from);
}

// Appends a key that is equal for formulas of the same shape: unpinned references go in as
// offsets, so A1 seen from row 1 and A2 seen from row 2 look alike in one column. Text between
// tokens is left out. If rows is given, it is filled from the same pass of the lexer.
void shape_key(std::string_view text, uint64_t row, uint64_t col, std::string& key,
               MovingRows* rows) {
  std::vector<Token>& tokens = buffers().tokens;
  lex_formula(text, tokens);
  if (rows) note_moving_rows(text, tokens, *rows);
  auto offset = [](uint32_t coord, bool pinned, uint64_t origin) {
    return pinned ? static_cast<int64_t>(coord)
                  : static_cast<int64_t>(coord) - static_cast<int64_t>(origin);
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    key.push_back(static_cast<char>(t.kind));
    const std::string_view bytes = text.substr(t.begin, t.end - t.begin);
    switch (t.kind) {
      case Tok::kNumber: append_pod(key, t.number); break;
      case Tok::kText:
      case Tok::kBad:
        // The length goes first so that one token's bytes cannot run into the next and make two
        // different formulas give one key.
        append_pod(key, static_cast<uint32_t>(bytes.size()));
        key.append(bytes);
        break;
      case Tok::kBool: key.push_back(t.boolean ? '1' : '0'); break;
      case Tok::kError: key.push_back(static_cast<char>(t.code)); break;
      case Tok::kName:
      case Tok::kCall:
        append_pod(key, static_cast<uint32_t>(bytes.size()));
        // Only ASCII letters are folded. Names that differ in the case of other letters get
        // separate keys, which costs a shared entry but never mixes two formulas.
        for (char c : bytes) key.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
        // Where the parenthesis of a leading rate call stands decides the
        // percent rule.
        if (i == 0 && t.kind == Tok::kCall &&
            std::find(std::begin(kPercentCalls), std::end(kPercentCalls), upper(bytes)) !=
                std::end(kPercentCalls)) {
          key.push_back(i + 1 < tokens.size() && tokens[i + 1].begin == t.end ? 'a' : 'b');
        }
        break;
      case Tok::kRef: {
        const std::string_view sheet = text.substr(t.sheet_begin, t.sheet_end - t.sheet_begin);
        append_pod(key, static_cast<uint32_t>(sheet.size()));
        key.append(sheet);
        key.push_back(static_cast<char>(t.shape));
        const Corner& b = t.shape == RefShape::kCell ? t.a : t.b;
        for (const Corner* c : {&t.a, &b}) {
          // The pin flags keep a fixed coordinate 3 apart from an offset of 3, which would
          // otherwise give the same bytes.
          key.push_back(static_cast<char>((c->row_abs ? 1 : 0) | (c->col_abs ? 2 : 0)));
          append_pod(key, offset(c->row, c->row_abs, row));
          append_pod(key, offset(c->col, c->col_abs, col));
        }
        break;
      }
      case Tok::kOp: key.push_back(static_cast<char>(t.op)); break;
      case Tok::kSep: key.push_back(bytes.empty() ? ',' : bytes[0]); break;
      default: break;
    }
  }
}

}  // namespace tavro::calc::detail

namespace tavro::calc {

namespace {

// The library's functions that Excel writes with "_xlfn." in a file (those
// newer than the file format); without it Excel does not know them.
constexpr std::string_view kPrefixedInFiles[] = {
    "CONCAT", "FORECAST.LINEAR", "IFNA", "PERCENTILE.INC", "STDEV.S", "TEXTJOIN", "XLOOKUP",
};

// Bytes from 0x80 up count as part of a name, so a longer name with an accented letter before
// "IFNA" is read whole and not mistaken for IFNA.
bool is_name_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '\\' || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

// Returns the formula with "_xlfn." put before the listed functions, or nothing when no call needs
// it, so the caller keeps its own text. "SUM(A1)+IFNA(B1,0)" becomes "SUM(A1)+_xlfn.IFNA(B1,0)". A
// call already prefixed is read as the name "_xlfn.IFNA", matches nothing and is left alone.
std::optional<std::string> formula_for_xlsx(std::string_view formula) {
  std::optional<std::string> out;
  size_t copied = 0;
  char quote = 0;
  for (size_t i = 0; i < formula.size(); ++i) {
    const char c = formula[i];
    // Parentheses inside quoted text or quoted sheet names do not start a call, so they are passed
    // over until the same quote character returns.
    if (quote) {
      if (c == quote) quote = 0;  // a doubled quote closes and opens again
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (c != '(') continue;
    // From the parenthesis, steps back over blanks and then over the name. A bare grouping
    // parenthesis gives an empty name, which matches no entry.
    size_t end = i;
    while (end > 0 && (formula[end - 1] == ' ' || formula[end - 1] == '\t')) --end;
    size_t start = end;
    while (start > 0 && is_name_byte(formula[start - 1])) --start;
    const std::string_view name = formula.substr(start, end - start);
    bool prefixed = false;
    for (std::string_view f : kPrefixedInFiles) prefixed = prefixed || equals_ascii_nocase(name, f);
    if (!prefixed) continue;
    if (!out) out.emplace();
    out->append(formula, copied, start - copied);
    *out += "_xlfn.";
    // The name itself is not copied yet; it goes out with the next piece or with the tail after
    // the loop.
    copied = start;
  }
  if (out) out->append(formula, copied, std::string_view::npos);
  return out;
}

}  // namespace tavro::calc
