// Compiling formula text. Every decision here mirrors one step of reading
// the text directly: the order in which forms are tried, the rightmost split
// of an operator chain (all splits of one level are taken at once, which is
// the same tree folded from the left, without recursing per operator), the
// parenthesis that closes a call, the separators of an argument list.
#include "core/calc/engine.h"

#include <algorithm>

#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::calc::detail {

namespace {

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string upper(std::string_view s) { return is_ascii(s) ? ascii_upper(s) : to_upper(s); }

std::string without_dollars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '$') out.push_back(c);
  }
  return out;
}

// Tokens of the mainstream formula language that this one lacks; an operand
// holding one means the formula cannot be evaluated here.
bool has_foreign_token(std::string_view s) {
  return s.find_first_of("^&%<>={}#![]'") != std::string_view::npos;
}

bool is_name_text(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_') {
      continue;
    }
    // U+00D9, the only letter outside ASCII in the library's names.
    if (static_cast<unsigned char>(c) == 0xC3 && i + 1 < name.size() &&
        static_cast<unsigned char>(name[i + 1]) == 0x99) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

// The pieces of a text cut at `separators` outside double quotes and
// parentheses, untrimmed, the last one included.
std::vector<std::string_view> split_outside(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  bool quoted = false;
  long depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && c == ')') {
      --depth;
    } else if (!quoted && depth == 0 && separators.find(c) != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

// The pieces of a text joined with '&'.
std::vector<std::string_view> joined_pieces(std::string_view text) { return split_outside(text, "&"); }

// A text that reads as more than one range: it holds a parenthesis or an
// operator outside double quotes.
bool is_expression(std::string_view text) {
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == '(' || c == '+' || c == '-' || c == '*' || c == '/')) return true;
  }
  return false;
}

size_t max_paren_nesting(std::string_view text) {
  size_t depth = 0, most = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      most = std::max(most, ++depth);
    } else if (!quoted && c == ')' && depth > 0) {
      --depth;
    }
  }
  return most;
}

class Compiler {
 public:
  // Nodes gather in a buffer kept by the thread, so the program gets its
  // vector in one allocation of the final size.
  Compiler() : nodes_(scratch()), links_(scratch_links()) {
    nodes_.clear();
    links_.clear();
  }
  ~Compiler() { nodes_.clear(); }
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  Program finish(NodeId root) {
    Program p;
    p.nodes.reserve(nodes_.size());
    for (Node& n : nodes_) p.nodes.push_back(std::move(n));
    p.chain.assign(links_.begin(), links_.end());
    p.root = root;
    p.foreign_construct = std::move(foreign_construct);
    return p;
  }
  std::span<const Hole> holes;
  bool holes_ok = true;
  std::string foreign_construct;  // see Program

  NodeId expr(std::string_view text);
  NodeId arith(std::string_view text);

 private:
  static std::vector<Node>& scratch() {
    thread_local std::vector<Node> nodes;
    return nodes;
  }
  static std::vector<ChainLink>& scratch_links() {
    thread_local std::vector<ChainLink> links;
    return links;
  }
  NodeId add(Node n) {
    nodes_.push_back(std::move(n));
    return static_cast<NodeId>(nodes_.size() - 1);
  }
  NodeId number(double x) {
    Node n;
    n.kind = NodeKind::kNumber;
    n.number = x;
    return add(std::move(n));
  }
  // The hole a trimmed text is exactly, if any.
  std::optional<uint32_t> hole_of(std::string_view t) const {
    if (holes.empty() || t.size() < 3 || t.front() != kHoleMark || t.back() != kHoleMark) {
      return std::nullopt;
    }
    auto i = parse_u32(t.substr(1, t.size() - 2));
    if (!i || *i >= holes.size()) return std::nullopt;
    return *i;
  }
  NodeId hole(uint32_t i, NodeKind kind) {
    // A range stands as cells only where a call takes cells.
    if (holes[i].range) holes_ok = false;
    Node n;
    n.kind = kind;
    n.sheet = holes[i].sheet;
    n.target = holes[i].target;
    return add(std::move(n));
  }
  void check_no_hole(std::string_view t) {
    if (!holes.empty() && t.find(kHoleMark) != std::string_view::npos) holes_ok = false;
  }
  // kInvalid's number: 0 this language's own error, 1 a token of another
  // language, 2 a rule of this language that another reads otherwise.
  NodeId invalid(std::string_view operand, bool foreign) {
    check_no_hole(operand);
    double kind = foreign ? 1 : 0;
    // Comparisons are this language's own, read only by IF.
    if (foreign && operand.find_first_of("^&%{}#![]'") == std::string_view::npos &&
        operand.find_first_of("<>=") != std::string_view::npos) {
      kind = 2;
    }
    // A sign before a reference or a call: the mainstream language negates.
    if (!foreign && operand.size() > 1 && operand.front() == '-') {
      const std::string_view rest = trim_white_space(operand.substr(1));
      const char next = rest.empty() ? ' ' : rest.front();
      if ((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') || next == '$' ||
          next == '(') {
        kind = 2;
      }
    }
    Node n;
    n.kind = NodeKind::kInvalid;
    n.text = "Invalid token: " + std::string(operand);
    n.number = kind;
    return add(std::move(n));
  }
  NodeId fixed_error(std::string_view text) {
    Node n;
    n.kind = NodeKind::kError;
    n.text = std::string(text);
    return add(std::move(n));
  }
  std::optional<CellTarget> reference(std::string_view text) {
    std::string key = upper(without_dollars(text));
    auto coords = xlsx::cell_ref_to_coords(key);
    if (!coords) return std::nullopt;
    CellTarget t{coords->row, coords->col, {}};
    if (xlsx::coords_to_cell_ref(coords->row, coords->col) != key) t.key = std::move(key);
    return t;
  }
  // The call a text is, when it is one the library dispatches.
  std::optional<NodeId> call(std::string_view t, NodeKind kind);
  void compile_arg(Arg& arg, ArgMode mode);
  void compile_cells(Arg& arg);
  // A colon in an argument that names no rectangle: a range inside an
  // expression, an intersection, or a reference spanning sheets.
  void note_foreign_range(std::string_view t) {
    if (foreign_construct.empty()) {
      foreign_construct = "range inside an expression (" + std::string(trim_white_space(t)) + ")";
    }
  }
  std::unique_ptr<OffsetArgs> compile_offset(std::string_view inner);
  NodeId chain(std::string_view t, const std::vector<size_t>& splits);

  bool enter() { return ++depth_ <= 4 * kMaxFormulaNesting + 16; }
  void leave() { --depth_; }
  std::vector<Node>& nodes_;
  std::vector<ChainLink>& links_;
  size_t depth_ = 0;
};

NodeId Compiler::expr(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return number(0);
  if (auto h = hole_of(t)) return hole(*h, NodeKind::kSheetValue);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"' &&
      t.substr(1, t.size() - 2).find('"') == std::string_view::npos) {
    Node n;
    n.kind = NodeKind::kText;
    n.text = std::string(t.substr(1, t.size() - 2));
    return add(std::move(n));
  }
  if (t.find_first_of(":()*+-/") == std::string_view::npos) {
    if (auto target = reference(t)) {
      Node n;
      n.kind = NodeKind::kRefValue;
      n.target = std::move(*target);
      return add(std::move(n));
    }
  }
  if (auto c = call(t, NodeKind::kCall)) return *c;
  return arith(t);
}

std::optional<NodeId> Compiler::call(std::string_view t, NodeKind kind) {
  const size_t open = t.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  auto close = matching_close_paren(t, open);
  if (!close || *close != t.size() - 1) return std::nullopt;
  const std::string name = upper(trim_white_space(t.substr(0, open)));
  if (!is_name_text(name)) return std::nullopt;
  const FunctionSpec* spec = find_function(name);
  if (!spec) return std::nullopt;
  if (!enter()) {
    leave();
    return fixed_error(kDepthErrorText);
  }
  Node n;
  n.kind = kind;
  n.function = spec;
  // Only a call as an operand shows its own text (in an error): with a cell
  // of another sheet cut out of it, that error needs the rewritten text,
  // which the evaluation asks for then.
  if (kind == NodeKind::kCallNumber) n.text = std::string(t);
  const std::string_view inner = t.substr(open + 1, t.size() - open - 2);
  std::vector<std::string_view> pieces;
  if (spec->whole_text) {
    pieces.push_back(trim_white_space(inner));
  } else {
    pieces = split_top_level_args(inner);
  }
  n.args.resize(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    n.args[i].text = std::string(pieces[i]);
    const ArgMode mode =
        spec->modes.empty() ? ArgMode::kRaw : spec->modes[std::min(i, spec->modes.size() - 1)];
    compile_arg(n.args[i], mode);
  }
  leave();
  return add(std::move(n));
}

void Compiler::compile_cells(Arg& arg) {
  const std::string_view t = arg.text;
  if (auto h = hole_of(trim_white_space(t))) {
    // A cell or range of another sheet, read in place like one of this sheet.
    const Hole& hole = holes[*h];
    arg.cells = Arg::Cells::kRange;
    arg.other_sheet = true;
    arg.sheet = hole.sheet;
    if (hole.range) {
      arg.range = hole.range;
    } else if (hole.target.key.empty()) {
      arg.range = xlsx::CellRange{{hole.target.row, hole.target.col}, {hole.target.row, hole.target.col}};
    } else {
      holes_ok = false;
    }
    return;
  }
  check_no_hole(t);
  const size_t colon = t.find(':');
  if (colon != std::string_view::npos && t.find(':', colon + 1) == std::string_view::npos) {
    arg.cells = Arg::Cells::kRange;
    arg.range = parse_grid_range(t);
    return;
  }
  // Not a two-corner range: one key, the text itself.
  std::string key = upper(trim_white_space(t));
  auto coords = xlsx::cell_ref_to_coords(key);
  // "$A$1" is the cell A1 as much as "A1" is.
  if (coords && xlsx::coords_to_cell_ref(coords->row, coords->col) == without_dollars(key)) {
    arg.cells = Arg::Cells::kRange;
    arg.range = xlsx::CellRange{*coords, *coords};
    return;
  }
  arg.cells = Arg::Cells::kKey;
  arg.key = std::move(key);
}

std::unique_ptr<OffsetArgs> Compiler::compile_offset(std::string_view inner) {
  auto out = std::make_unique<OffsetArgs>();
  const auto pieces = split_top_level_args(inner);
  if (pieces.size() < 3) {
    out->too_few = true;
    return out;
  }
  const std::string_view base = trim_white_space(pieces[0]);
  check_no_hole(base);
  const size_t colon = base.find(':');
  if (colon != std::string_view::npos) {
    auto a = xlsx::cell_ref_to_coords(base.substr(0, colon));
    auto b = xlsx::cell_ref_to_coords(base.substr(colon + 1));
    if (a && b) {
      out->base_ok = true;
      out->base.first = {std::min(a->row, b->row), std::min(a->col, b->col)};
      out->height = std::max(a->row, b->row) - out->base.first.row + 1;
      out->width = std::max(a->col, b->col) - out->base.first.col + 1;
    }
  } else if (auto a = xlsx::cell_ref_to_coords(base)) {
    out->base_ok = true;
    out->base.first = *a;
  }
  for (size_t i = 1; i < pieces.size() && i <= 4; ++i) out->extents.push_back(expr(pieces[i]));
  return out;
}

void Compiler::compile_arg(Arg& arg, ArgMode mode) {
  const std::string_view t = arg.text;
  switch (mode) {
    case ArgMode::kRaw:
      check_no_hole(t);
      return;
    case ArgMode::kValue:
      arg.node = expr(t);
      return;
    case ArgMode::kRange:
      compile_cells(arg);
      return;
    case ArgMode::kCellsOrValue: {
      const std::string_view trimmed = trim_white_space(t);
      const auto h = hole_of(trimmed);
      const bool range = h ? holes[*h].range.has_value()
                           : trimmed.find(':') != std::string_view::npos && parse_grid_range(trimmed);
      compile_cells(arg);
      if (!range) {
        const auto pieces = joined_pieces(trimmed);
        if (pieces.size() > 1) {
          for (std::string_view piece : pieces) arg.joined.push_back(expr(piece));
        }
        arg.node = expr(t);
        arg.valued = true;
      }
      return;
    }
    case ArgMode::kCondition: {
      static constexpr std::pair<std::string_view, CompareOp> kOps[] = {
          {">=", CompareOp::kGe}, {"<=", CompareOp::kLe}, {"<>", CompareOp::kNe},
          {"!=", CompareOp::kNe}, {"=", CompareOp::kEq},  {">", CompareOp::kGt},
          {"<", CompareOp::kLt}};
      for (const auto& [text, op] : kOps) {
        const size_t at = t.find(text);
        if (at == std::string_view::npos) continue;
        arg.op = op;
        arg.node = arith(t.substr(0, at));
        arg.right = arith(t.substr(at + text.size()));
        return;
      }
      arg.node = arith(t);
      return;
    }
    case ArgMode::kNumbers: {
      if (t.size() >= 7) {
        const std::string head = is_ascii(t.substr(0, 7)) ? ascii_upper(t.substr(0, 7)) : upper(t);
        if (head.starts_with("OFFSET(") || head.starts_with("SCARTO(")) {
          const size_t open = t.find('(');
          auto close = matching_close_paren(t, open);
          if (close && *close == t.size() - 1) {
            if (!enter()) {
              leave();
              arg.node = fixed_error(kDepthErrorText);
              return;
            }
            arg.offset = compile_offset(t.substr(open + 1, t.size() - open - 2));
            leave();
          }
        }
      }
      // A colon that makes no range (a call over ranges, an expression)
      // leaves the argument an expression, whose number counts.
      if (hole_of(trim_white_space(t)) ||
          (t.find(':') != std::string_view::npos && (parse_grid_range(t) || !is_expression(t)))) {
        compile_cells(arg);
      } else {
        arg.node = expr(t);
      }
      if (arg.offset) arg.cells = Arg::Cells::kOffset;
      return;
    }
  }
}

NodeId Compiler::chain(std::string_view t, const std::vector<size_t>& splits) {
  Node n;
  n.kind = NodeKind::kChain;
  // The operands' own chains go after this one's links, which stay together.
  n.first = static_cast<uint32_t>(links_.size());
  n.count = static_cast<uint32_t>(splits.size() + 1);
  links_.resize(links_.size() + n.count);
  size_t start = 0;
  for (size_t i = 0; i <= splits.size(); ++i) {
    const size_t end = i < splits.size() ? splits[i] : t.size();
    if (const std::string_view operand = trim_white_space(t.substr(start, end - start));
        operand.find(':') != std::string_view::npos && parse_grid_range(operand)) {
      note_foreign_range(t);  // an array operation, cell by cell elsewhere
    }
    const NodeId operand = arith(t.substr(start, end - start));
    links_[n.first + i] = ChainLink{operand, i == 0 ? ' ' : t[splits[i - 1]]};
    start = end + 1;
  }
  return add(std::move(n));
}

NodeId Compiler::arith(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return number(0);
  if (auto h = hole_of(t)) return hole(*h, NodeKind::kSheetNumber);
  std::vector<size_t> splits;
  // Additive level: every + and - outside parentheses that is no sign.
  {
    long depth = 0;
    for (size_t i = t.size(); i-- > 0;) {
      const char c = t[i];
      if (c == ')') {
        ++depth;
      } else if (c == '(') {
        --depth;
      } else if (depth == 0 && i != 0 && (c == '+' || c == '-')) {
        if (c == '-') {
          const std::string_view before = trim_end(t.substr(0, i));
          if (!before.empty() && std::string_view("(*+-/").find(before.back()) !=
                                     std::string_view::npos) {
            continue;
          }
        }
        splits.push_back(i);
      }
    }
  }
  if (splits.empty()) {
    long depth = 0;
    for (size_t i = t.size(); i-- > 0;) {
      const char c = t[i];
      if (c == ')') {
        ++depth;
      } else if (c == '(') {
        --depth;
      } else if (depth == 0 && (c == '*' || c == '/')) {
        splits.push_back(i);
      }
    }
  }
  if (!splits.empty()) {
    std::reverse(splits.begin(), splits.end());
    return chain(t, splits);
  }
  if (t.front() == '(') {
    auto close = matching_close_paren(t, 0);
    if (close && *close == t.size() - 1) {
      if (!enter()) {
        leave();
        return fixed_error(kDepthErrorText);
      }
      const NodeId inner = arith(t.substr(1, t.size() - 2));
      leave();
      return inner;
    }
  }
  if (auto x = read_number(t)) return number(*x);
  if (t.find('(') != std::string_view::npos && t.back() == ')') {
    if (auto c = call(t, NodeKind::kCallNumber)) return *c;
    // A call shape the library does not dispatch; an unknown name is a
    // function from outside the library.
    const std::string name = upper(trim_white_space(t.substr(0, t.find('('))));
    return invalid(t, is_name_text(name) || has_foreign_token(t));
  }
  if (auto target = reference(t)) {
    Node n;
    n.kind = NodeKind::kRefNumber;
    n.target = std::move(*target);
    return add(std::move(n));
  }
  // A bare name (TRUE, a defined name) or a number cut at its exponent's
  // sign ("1e" of 1e-5) means something to the program that wrote it.
  return invalid(t, has_foreign_token(t) || is_name_text(upper(t)));
}

}  // namespace

std::optional<size_t> matching_close_paren(std::string_view text, size_t start) {
  long depth = 0;
  bool quoted = false;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && c == ')') {
      if (--depth == 0) return i;
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> split_top_level_args(std::string_view text) {
  std::vector<std::string_view> out = split_outside(text, ",;");
  for (auto& piece : out) piece = trim_white_space(piece);
  if (out.back().empty()) out.pop_back();  // a last argument only when not blank
  return out;
}

std::optional<double> read_number(std::string_view text) { return parse_f64(text); }

namespace {

// "$AB" or "12" (a column's letters or a row's number), '$' allowed first.
std::optional<uint64_t> grid_line(std::string_view s, bool letters) {
  if (!s.empty() && s.front() == '$') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (letters) {
      const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      if (u < 'A' || u > 'Z' || s.size() > 3) return std::nullopt;
      v = v * 26 + static_cast<uint64_t>(u - 'A' + 1);
    } else {
      if (c < '0' || c > '9' || s.size() > 7) return std::nullopt;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  const uint64_t limit = letters ? kGridCols : kGridRows;
  if (v == 0 || v > limit) return std::nullopt;
  return v - 1;
}

}  // namespace

std::optional<xlsx::CellRange> parse_grid_range(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  const size_t colon = t.find(':');
  if (colon == std::string_view::npos || t.find(':', colon + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view a = trim_white_space(t.substr(0, colon));
  const std::string_view b = trim_white_space(t.substr(colon + 1));
  for (const bool letters : {true, false}) {
    auto x = grid_line(a, letters), y = grid_line(b, letters);
    if (!x || !y) continue;
    const uint64_t lo = std::min(*x, *y), hi = std::max(*x, *y);
    if (letters) return xlsx::CellRange{{0, lo}, {kGridRows - 1, hi}};
    return xlsx::CellRange{{lo, 0}, {hi, kGridCols - 1}};
  }
  return xlsx::parse_cell_range(t);
}

void append_arg_key(std::string& key, const Arg& arg) {
  key += '\x1f';
  key += arg.text;
  if (arg.other_sheet && arg.range) {
    key += '\x1e';
    key += std::to_string(arg.sheet);
    key += ':';
    for (uint64_t x : {arg.range->first.row, arg.range->first.col, arg.range->last.row,
                       arg.range->last.col}) {
      key += std::to_string(x);
      key += ',';
    }
  }
}

Program compile_formula_with_holes(std::string_view text, std::span<const Hole> holes, bool& ok) {
  if (max_paren_nesting(text) > kMaxFormulaNesting) {
    ok = false;
    return {};
  }
  Compiler c;
  c.holes = holes;
  const NodeId root = c.expr(text);
  ok = c.holes_ok;
  return c.finish(root);
}

Program compile_formula(std::string_view text) {
  if (max_paren_nesting(text) > kMaxFormulaNesting) {
    Program p;
    Node n;
    n.kind = NodeKind::kError;
    n.text = std::string(kDepthErrorText);
    p.nodes.push_back(std::move(n));
    p.root = 0;
    return p;
  }
  Compiler c;
  const NodeId root = c.expr(text);
  return c.finish(root);
}

}  // namespace tavro::calc::detail
