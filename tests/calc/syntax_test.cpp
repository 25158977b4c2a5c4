// The formula front end: tokens, the tree's precedence, and the shape keys
// under which formulas that differ only by relative offsets share one
// compiled program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/calc/recalc_engine.h"
#include "core/calc/syntax.h"

namespace tavro::calc::detail {
namespace {

// Collects the tokens that lex_formula appends into a fresh vector. They hold offsets rather than
// text, so a caller that wants the spelling must keep the source string and use piece().
std::vector<Token> lex(std::string_view text) {
  std::vector<Token> out;
  lex_formula(text, out);
  return out;
}

// The offsets are half-open, and the text must be the one the token was lexed from. Quotes are
// part of the span, so a text token comes back with its quote marks and doubled quotes untouched.
std::string piece(std::string_view text, const Token& t) {
  return std::string(text.substr(t.begin, t.end - t.begin));
}

TEST(FormulaSyntax, TokensKeepQuotesSheetsAndPins) {
  struct Case {
    std::string text;
    std::vector<std::pair<Tok, std::string>> tokens;
  } cases[] = {
      {"IF(LEN(\"x=y\")>1,\"long\",\"short\")",
       {{Tok::kCall, "IF"},
        {Tok::kOpen, "("},
        {Tok::kCall, "LEN"},
        {Tok::kOpen, "("},
        {Tok::kText, "\"x=y\""},
        {Tok::kClose, ")"},
        {Tok::kOp, ">"},
        {Tok::kNumber, "1"},
        {Tok::kSep, ","},
        {Tok::kText, "\"long\""},
        {Tok::kSep, ","},
        {Tok::kText, "\"short\""},
        {Tok::kClose, ")"}}},
      {"\"a\"\"b\"&1e-5", {{Tok::kText, "\"a\"\"b\""}, {Tok::kOp, "&"}, {Tok::kNumber, "1e-5"}}},
      {"'It''s'!$A$1:B2", {{Tok::kRef, "'It''s'!$A$1:B2"}}},
      {"Data:Refs!A2+My_Sheet!C:C",
       {{Tok::kRef, "Data:Refs!A2"}, {Tok::kOp, "+"}, {Tok::kRef, "My_Sheet!C:C"}}},
      {"SUM(3:5)*$A:$B",
       {{Tok::kCall, "SUM"},
        {Tok::kOpen, "("},
        {Tok::kRef, "3:5"},
        {Tok::kClose, ")"},
        {Tok::kOp, "*"},
        {Tok::kRef, "$A:$B"}}},
      {"true<>#N/A", {{Tok::kBool, "true"}, {Tok::kOp, "<>"}, {Tok::kError, "#N/A"}}},
      {"{1,-2;\"x\",TRUE}",
       {{Tok::kBraceOpen, "{"},
        {Tok::kNumber, "1"},
        {Tok::kSep, ","},
        {Tok::kOp, "-"},
        {Tok::kNumber, "2"},
        {Tok::kSep, ";"},
        {Tok::kText, "\"x\""},
        {Tok::kSep, ","},
        {Tok::kBool, "TRUE"},
        {Tok::kBraceClose, "}"}}},
      // A name that reads as a cell before '(' is a call; a cell past the
      // grid's last column is a name.
      {"LOG10(A1)+XFE1",
       {{Tok::kCall, "LOG10"},
        {Tok::kOpen, "("},
        {Tok::kRef, "A1"},
        {Tok::kClose, ")"},
        {Tok::kOp, "+"},
        {Tok::kName, "XFE1"}}},
      {"SOMMA.PIÙ.SE (A1)",
       {{Tok::kCall, "SOMMA.PIÙ.SE"}, {Tok::kOpen, "("}, {Tok::kRef, "A1"}, {Tok::kClose, ")"}}},
      {"1+\"open", {{Tok::kNumber, "1"}, {Tok::kOp, "+"}, {Tok::kBad, "\"open"}}},
  };
  for (const auto& c : cases) {
    const auto tokens = lex(c.text);
    // ASSERT rather than EXPECT, because the loop below indexes c.tokens by the same i and would
    // run past its end if the lexer returned extra tokens.
    ASSERT_EQ(tokens.size(), c.tokens.size()) << c.text;
    for (size_t i = 0; i < tokens.size(); ++i) {
      EXPECT_EQ(tokens[i].kind, c.tokens[i].first) << c.text << " token " << i;
      EXPECT_EQ(piece(c.text, tokens[i]), c.tokens[i].second) << c.text << " token " << i;
    }
  }
  const auto ref = lex("'It''s'!$A$1:B2")[0];
  // The doubled quote inside a quoted sheet name stands for one, and the outer quotes are dropped.
  EXPECT_EQ(sheet_names("'It''s'").first, "It's");
  EXPECT_TRUE(ref.a.row_abs && ref.a.col_abs);
  EXPECT_FALSE(ref.b.row_abs || ref.b.col_abs);
  // Rows and columns count from zero, so B2 is row 1, column 1.
  EXPECT_EQ(ref.b.row, 1u);
  EXPECT_EQ(ref.b.col, 1u);
  // A colon splits the name into a first and last sheet even when both sit inside one pair of
  // quotes.
  const auto span = sheet_names("'Data:Refs'");
  EXPECT_EQ(span.first, "Data");
  EXPECT_EQ(span.last, "Refs");
}

// The tree as a fully parenthesised text.
std::string shape(std::string_view text) {
  const auto tokens = lex(text);
  SyntaxTree tree;
  parse_formula(text, tokens, tree);
  // Stops before the walk below, so a failed parse is reported by its message alone and no partial
  // tree is shown.
  if (!tree.error.empty()) return "error: " + tree.error;
  // A std::function, so that the lambda can call itself through its own name.
  std::function<std::string(uint32_t)> show = [&](uint32_t i) -> std::string {
    // Children are reached in two steps: n.first is a position in tree.kids, and the entry there
    // is an index into tree.nodes. A node's children are adjacent, so argument k is at n.first +
    // k.
    const SyntaxNode& n = tree.nodes[i];
    std::string head = piece(text, tokens[n.token]);
    std::string out;
    switch (n.kind) {
      case SyntaxKind::kBinary:
        return "(" + show(tree.kids[n.first]) + head + show(tree.kids[n.first + 1]) + ")";
      case SyntaxKind::kNeg: return "(-" + show(tree.kids[n.first]) + ")";
      case SyntaxKind::kPercent: return "(" + show(tree.kids[n.first]) + "%)";
      case SyntaxKind::kCall:
        out = head + "(";
        for (uint32_t k = 0; k < n.count; ++k) out += (k ? "," : "") + show(tree.kids[n.first + k]);
        return out + ")";
      // An argument left empty between separators is a node of its own: SUM(1,,2,) has three
      // children and prints SUM(1,_,2), the trailing empty one being dropped.
      case SyntaxKind::kMissing: return "_";
      default: return head;
    }
  };
  return show(tree.root);
}

// Negation binds tighter than ^, so -2^2 is 4, and ^ groups to the left, so 2^3^2 is 64 and not
// 512. Three minus signs fold into one while two are both kept, and a leading plus leaves no node.
// An array whose rows differ in length is refused at its closing brace.
TEST(FormulaSyntax, SpreadsheetPrecedence) {
  const std::pair<std::string, std::string> cases[] = {
      {"-2^2", "((-2)^2)"},
      {"2^3^2", "((2^3)^2)"},
      {"2^-1", "(2^(-1))"},
      {"1+2*3-4", "((1+(2*3))-4)"},
      {"50%*200", "((50%)*200)"},
      {"\"a\"&1+2", "(\"a\"&(1+2))"},
      {"1+2=3&\"\"", "((1+2)=(3&\"\"))"},
      {"---A1", "(-A1)"},
      {"--A1", "(-(-A1))"},
      {"+A1", "A1"},
      {"A1:B2:C3", "(A1:B2:C3)"},  // A1:B2 is one token
      {"SUM(1,,2,)", "SUM(1,_,2)"},
      {"SUM(,1)", "SUM(_,1)"},
      {"F()", "F()"},
      {"(1)(2)", "error: Invalid token: ("},
      {"5+", "error: Unexpected end of formula"},
      {"A1==2", "error: Invalid token: ="},
      {"{1,2;3}", "error: Invalid token: }"},
      {"SUM(1", "error: Unexpected end of formula"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(shape(text), want) << text;
}

TEST(FormulaSyntax, NestingBeyondTheLimitIsRefusedAtOnce) {
  // The brackets balance, here and in the nested calls below, so depth is the only thing that can
  // be refused.
  const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
  EXPECT_EQ(shape(deep), "error: " + std::string(kDepthErrorText));
  const std::string calls = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "ABS(";
    return s + "1" + std::string(200, ')');
  }();
  EXPECT_EQ(shape(calls), "error: " + std::string(kDepthErrorText));
}

// Row and column are those of the cell holding the formula, counted from zero: column 12 is M.
std::string key_at(std::string_view text, uint64_t row, uint64_t col) {
  std::string key;
  shape_key(text, row, col, key);
  return key;
}

// A column filled down has one shape; '$' pins what it pins.
TEST(FormulaSyntax, ShapeKeysFollowRelativeOffsets) {
  // Both M1 seen from row 0 and M2 seen from row 1 are zero rows away, so the keys match.
  EXPECT_EQ(key_at("SUM(A1:J1)+M1*0.5", 0, 12), key_at("SUM(A2:J2)+M2*0.5", 1, 12));
  EXPECT_EQ(key_at("$A$1+B1", 0, 2), key_at("$A$1+B7", 6, 2));
  EXPECT_NE(key_at("$A$1+B1", 0, 2), key_at("$A$2+B2", 1, 2));
  // The column is relative and the row pinned: A seen from column 1 and B from column 2 are both
  // one to the left, and both name row 1.
  EXPECT_EQ(key_at("A$1", 4, 1), key_at("B$1", 4, 2));
  EXPECT_NE(key_at("A$1", 4, 1), key_at("A$2", 5, 1));
  // A whole-column reference has no row to be relative to, so moving from row 0 to row 9 changes
  // nothing.
  EXPECT_EQ(key_at("SUM(C:C)", 0, 3), key_at("SUM(D:D)", 9, 4));
  // The same text on another row is another shape: the rows reach 0 to 2 from row 0, but -1 to 1
  // from row 1.
  EXPECT_NE(key_at("SUM(A1:A3)", 0, 3), key_at("SUM(A1:A3)", 1, 3));
  EXPECT_EQ(key_at("sum(a1)", 0, 1), key_at("SUM (A1)", 0, 1));
  EXPECT_NE(key_at("\"a\"&A1", 0, 1), key_at("\"b\"&A1", 0, 1));
  EXPECT_NE(key_at("Data!A1", 0, 1), key_at("Refs!A1", 0, 1));
}

// A text met again filled down is known without its key: it must get the
// Program its key gives, whatever its digits do.
TEST(FormulaSyntax, FilledDownTextsShareAProgramExactlyWhenTheirKeysAgree) {
  struct Case {
    std::string_view first;
    uint64_t first_row;
    std::string_view second;
    uint64_t second_row;
  };
  // Pairs where digits change for different reasons. A9 to A10 grows the text by a character yet
  // is a plain fill, while in A1+1 to A2+2 a constant changes too, and in LOG10 to LOG11 a
  // function name does.
  const Case cases[] = {
      {"A1+1", 0, "A2+1", 1},
      {"A1+1", 0, "A2+2", 1},
      {"A9*B9", 8, "A10*B10", 9},
      {"A10*B10", 9, "A9*B9", 8},
      {"A9*B9", 8, "A10*B9", 9},
      {"A1", 0, "A1", 1},
      {"A01", 0, "A2", 1},
      {"A1", 0, "A02", 1},
      {"A1048575", 1048574, "A1048576", 1048575},
      {"A1048576", 1048575, "A1048577", 1048576},
      {"$A1+B$1", 0, "$A2+B$1", 1},
      {"$A1+B$1", 0, "$A2+B$2", 1},
      {"SUM(A1:B2)", 0, "SUM(A2:B3)", 1},
      {"SUM(A1:B2)", 0, "SUM(A2:B2)", 1},
      {"SUM(A$1:B2)", 0, "SUM(A$1:B3)", 1},
      {"SUM(1:1)", 0, "SUM(2:2)", 1},
      {"SUM(C:C)+C1", 0, "SUM(C:C)+C2", 1},
      {"Sheet1!A1", 0, "Sheet1!A2", 1},
      {"Sheet1!A1", 0, "Sheet2!A2", 1},
      {"'S:1'!A1:A3", 0, "'S:1'!A2:A4", 1},
      {"'S:1'!A1:A3", 0, "'S:2'!A2:A4", 1},
      {"S1:S3!B1", 0, "S1:S3!B2", 1},
      {"LOG10(A1)", 0, "LOG11(A2)", 1},
      {"A1&\"A1\"", 0, "A2&\"A2\"", 1},
      {"A1&\"A1\"", 0, "A2&\"A1\"", 1},
      {"A1B", 0, "A2B", 1},
      {"A1E5", 0, "A2E5", 1},
      {"A1+1E5", 0, "A2+2E5", 1},
      {"A1:A", 0, "A2:A", 1},
      {"A1+A1", 0, "A2+A3", 1},
  };
  CompileContext context;
  context.sheets.emplace("SHEET1", 1);
  context.sheets.emplace("SHEET2", 2);
  context.sheets.emplace("S:1", 3);
  for (const Case& c : cases) {
    // A new cache for each case, so the second text can only meet the Program of the first.
    ProgramCache cache(context);
    const Program* a = cache.get(c.first, c.first_row, 3);
    // The first Program is still read after this call, so adding an entry must not move or free
    // earlier ones.
    const Program* b = cache.get(c.second, c.second_row, 3);
    const bool same_key = key_at(c.first, c.first_row, 3) == key_at(c.second, c.second_row, 3);
    // Equal keys are not enough: when the first text fails to parse, the two must get separate
    // Programs.
    EXPECT_EQ(a == b, same_key && !a->syntax_error) << c.first << " then " << c.second;
    ProgramCache fresh(context);
    // The fresh cache has never seen the first text, so it shows what the second gives by itself.
    // Meeting a similar text earlier must not change whether a formula parses.
    EXPECT_EQ(b->syntax_error, fresh.get(c.second, c.second_row, 3)->syntax_error) << c.second;
  }
}

TEST(FormulaSyntax, OneProgramPerShape) {
  CompileContext context;
  context.sheets.emplace("DATA", 1);
  ProgramCache cache(context);
  // From column 13, M is one to the left in all three formulas. Only the pinned $A$2 sets the
  // third apart.
  const Program* a = cache.get("Data!A1+M1*0.5", 0, 13);
  const Program* b = cache.get("Data!A2+M2*0.5", 1, 13);
  const Program* c = cache.get("Data!$A$2+M3*0.5", 2, 13);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Texts that do not parse quote themselves, so they share nothing.
  EXPECT_NE(cache.get("A1 B1", 0, 2), cache.get("A2 B2", 1, 2));
  // A formula that does not parse still yields a Program, whose first node carries the message.
  EXPECT_EQ(cache.get("A1 B1", 0, 2)->nodes[0].text, "Invalid token: B1");
}

}  // namespace
}  // namespace tavro::calc::detail
