// Tokens into a syntax tree by precedence climbing: a chain of operators of
// one level is a loop, not a recursion, so only parentheses, calls and
// braces make the parser go deeper, and those are bounded by the nesting
// limit.
#include "core/calc/syntax.h"

#include "core/calc/calc.h"

#include "core/util/unicode.h"

namespace tavro::calc::detail {

namespace {

// Levels for expr(): a higher number binds tighter. 0 ends the operator loop, so ':' and '%',
// which postfix() consumes itself, are never taken there as binary operators.
int precedence_of(Op op) {
  switch (op) {
    case Op::kEq:
    case Op::kNe:
    case Op::kLt:
    case Op::kLe:
    case Op::kGt:
    case Op::kGe: return 1;
    case Op::kConcat: return 2;
    case Op::kAdd:
    case Op::kSub: return 3;
    case Op::kMul:
    case Op::kDiv: return 4;
    case Op::kPow: return 5;
    default: return 0;  // not a binary operator between operands
  }
}

// Recursive descent over the token list, filling the caller's tree. at_ only moves forward, and
// children are added before their parent, so the root is known last. The first error sticks in
// tree_.error; after it the returned indices mean nothing, so each caller checks failed() before
// using one. The tokens and the tree are held by reference and must outlive the parser.
class Parser {
 public:
  Parser(std::string_view text, const std::vector<Token>& tokens, SyntaxTree& tree)
      : text_(text), tokens_(tokens), tree_(tree) {}

  void parse() {
    // An empty formula is no error: it becomes a lone number node.
    if (tokens_.empty()) {
      SyntaxNode n;
      n.kind = SyntaxKind::kNumber;
      tree_.root = add(n);
      return;
    }
    const uint32_t root = expr(1);
    if (failed()) return;
    // expr() stops without an error at a token it can't continue with, so leftovers are caught
    // here: in "1 2" the 2 is the invalid token.
    if (at_ < tokens_.size()) {
      fail_at(at_);
      return;
    }
    tree_.root = root;
  }

 private:
  bool failed() const { return !tree_.error.empty(); }
  void fail(std::string message) {
    // Only the first message is kept, since later ones would be consequences of it. An empty
    // message would not count as a failure.
    if (!failed()) tree_.error = std::move(message);
  }
  void fail_at(size_t i) {
    if (i >= tokens_.size()) {
      fail("Unexpected end of formula");
      return;
    }
    const Token& t = tokens_[i];
    // Must run before fail(), which makes failed() true; a later call then can't overwrite the
    // verdict on the first error.
    if (!failed()) tree_.foreign = foreign_at(i);
    fail("Invalid token: " + std::string(text_.substr(t.begin, t.end - t.begin)));
  }
  // Whether the text stops parsing at token i on a construct of another
  // program's formula language rather than on a typing error: table and
  // external references ("Table1[Col]", "[1]Sheet1!A1"), the "@" of
  // implicit intersection, a spilled range ("A1#"), and the intersection of
  // two references written with a blank between them ("A1:B9 B2:C3").
  bool foreign_at(size_t i) const {
    const Token& t = tokens_[i];
    if (t.kind == Tok::kBad) {
      const char c = text_[t.begin];
      return c == '[' || c == ']' || c == '@' || c == '#';
    }
    if (i == 0) return false;
    const Token& before = tokens_[i - 1];
    const bool ends_operand =
        before.kind == Tok::kRef || before.kind == Tok::kName || before.kind == Tok::kClose;
    const bool starts_operand =
        t.kind == Tok::kRef || t.kind == Tok::kName || t.kind == Tok::kCall || t.kind == Tok::kOpen;
    // Token ends are exclusive, so a gap means end < begin: in "A1:B9 B2:C3" the left side ends at
    // 5 and B2 begins at 6.
    return ends_operand && starts_operand && before.end < t.begin;
  }
  const Token* peek() const { return at_ < tokens_.size() ? &tokens_[at_] : nullptr; }
  bool peek_is(Tok kind) const { return at_ < tokens_.size() && tokens_[at_].kind == kind; }
  bool peek_op(Op op) const {
    return at_ < tokens_.size() && tokens_[at_].kind == Tok::kOp && tokens_[at_].op == op;
  }

  // Nodes refer to each other by index, not by pointer, because push_back may move the whole
  // vector.
  uint32_t add(const SyntaxNode& n) {
    tree_.nodes.push_back(n);
    return static_cast<uint32_t>(tree_.nodes.size() - 1);
  }
  // Children are gathered by the caller and appended in one go, so that a node's kids lie side by
  // side from `first`. Appending them while parsing would mix in the kids of nested nodes.
  uint32_t with_kids(SyntaxNode n, const std::vector<uint32_t>& kids) {
    n.first = static_cast<uint32_t>(tree_.kids.size());
    n.count = static_cast<uint32_t>(kids.size());
    tree_.kids.insert(tree_.kids.end(), kids.begin(), kids.end());
    return add(n);
  }
  // Paired with leave() on success only. Failing paths leave depth_ raised, which does no harm as
  // the parse ends there.
  bool enter() {
    if (++depth_ > kMaxFormulaNesting) {
      fail(std::string(kDepthErrorText));
      tree_.too_deep = true;
      return false;
    }
    return true;
  }
  void leave() { --depth_; }

  uint32_t expr(int min_prec) {
    uint32_t lhs = unary();
    while (!failed()) {
      const Token* t = peek();
      if (!t || t->kind != Tok::kOp) break;
      const int prec = precedence_of(t->op);
      if (prec == 0 || prec < min_prec) break;
      const uint32_t token = static_cast<uint32_t>(at_++);
      // prec + 1 makes every level group to the left: in 8-3-2 the right side is read with minimum
      // 4, stops at the second '-' (level 3), and the result is (8-3)-2 = 3. The same holds for
      // '^': 2^3^2 is (2^3)^2 = 64.
      const uint32_t rhs = expr(prec + 1);
      if (failed()) break;
      SyntaxNode n;
      n.kind = SyntaxKind::kBinary;
      n.op = t->op;
      n.token = token;
      lhs = with_kids(n, {lhs, rhs});
    }
    return lhs;
  }

  // Signs in front, then a primary with its '%' signs and ':' ranges. A
  // run of signs keeps what it means: an odd number of '-' negates, an even
  // one still makes a number of a text, '+' alone changes nothing.
  uint32_t unary() {
    size_t minus = 0;
    uint32_t sign = 0;
    while (peek_op(Op::kSub) || peek_op(Op::kAdd)) {
      if (tokens_[at_].op == Op::kSub) {
        if (minus == 0) sign = static_cast<uint32_t>(at_);
        ++minus;
      }
      ++at_;
    }
    // The sign covers only the postfix operand, so it binds tighter than any operator expr()
    // handles: -2^2 is (-2)^2 = 4. A '%' binds tighter still.
    uint32_t operand = postfix();
    // At most two nodes however long the run is, so signs can't deepen the tree: ---5 gives one
    // negation, ----5 gives two.
    const size_t negations = minus == 0 ? 0 : (minus % 2 == 1 ? 1 : 2);
    for (size_t k = 0; k < negations && !failed(); ++k) {
      SyntaxNode n;
      n.kind = SyntaxKind::kNeg;
      n.token = sign;
      operand = with_kids(n, {operand});
    }
    return operand;
  }

  uint32_t postfix() {
    uint32_t operand = primary();
    while (!failed() && peek_op(Op::kRange)) {
      const uint32_t token = static_cast<uint32_t>(at_++);
      // The right end is a bare primary, so "A1:-B2" fails at the '-'. Chained ranges group to the
      // left.
      const uint32_t rhs = primary();
      if (failed()) break;
      SyntaxNode n;
      n.kind = SyntaxKind::kBinary;
      n.op = Op::kRange;
      n.token = token;
      operand = with_kids(n, {operand, rhs});
    }
    // Each '%' divides by 100 once more: one node counts them.
    if (!failed() && peek_op(Op::kPercent)) {
      SyntaxNode n;
      n.kind = SyntaxKind::kPercent;
      n.token = static_cast<uint32_t>(at_);
      // 50%% becomes one node with the count 2, that is 50 / 100 / 100 = 0.005.
      while (peek_op(Op::kPercent)) {
        ++at_;
        n.number += 1;
      }
      operand = with_kids(n, {operand});
    }
    return operand;
  }

  // Returns 0 on failure, which is also a valid node index; only failed() tells them apart. Apart
  // from numbers, leaves carry no value, just the index of their token.
  uint32_t primary() {
    const Token* t = peek();
    if (!t) {
      fail_at(at_);
      return 0;
    }
    SyntaxNode n;
    n.token = static_cast<uint32_t>(at_);
    switch (t->kind) {
      case Tok::kNumber:
        ++at_;
        n.kind = SyntaxKind::kNumber;
        n.number = t->number;
        return add(n);
      case Tok::kText:
        ++at_;
        n.kind = SyntaxKind::kText;
        return add(n);
      case Tok::kBool:
        ++at_;
        n.kind = SyntaxKind::kBool;
        return add(n);
      case Tok::kError:
        ++at_;
        n.kind = SyntaxKind::kError;
        return add(n);
      case Tok::kRef:
        ++at_;
        n.kind = SyntaxKind::kRef;
        return add(n);
      case Tok::kName:
        ++at_;
        n.kind = SyntaxKind::kName;
        return add(n);
      case Tok::kCall: return call();
      case Tok::kOpen: {
        ++at_;
        if (!enter()) return 0;
        // Parentheses leave no node of their own: grouping shows only in the shape of the tree.
        const uint32_t inner = expr(1);
        leave();
        if (failed()) return 0;
        if (!peek_is(Tok::kClose)) {
          // A list of references in parentheses is another program's union.
          const bool list = peek_is(Tok::kSep);
          fail_at(at_);
          // Has to follow fail_at(), which assigns `foreign` and would wipe out the list verdict.
          tree_.foreign = tree_.foreign || list;
          return 0;
        }
        ++at_;
        return inner;
      }
      case Tok::kBraceOpen: return array();
      default: fail_at(at_); return 0;
    }
  }

  uint32_t call() {
    SyntaxNode n;
    n.kind = SyntaxKind::kCall;
    n.token = static_cast<uint32_t>(at_++);
    if (!peek_is(Tok::kOpen)) {
      fail_at(at_);
      return 0;
    }
    ++at_;
    if (!enter()) return 0;
    std::vector<uint32_t> args;
    if (peek_is(Tok::kClose)) {
      ++at_;
      leave();
      return with_kids(n, args);
    }
    for (;;) {
      // An empty place still counts as an argument, so later ones keep their position: F(1,,2) has
      // three, the middle one kMissing.
      if (peek_is(Tok::kSep) || peek_is(Tok::kClose)) {
        SyntaxNode missing;
        missing.kind = SyntaxKind::kMissing;
        missing.token = static_cast<uint32_t>(at_);
        args.push_back(add(missing));
      } else {
        args.push_back(expr(1));
        if (failed()) return 0;
      }
      if (peek_is(Tok::kSep)) {
        ++at_;
        continue;
      }
      if (peek_is(Tok::kClose)) {
        ++at_;
        break;
      }
      fail_at(at_);
      return 0;
    }
    leave();
    // A last argument left empty is no argument.
    if (!args.empty() && tree_.nodes[args.back()].kind == SyntaxKind::kMissing) args.pop_back();
    return with_kids(n, args);
  }

  // {1,2;3,4}: literals only, ',' between columns and ';' between rows,
  // every row as long as the first.
  uint32_t array() {
    SyntaxNode n;
    n.kind = SyntaxKind::kArray;
    n.token = static_cast<uint32_t>(at_++);
    if (!enter()) return 0;
    std::vector<uint32_t> items;
    // cols stays 0 until the first row ends. For {1,2;3,4} the ';' sets cols to 2 and restarts
    // in_row, and the closing brace finds 2 again; {1,2;3} ends with in_row 1 and fails.
    uint32_t rows = 1, cols = 0, in_row = 0;
    for (;;) {
      const uint32_t item = element();
      if (failed()) return 0;
      items.push_back(item);
      ++in_row;
      const Token* t = peek();
      if (t && t->kind == Tok::kSep) {
        ++at_;
        // Both separators share one token kind, so the source character decides.
        if (text_[t->begin] == ';') {
          if (cols == 0) cols = in_row;
          if (in_row != cols) {
            // at_ is already past the separator; step back to name it in the message.
            fail_at(at_ - 1);
            return 0;
          }
          ++rows;
          in_row = 0;
        }
        continue;
      }
      if (t && t->kind == Tok::kBraceClose) {
        ++at_;
        break;
      }
      fail_at(at_);
      return 0;
    }
    // No ';' was seen: the single row sets the width. The kids are then rows * cols items, row by
    // row.
    if (cols == 0) cols = in_row;
    if (in_row != cols) {
      fail("Invalid token: }");
      return 0;
    }
    leave();
    n.rows = rows;
    n.cols = cols;
    return with_kids(n, items);
  }

  // An empty place is an error here, unlike in a call, so {} and {1,,2} both fail.
  uint32_t element() {
    bool negative = false;
    const size_t start = at_;
    while (peek_op(Op::kSub) || peek_op(Op::kAdd)) {
      if (tokens_[at_].op == Op::kSub) negative = !negative;
      ++at_;
    }
    const Token* t = peek();
    if (!t) {
      fail_at(at_);
      return 0;
    }
    SyntaxNode n;
    n.token = static_cast<uint32_t>(at_);
    switch (t->kind) {
      case Tok::kNumber:
        n.kind = SyntaxKind::kNumber;
        // The sign is folded into the value, with no kNeg node: {--5} holds 5 and {-5} holds -5.
        n.number = negative ? -t->number : t->number;
        ++at_;
        return add(n);
      case Tok::kText:
      case Tok::kBool:
      case Tok::kError:
        if (at_ != start) break;  // a sign only before a number
        n.kind = t->kind == Tok::kText   ? SyntaxKind::kText
                 : t->kind == Tok::kBool ? SyntaxKind::kBool
                                         : SyntaxKind::kError;
        ++at_;
        return add(n);
      default: break;
    }
    fail_at(at_);
    return 0;
  }

  std::string_view text_;
  const std::vector<Token>& tokens_;
  SyntaxTree& tree_;
  size_t at_ = 0;
  size_t depth_ = 0;
};

}  // namespace

int binary_precedence(Op op) { return precedence_of(op); }

// Every field is reset so that a tree can be reused; a leftover error would make the parser take
// itself for failed from the start. The root is meaningful only if the error is empty afterwards.
void parse_formula(std::string_view text, const std::vector<Token>& tokens, SyntaxTree& tree) {
  tree.nodes.clear();
  tree.kids.clear();
  tree.root = 0;
  tree.error.clear();
  tree.too_deep = false;
  tree.foreign = false;
  Parser(text, tokens, tree).parse();
}

}  // namespace tavro::calc::detail

namespace tavro::calc {

// Runs the lexer and parser and keeps only the error message. Nothing is evaluated, and the parser
// takes names and calls by token kind without looking them up.
Status check_formula_syntax(std::string_view expr) {
  std::vector<detail::Token> tokens;
  detail::lex_formula(expr, tokens);
  detail::SyntaxTree tree;
  detail::parse_formula(expr, tokens, tree);
  if (!tree.error.empty()) return fail(tree.error);
  return {};
}

}  // namespace tavro::calc
